// MEMBER arguments: names and "*"/"?" patterns, matched against the names
// lbr shows (member_name(): the stored letters, escaped bytes as shown)
// and, for the commands that read members out, the names compressed
// members expand to (member_named()), without regard to the case of a to z.
#pragma once

#include <string>
#include <vector>

#include "core/library.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

enum class MatchBy {
  kStoredName,          // the directory's name only (delete)
  kStoredOrExpanded,    // that, or the name a compressed member expands to
};

// The name a compressed member expands to, read from its header; "" for a
// member that is not compressed or whose header gives no name.
std::string expanded_name(core::Library& lib, int slot);

// The live members (their slots) that the arguments name, in the order the
// arguments name them, a pattern's in directory order. A member named by
// more than one argument, or by one argument both ways, comes once, where
// it is first named. An argument that names no member is told ("lbr: LIB:
// ARG: no such member"; status 1), with a word when it is a library on
// disk of its own. No arguments: every live member.
std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments,
                                MatchBy by = MatchBy::kStoredOrExpanded);

}  // namespace lbr_tool
