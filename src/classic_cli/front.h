// The front end: the entry function that checks the command line, sets up
// the run and calls one command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classic_cli/settings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace cli {

constexpr int MAX_INPUT_NAMES = 128;
constexpr int MAX_TYPED_WORDS = 18;

// 128 slots of the build's slot width, zero-filled, in command-line order.
class NameList {
 public:
  void reset(int slot_bytes);
  // Stores the name upper-cased; false when it does not fit a slot.
  bool add(const std::string& name);
  int count() const { return count_; }
  const char* name(int i) const { return slots_.data() + size_t(i) * slot_bytes_; }
  int slot_bytes() const { return slot_bytes_; }

 private:
  std::vector<char> slots_;
  int slot_bytes_ = 0;
  int count_ = 0;
};

// The command line taken apart into the run: the library name, the
// NameList's names and the WorkBuffer; then the one command called.
class FrontEnd {
 public:
  FrontEnd(const BuildSettings& build, commands::Run& run)
      : build_(build), run_(run) {}

  // Expands wildcards and fills the run from the words after the program;
  // false when the command line is refused, its message told and the
  // status to end with in `status`.
  bool set_up(std::vector<std::string>& args, int& status);
  // Calls the command the first word names; the run's status after it.
  int dispatch();

 private:
  void say_name(const char* format);
  void print_usage();
  // The steps of set_up: false when one refuses the command line, told.
  bool set_library_name(const std::string& word);
  bool check_word_limit(size_t words);
  bool collect_names(const std::vector<std::string>& words,
                     const std::vector<bool>& found);
  bool size_work_buffer();

  const BuildSettings& build_;
  commands::Run& run_;
  std::string command_word_;
};

// What a run talks to: the files, the console and the clock.
struct Environment {
  platform::FileOps& files;
  platform::Console& console;
  platform::Clock& clock;
};

// The whole run: argv as the system gives it, entry 0 the program.
// Returns the exit status.
int run(int argc, char** argv, const BuildSettings& build,
        const Environment& env);

// The program's own entry: the real files, console and clock.
int main_entry(int argc, char** argv, const BuildSettings& build);

// What wildcard expansion learned besides the words.
struct ExpansionNotes {
  // For each word of the expanded vector: a name a pattern found.
  std::vector<bool> found;
  // The files that a pattern would have found but for a name that does
  // not fit the DOS form (judged by the name reduced to the directory
  // form, exclusions applied to it too): the pattern's folder part and the
  // host name, each once, in the order met.
  std::vector<std::string> passed_over;
};

// Replaces wildcard arguments by the names of matching files and removes
// what "!" exclusions match. Entry 0 is neither read nor changed.
// 0 on success, -1 with the vector left as it was (and no notes).
int expand_wildcards(std::vector<std::string>& args, platform::FileOps& files,
                     ExpansionNotes* notes = nullptr);

}  // namespace cli
