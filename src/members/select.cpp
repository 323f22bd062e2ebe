#include "members/select.h"

#include <set>

#include "core/names.h"
#include "members/member_data.h"
#include "members/naming.h"

namespace members {

std::string expanded_name(core::Library& lib, int slot) {
  MemberData data(lib, slot);
  if (!data.start() || !data.compressed()) return "";
  return original_output_name(data.header()).file;
}

bool member_named(const std::string& argument, const std::string& shown_name,
                  const std::string& expanded_name) {
  if (core::name_matches(argument, shown_name)) return true;
  return !expanded_name.empty() && core::name_matches(argument, expanded_name);
}

Selection select_members(core::Library& lib, const std::vector<std::string>& arguments,
                         MatchBy by) {
  Selection s;
  std::set<int> taken;
  auto take = [&](int slot) {
    if (taken.insert(slot).second) s.slots.push_back(slot);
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
      bool named = by == MatchBy::kStoredName ? core::name_matches(argument, shown)
                                              : member_named(argument, shown, expanded_of(i));
      if (!named) continue;
      found = true;
      take(i);
    }
    if (!found) s.unmatched.push_back(argument);
  }
  return s;
}

}  // namespace members
