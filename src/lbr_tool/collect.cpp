/*
 * Turns a command's arguments into the list of paths it works through, either unchanged or, with
 * -r, as the result of a walk through folders.
 */
#include "lbr_tool/collect.h"

#include <CLI/CLI.hpp>

#include "members/walk.h"

namespace lbr_tool {

std::vector<std::string> collect_paths(Tool& tool, const std::vector<std::string>& arguments,
                                       bool recursive) {
  if (!recursive) return arguments;
  members::Walk walk = members::walk_inputs(tool.files, tool.clock, arguments, true);
  // Problems do not empty the result: the items found are still returned.
  tool.tell(walk.problems);
  std::vector<std::string> out;
  for (const members::WalkItem& item : walk.items) out.push_back(item.path);
  return out;
}

void add_recursive_option(CLI::App& command, bool& recursive) {
  command.add_flag("-r", recursive,
                   "Folders too: every library and compressed file below them, "
                   "in name order (symbolic links not followed)");
}

}  // namespace lbr_tool
