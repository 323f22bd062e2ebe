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
// Members that -x leaves out are not among them.
std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments,
                                members::MatchBy by = members::MatchBy::kStoredOrExpanded,
                                const members::Exclusions& excluded = members::Exclusions());

// True when the path is a regular file that holds a library (a damaged
// one too, when its directory opens) or a compressed file.
bool input_on_disk(Tool& tool, const std::string& path);

// -x PATTERN (--exclude), as often as wanted: what it leaves out, for the
// members layer (members::Exclusions). `what` names what it leaves out in
// the help ("members", "files").
void add_exclude_option(CLI::App& command, members::Exclusions& excluded,
                        const std::string& what = "members");

}  // namespace lbr_tool
