// The shell completion scripts of lbr, for bash and zsh, made from the
// command line's own parser: the subcommand table (names, short names,
// lines of help) and the options and arguments each command adds, so that
// neither script is written by hand. Both complete subcommands, options,
// the values of the options that take some (folders, files, the words an
// option allows, member names), library files, and the names of the
// members inside the library already typed (read with lbr list).
#pragma once

#include <string>

#include "lbr_tool/tool.h"

namespace lbr_tool {

enum class Shell { kBash, kZsh };

// The whole script for the shell.
std::string completion_script(Tool& tool, Shell shell);

}  // namespace lbr_tool
