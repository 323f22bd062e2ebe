// MEMBER arguments: names and "*"/"?" patterns, matched against the names
// members are shown by (member_name(): the stored letters, escaped bytes
// as shown) and, for reading members out, the names compressed members
// expand to (expanded_name()), without regard to the case of a to z.
#pragma once

#include <string>
#include <vector>

#include "core/library.h"

namespace members {

enum class MatchBy {
  kStoredName,        // the directory's name only (delete)
  kStoredOrExpanded,  // that, or the name a compressed member expands to
};

// The name a compressed member expands to, read from its header; "" for a
// member that is not compressed or whose header gives no name.
std::string expanded_name(core::Library& lib, int slot);

// True when a MEMBER argument (a name or a pattern, any case) names the
// member: by its name as shown, or by the name it expands to ("" for a
// member that is not compressed).
bool member_named(const std::string& argument, const std::string& shown_name,
                  const std::string& expanded_name);

// Members left out of what a command does (-x PATTERN, as often as
// wanted): each pattern matched as a MEMBER argument is (member_named), by
// the same names the command's arguments match. A member left out is left
// out though an argument names it.
struct Exclusions {
  std::vector<std::string> patterns;
  bool empty() const { return patterns.empty(); }
  // True when a pattern names the member (or file) of these names:
  // `expanded` "" for one that is not compressed.
  bool excludes(const std::string& shown_name, const std::string& expanded_name) const;
};

struct Selection {
  // The live members the arguments name, in the order the arguments name
  // them, a pattern's in directory order. A member named by more than one
  // argument, or by one argument both ways, comes once, where it is first
  // named. No arguments: every live member.
  std::vector<int> slots;
  // The arguments that name no member, in their order (one whose members
  // are all left out names them: it is not among these).
  std::vector<std::string> unmatched;
};
// `excluded`: members left out of `slots`.
Selection select_members(core::Library& lib, const std::vector<std::string>& arguments,
                         MatchBy by = MatchBy::kStoredOrExpanded,
                         const Exclusions& excluded = Exclusions());

}  // namespace members
