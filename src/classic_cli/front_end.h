// The front end: checks the command line, sets up the run and calls one
// command.
#pragma once

#include <string>
#include <vector>

#include "classic_cli/settings.h"
#include "classic_commands/run.h"

namespace classic_cli {

constexpr int kMaxTypedWords = 18;

// The command line taken apart into the run: the library name, the
// NameList's names and the WorkBuffer; then the one command called.
class FrontEnd {
 public:
  FrontEnd(const BuildSettings& build, classic_commands::Run& run)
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
  classic_commands::Run& run_;
  std::string command_word_;
};

}  // namespace classic_cli
