#include "lbr_tool/select.h"

#include <set>

#include "core/names.h"
#include "members/member_data.h"
#include "lbr_tool/member_info.h"
#include "lbr_tool/naming.h"

namespace lbr_tool {
namespace {

// True when the path is a library or a compressed file of its own.
bool library_on_disk(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  if (tool.files.info_by_name(path, info) != 0 || !info.regular) return false;
  core::Library probe(tool.files, tool.clock);
  return core::open_library(probe, path, core::Access::kReadOnly).opened();
}

}  // namespace

std::string expanded_name(core::Library& lib, int slot) {
  members::MemberData data(lib, slot);
  if (!data.start() || !data.compressed()) return "";
  return original_output_name(data.header()).file;
}

std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments, MatchBy by) {
  std::vector<int> chosen;
  std::set<int> taken;
  auto take = [&](int slot) {
    if (taken.insert(slot).second) chosen.push_back(slot);
  };
  if (arguments.empty())
    for (int i : core::member_slots(lib)) take(i);
  // The names compressed members expand to, read once when first wanted.
  std::vector<std::string> expanded;
  auto expanded_of = [&](int slot) -> const std::string& {
    if (expanded.empty()) {
      expanded.resize(size_t(lib.entry_count));
      for (int i : core::member_slots(lib)) expanded[size_t(i)] = expanded_name(lib, i);
    }
    return expanded[size_t(slot)];
  };
  for (const std::string& argument : arguments) {
    bool found = false;
    for (int i : core::member_slots(lib)) {
      std::string shown = member_name(lib.directory[i]);
      bool named = by == MatchBy::kStoredName
                       ? core::name_matches(argument, shown)
                       : member_named(argument, shown, expanded_of(i));
      if (!named) continue;
      found = true;
      take(i);
    }
    if (found) continue;
    std::string what = "no such member";
    if (library_on_disk(tool, argument))
      what += "; " + escaped(argument) +
              " is a library of its own (lbr export -o DIR/ LIBRARY... extracts "
              "several libraries, each into a folder of its own)";
    tool.problem(library_path + ": " + escaped(argument), what);
  }
  return chosen;
}

}  // namespace lbr_tool
