// The files a command that takes many libraries works through: the paths
// as given, and with -r every library and compressed file in the folders
// given, below them, in name order.
#pragma once

#include <string>
#include <vector>

#include "lbr_tool/tool.h"

namespace lbr_tool {

// The paths to work through. A folder, with `recursive`, gives every file
// below it (symbolic links not followed) that holds a library, a
// compressed file or a file named *.LBR (any case), in byte order of
// their names, a folder's files where its name falls; without, it is
// kept (and its open tells that it is a folder). A folder that cannot be
// read is told (status 1).
std::vector<std::string> collect_paths(Tool& tool, const std::vector<std::string>& arguments,
                                       bool recursive);

// The -r option of list and test.
void add_recursive_option(CLI::App& command, bool& recursive);

}  // namespace lbr_tool
