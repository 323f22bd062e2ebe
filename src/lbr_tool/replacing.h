// The rule of the commands that replace a library by a new file (pack,
// repair): the new file takes the place of the one name it was reached
// by, so a library with other names (hard links) would be split, those
// names keeping the old bytes. Such a library is refused unless --force.
#pragma once

#include <string>

#include "core/library.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// The names the open library's file has; 0 when that cannot be read.
uint64_t library_links(const core::Library& lib);

// True when a library whose file has `links` names may be replaced; false
// with the user told why (`not_done`: "not changed", "not repaired";
// `forced`: what --force does, "packs it all the same").
bool may_replace(Tool& tool, const std::string& path, uint64_t links, bool force,
                 const std::string& not_done, const std::string& forced);

}  // namespace lbr_tool
