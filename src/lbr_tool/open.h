// Opening what the command line names, every way it can fail told to the
// user in one line: members::open_input in the tool's file operations and
// memory budget, its report told.
#pragma once

#include <string>

#include "core/library.h"
#include "members/open.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// Opens the input at the path ("-": standard input) with that access and
// its lock (members::open_input). false when it cannot be used: the user
// has been told why ("lbr: PATH: no such file", "...: not a library: a
// zip archive", "...: damaged library: ...") and the run ends with status
// 1. A library that opens with a directory CRC that does not match is
// told too (status 1) and returned open.
// `clock`: the one the library is stamped with when it is changed
// (nullptr: the tool's).
bool open_or_tell(Tool& tool, const std::string& path, core::Access access,
                  members::OpenedInput& out,
                  members::Standalone standalone = members::Standalone::kRefused,
                  platform::Clock* clock = nullptr);

// What open_or_tell tells, for a library the core opened elsewhere with
// that access (the old library of a reorganize): false when it cannot be
// used, after telling why; a directory CRC that does not match is told
// and the library returned open, as by open_or_tell.
bool tell_opened(Tool& tool, const std::string& path, const core::OpenResult& r,
                 const core::Library& lib, core::Access access = core::Access::kReadWrite);

}  // namespace lbr_tool
