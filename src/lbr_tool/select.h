// MEMBER arguments of a command, matched as members::select_members
// matches them, and the ones that name no member told.
#pragma once

#include <string>
#include <vector>

#include "core/library.h"
#include "members/select.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// The live members (their slots) that the arguments name
// (members::select_members). An argument that names no member is told
// ("lbr: LIB: ARG: no such member"; status 1), with a word when it is a
// library on disk of its own. No arguments: every live member.
std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments,
                                members::MatchBy by = members::MatchBy::kStoredOrExpanded);

}  // namespace lbr_tool
