/*
 * Runs the classic command line inside the calling process: arguments become an argv, console
 * output collects in memory, and files, clock and settings come from the options or their
 * defaults. The working directory belongs to the whole process, so it is switched for the run and
 * put back afterwards, and runs must not overlap across threads.
 */
#include "support/in_process.h"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "classic_cli/entry.h"
#include "platform/posix_file_ops.h"

namespace testing_support {

// The buffer needs max + 1 bytes, for the closing zero. With max 2, "abc\n\n" gives "ab" (2), an
// empty line (0), then -1; the "c" is dropped.
int CaptureConsole::read_line(char* buffer, int max) {
  if (!input_ || pos_ >= input_->size()) return -1;
  int length = 0;
  while (pos_ < input_->size()) {
    char c = (*input_)[pos_++];
    if (c == '\n') break;
    if (length < max) buffer[length++] = c;
  }
  buffer[length] = '\0';
  return length;
}

platform::FileOps& real_files() {
  static platform::PosixFileOps files;
  return files;
}

InProcessRun run_in_process(const std::vector<std::string>& args,
                            const InProcessOptions& options) {
  char saved[PATH_MAX];
  if (::getcwd(saved, sizeof saved) == nullptr) throw std::runtime_error("getcwd");
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
    throw std::runtime_error("chdir " + options.cwd);
  CaptureConsole console(options.input);
  platform::SystemClock system_clock;
  platform::FileOps& files = options.ops != nullptr ? *options.ops : real_files();
  platform::Clock& clock = options.clock != nullptr ? *options.clock : system_clock;
  std::vector<std::string> words;
  words.push_back("pamu");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once words is complete, as its growth could move the strings.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const classic_cli::BuildSettings& build =
      options.build != nullptr ? *options.build : classic_cli::pamu_settings();
  InProcessRun result;
  // The count leaves out argv's closing null.
  result.status = classic_cli::run(int(words.size()), argv.data(), build,
                           classic_cli::Environment{files, console, clock});
  if (::chdir(saved) != 0) throw std::runtime_error("chdir back");
  result.out = console.out;
  result.err = console.err;
  return result;
}

}  // namespace testing_support
