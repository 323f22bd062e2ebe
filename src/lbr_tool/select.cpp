#include "lbr_tool/select.h"

#include <set>

#include "core/names.h"
#include "lbr_tool/member_info.h"

namespace lbr_tool {

std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                const lbr::Library& lib,
                                const std::vector<std::string>& arguments) {
  std::vector<int> chosen;
  std::set<int> taken;
  auto take = [&](int slot) {
    if (taken.insert(slot).second) chosen.push_back(slot);
  };
  if (arguments.empty())
    for (int i : lbr::member_slots(lib)) take(i);
  for (const std::string& argument : arguments) {
    bool found = false;
    for (int i : lbr::member_slots(lib)) {
      if (!lbr::name_matches(argument, member_name(lib.directory[i]))) continue;
      found = true;
      take(i);
    }
    if (!found) tool.problem(library_path + ": " + escaped(argument), "no such member");
  }
  return chosen;
}

}  // namespace lbr_tool
