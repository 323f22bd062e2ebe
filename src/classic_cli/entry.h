// A whole run of pamu or pemi, and the programs' own entry.
#pragma once

#include "classic_cli/settings.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace classic_cli {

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

}  // namespace classic_cli
