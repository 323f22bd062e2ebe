// The lbr command: what every subcommand shares while one run goes on.
#pragma once

#include <string>
#include <vector>

#include "core/library.h"
#include "members/problems.h"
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

// How much a command that writes files or changes a library says beside
// its errors: -q nothing, -v a line for each file or member it did.
enum class Verbosity { kQuiet, kNormal, kVerbose };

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
  // -q or -v of the command that runs (add_verbosity_options).
  Verbosity verbosity = Verbosity::kNormal;
  bool quiet() const { return verbosity == Verbosity::kQuiet; }
  bool verbose() const { return verbosity == Verbosity::kVerbose; }
  // A progress line may be drawn: on a terminal, neither -q nor -v given.
  bool shows_progress() const { return terminal && verbosity == Verbosity::kNormal; }

  // "lbr: PATH: what happened" on standard error; the run ends with 1.
  void problem(const std::string& path, const std::string& what);
  // The same for a message that names no path.
  void problem(const std::string& what);
  // "lbr: WHERE: MEMBER: words" + `suffix` for a problem found (its
  // member left out when it has none), as problem() tells it.
  void tell(const members::Problem& p, const std::string& suffix = "");
  // Every problem of the report, in order.
  void tell(const members::Report& report);
  // "lbr: PATH: what" on standard error for something the user should
  // know that is no failure: the status stays. Nothing with -q.
  void note(const std::string& path, const std::string& what);
  // Standard output.
  void out(const std::string& text);
  // With -v, one line on standard output for a file or member done
  // (escaped as problem() escapes a message); nothing otherwise.
  void done(const std::string& line);
};

// "-" as a file argument: standard input, read by the commands that read
// a library without changing it and refused by the rest. The check of a
// command's file arguments, by its row of the subcommand table.
CLI::Validator standard_input_check(const CLI::App& command);
// Refuses "-" as a file to add: lbr add takes no member from standard
// input.
CLI::Validator not_standard_input();

// The LIBRARY argument of a command: required; "-" as standard_input_check
// allows it.
void add_library_argument(CLI::App& command, std::string& library, const std::string& help);
void add_library_argument(CLI::App& command, std::vector<std::string>& libraries,
                          const std::string& help);

// The options of every command that writes files: -C DIR and -f.
void add_output_options(CLI::App& command, std::string& dir, bool& force);
// -k (--keep-both: a numbered name for an output whose name is taken).
void add_keep_both_option(CLI::App& command, bool& keep_both);
// -q (--quiet: errors only) and -v (--verbose: `each`, "Name each file
// written" and the like, on standard output) of every command that writes
// files or changes a library; they set the tool's verbosity when given.
void add_verbosity_options(CLI::App& command, Tool& tool, const std::string& each);

// --text[=all] and -a (-aa): CP/M text written as Linux text;
// --text-types=TYPE,... and --binary-types=TYPE,... beside them.
struct TextOption {
  int count = 0;      // how often -a was given
  std::string value;  // --text's: "true" (no value given) or "all"
  std::vector<std::string> text_types;    // as members::type_key() gives them
  std::vector<std::string> binary_types;  // the same
  members::TextMode mode() const;
  // All of it, for the members layer.
  members::TextSettings settings() const;
};
void add_text_option(CLI::App& command, TextOption& option);

// A library that a command would change is left alone when its directory
// CRC does not match (open_or_tell has told it): writing the directory
// back would hide the damage. True when it may be changed.
bool may_change(Tool& tool, const std::string& path, const core::Library& lib);

// One row per subcommand: its name, its short name ("" for none), its
// line of help, whether it changes the libraries it is given, and the
// function that adds its options and callback (running the command
// against the tool) to the subcommand made for it.
struct Subcommand {
  const char* name;
  const char* short_name;
  const char* help;
  bool changes_libraries;
  void (*add)(CLI::App& command, Tool& tool);
};

// Every subcommand, in the order lbr --help lists them; `count` of them.
const Subcommand* subcommands(size_t& count);
// The row of that name or short name; nullptr for none.
const Subcommand* find_subcommand(const std::string& name);

// The whole command line's parser: lbr's own options and every
// subcommand of the table, each added by its row, running against `tool`.
// With `only`, that row alone (a run of one command sets up no other);
// with kNone, none (lbr --version).
extern const Subcommand* const kNone;
void add_subcommands(CLI::App& app, Tool& tool, const Subcommand* only = nullptr);

// The words that a mistyped `word` most likely meant, of `known`, in
// their order: those it is the start of (two letters or more typed), else
// those nearest to it by edits (a letter added, dropped, changed, or two
// beside each other swapped; letter case aside), at most a third of its
// length away (one for a word of up to five) and not all of it replaced.
// Empty when none is near.
std::vector<std::string> nearest_words(const std::string& word,
                                       const std::vector<std::string>& known);
// "; did you mean 'list'?" (or "'a' or 'b'") for those; "" for none.
std::string did_you_mean(const std::vector<std::string>& words);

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
