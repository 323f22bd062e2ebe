// Runs one command inside the test process, with its console captured and,
// where a test wants it, its file operations or its clock replaced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "classic_cli/settings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace testing_support {

class CaptureConsole : public platform::Console {
 public:
  explicit CaptureConsole(std::optional<std::string> input)
      : input_(std::move(input)) {}
  void write_out(const char* text, size_t length) override { out.append(text, length); }
  void write_error(const char* text, size_t length) override { err.append(text, length); }
  int read_line(char* buffer, int max) override;
  void flush() override {}
  std::string out, err;

 private:
  std::optional<std::string> input_;
  size_t pos_ = 0;
};

class FixedClock : public platform::Clock {
 public:
  FixedClock(int year, int month, int day, int hour, int minute, int second)
      : date_{int16_t(day), int16_t(month), int16_t(year), 0},
        time_{int16_t(hour), int16_t(minute), int16_t(second)} {}
  void now(platform::DateRecord& d, platform::TimeRecord& t) override {
    d = date_;
    t = time_;
  }

 private:
  platform::DateRecord date_;
  platform::TimeRecord time_;
};

struct InProcessRun {
  std::string out, err;
  int status = -1;
};

struct InProcessOptions {
  std::string cwd;                    // "" keeps the current directory
  std::optional<std::string> input;   // nullopt: end of input at once
  platform::FileOps* ops = nullptr;   // nullptr: the real file operations
  platform::Clock* clock = nullptr;   // nullptr: the system clock
  const classic_cli::BuildSettings* build = nullptr;  // nullptr: pamu's
};

// The real file operations, names taken in the current directory.
platform::FileOps& real_files();

// args are the words after the program name.
InProcessRun run_in_process(const std::vector<std::string>& args,
                            const InProcessOptions& options);

// One lbr run inside the test through the given file operations and
// clock; args are the words after "lbr". Nothing on standard input.
InProcessRun run_lbr_in_process(platform::FileOps& files, platform::Clock& clock,
                                std::vector<std::string> args);
// The same with the clock stopped at one moment.
inline InProcessRun run_lbr_in_process(platform::FileOps& files, FixedClock clock,
                                       std::vector<std::string> args) {
  return run_lbr_in_process(files, static_cast<platform::Clock&>(clock), std::move(args));
}

}  // namespace testing_support
