// The files a command that takes many libraries works through: the walk
// over its inputs (members/walk.h), its problems told.
#pragma once

#include <string>
#include <vector>

#include "lbr_tool/tool.h"

namespace lbr_tool {

// The paths to work through: members::walk_inputs' items, each folder
// that could not be read told (status 1) and the rest walked. Without
// `recursive` the paths as given (a folder's open tells that it is one).
std::vector<std::string> collect_paths(Tool& tool, const std::vector<std::string>& arguments,
                                       bool recursive);

// The -r option of list and test.
void add_recursive_option(CLI::App& command, bool& recursive);

}  // namespace lbr_tool
