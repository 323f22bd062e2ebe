// The lbr command: what every subcommand shares while one run goes on.
#pragma once

#include <string>
#include <vector>

#include "core/library.h"
#include "members/text.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace CLI {
class App;
class Validator;
}

namespace members {
class MemoryBudget;
}

namespace lbr_tool {

class Progress;

// Exit statuses a script can rely on.
constexpr int kSuccess = 0;
constexpr int kProblem = 1;  // a library or member damaged, skipped or failed
constexpr int kUsage = 2;

// One run of lbr: the file operations (names taken as Linux paths), the
// console and clock it uses, and how it is going.
struct Tool {
  platform::FileOps& files;
  platform::Console& console;
  platform::Clock& clock;
  int status = kSuccess;
  // Standard error is a terminal: a progress line may be shown there.
  bool terminal = false;
  // Standard output is a terminal: no archive is written there.
  bool output_terminal = false;
  // When set, the text of every problem ("PATH: what") is kept here too.
  std::vector<std::string>* record = nullptr;
  int problems = 0;  // told so far
  // A progress line on standard error, erased before each message.
  Progress* progress = nullptr;
  // What decoded libraries may hold together; nullptr: the process's.
  members::MemoryBudget* memory = nullptr;

  // "lbr: PATH: what happened" on standard error; the run ends with 1.
  void problem(const std::string& path, const std::string& what);
  // The same for a message that names no path.
  void problem(const std::string& what);
  // "lbr: PATH: what" on standard error for something the user should
  // know that is no failure: the status stays.
  void note(const std::string& path, const std::string& what);
  // Standard output.
  void out(const std::string& text);
};

// Refuses "-" as a file argument: lbr never reads standard input.
CLI::Validator not_standard_input();

// The LIBRARY argument of a command: required, and never "-".
void add_library_argument(CLI::App& command, std::string& library, const std::string& help);
void add_library_argument(CLI::App& command, std::vector<std::string>& libraries,
                          const std::string& help);

// The options of every command that writes files: -C DIR and -f.
void add_output_options(CLI::App& command, std::string& dir, bool& force);
// -k (--keep-both: a numbered name for an output whose name is taken) and
// -v (name each file written) of the commands that write files.
void add_naming_options(CLI::App& command, bool& keep_both, bool& verbose);
// -k alone.
void add_keep_both_option(CLI::App& command, bool& keep_both);

// --text[=all] and -a (-aa): CP/M text written as Linux text.
struct TextOption {
  int count = 0;      // how often -a was given
  std::string value;  // --text's: "true" (no value given) or "all"
  members::TextMode mode() const;
};
void add_text_option(CLI::App& command, TextOption& option);

// A library that a command would change is left alone when its directory
// CRC does not match (open_library has told it): writing the directory
// back would hide the damage. True when it may be changed.
bool may_change(Tool& tool, const std::string& path, const core::Library& lib);

// Each subcommand adds itself to the application; its callback runs the
// command against the tool.
void add_list_command(CLI::App& app, Tool& tool);
void add_cat_command(CLI::App& app, Tool& tool);
void add_test_command(CLI::App& app, Tool& tool);
void add_extract_command(CLI::App& app, Tool& tool);
void add_expand_command(CLI::App& app, Tool& tool);
void add_add_command(CLI::App& app, Tool& tool);
void add_delete_command(CLI::App& app, Tool& tool);
void add_pack_command(CLI::App& app, Tool& tool);
void add_salvage_command(CLI::App& app, Tool& tool);
void add_repair_command(CLI::App& app, Tool& tool);
void add_undelete_command(CLI::App& app, Tool& tool);
void add_rename_command(CLI::App& app, Tool& tool);
void add_export_command(CLI::App& app, Tool& tool);
void add_mount_command(CLI::App& app, Tool& tool);

// "Try 'COMMAND --help' for more information." on standard error.
void usage_hint(Tool& tool, const std::string& command);

// Parses the arguments, runs the chosen subcommand, and returns the exit
// status.
int run(int argc, char** argv, Tool& tool);

// Tells that memory ran out ("lbr: out of memory", needing none of its
// own); the status to end with.
int tell_out_of_memory(Tool& tool);

// The program's entry: real file operations, console and clock.
int main_entry(int argc, char** argv);

}  // namespace lbr_tool
