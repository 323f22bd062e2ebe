// MEMBER arguments: names and "*"/"?" patterns, matched against the names
// lbr shows (member_name(): the stored letters, escaped bytes as shown)
// without regard to the case of a to z (lbr::name_matches).
#pragma once

#include <string>
#include <vector>

#include "core/library.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// The live members (their slots) that the arguments name, in the order the
// arguments name them, a pattern's in directory order. A member named by
// more than one argument comes once, where it is first named. An argument
// that names no member is told ("lbr: LIB: ARG: no such member"; status
// 1). No arguments: every live member.
std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                const lbr::Library& lib,
                                const std::vector<std::string>& arguments);

}  // namespace lbr_tool
