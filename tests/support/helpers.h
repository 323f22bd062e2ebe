// Test helpers: temporary folders, files, and running the built programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temporary_names.h"

namespace testing_support {

// A fresh folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Names in a folder, sorted; "." and ".." left out.
std::vector<std::string> list_dir(const std::string& path);
// Every file below a folder, as relative paths, sorted.
std::vector<std::string> list_tree(const std::string& path);
int64_t mtime_of(const std::string& path);
void set_mtime(const std::string& path, int64_t seconds);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Where a program's standard output goes: captured into RunResult::out,
// the full device (every write fails with ENOSPC), or a pipe whose reader
// has closed it (every write fails with EPIPE, or raises SIGPIPE).
enum class Output { kCaptured, kFullDevice, kClosedPipe };

struct RunOptions {
  std::string cwd;
  std::optional<std::string> input;  // nullopt: standard input is closed
  // A fixed clock for the run, "YYYY-MM-DD hh:mm:ss" (through faketime).
  std::string fake_time;
  std::map<std::string, std::string> env;
  Output output = Output::kCaptured;
  // The largest file the program may write, in bytes (what `ulimit -f`
  // sets, in 512-byte blocks); 0 for no limit.
  uint64_t file_size_limit = 0;
  // For Talk: standard error a pipe that is full of '#' when the program
  // starts, so that its first write there waits until finish() reads it.
  bool error_pipe_full = false;
};

// Runs a program with TZ=UTC and returns what it printed and its status.
// The program starts with every signal's default action, whatever the
// test process ignores.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// A program run that a test talks to while it runs: its standard input
// kept open until finish(), its output read as it comes. A run not
// finished is killed when the object goes.
class Talk {
 public:
  Talk(const std::string& program, const std::vector<std::string>& args,
       const RunOptions& options);
  ~Talk();
  Talk(const Talk&) = delete;
  Talk& operator=(const Talk&) = delete;

  // Reads standard output until it holds the text; false when the output
  // ended first, or ten seconds went by without it.
  bool read_until(const std::string& text);
  void send(const std::string& text);
  void signal(int number);
  // Closes its input, reads the rest of its output, waits for its end.
  RunResult finish();

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_;
};

// Waits, a few seconds at most, for a file the test wants to appear in
// the folder; false when none did.
bool wait_for_file(const std::string& folder,
                   const std::function<bool(const std::string&)>& wanted,
                   std::string& found);

const char* pamu_path();
const char* pemi_path();
std::string corpus_dir();
// A program found through PATH, or "".
std::string in_path(const std::string& program);
// The libfaketime preload library, or "" when it is not installed.
std::string faketime_library();

// What a test needs from the machine, as ASSERT_TRUE(require_faketime()):
// success when it is there, else a failure naming what is missing and how
// to get it. A test never skips for want of it.
::testing::AssertionResult require_faketime();  // a fixed clock for a run
::testing::AssertionResult require_corpus();    // the real libraries
::testing::AssertionResult require_man();       // man and groff

}  // namespace testing_support
