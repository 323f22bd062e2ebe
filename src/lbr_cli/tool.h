// The lbr command: what every subcommand shares while one run goes on.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace CLI {
class App;
}

namespace lbr_cli {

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

  // "lbr: PATH: what happened" on standard error; the run ends with 1.
  void problem(const std::string& path, const std::string& what);
  // The same for a message that names no path.
  void problem(const std::string& what);
  // Standard output.
  void out(const std::string& text);
};

// Each subcommand adds itself to the application; its callback runs the
// command against the tool.
void add_list_command(CLI::App& app, Tool& tool);

// Parses the arguments, runs the chosen subcommand, and returns the exit
// status.
int run(int argc, char** argv, Tool& tool);

// The program's entry: real file operations, console and clock.
int main_entry(int argc, char** argv);

}  // namespace lbr_cli
