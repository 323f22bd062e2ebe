// --damaged of the commands that write members out: a damaged member
// written too, read and classed as lbr salvage reads and classes it
// (members/classing.h), its file marked ".partial" or ".unverified" after
// its name when it is not exact, so that one command gets everything a
// library holds.
#pragma once

#include <string>

#include "core/library.h"
#include "lbr_tool/tool.h"
#include "members/dates.h"
#include "members/disk.h"
#include "members/problems.h"
#include "members/text.h"

namespace CLI {
class App;
}

namespace lbr_tool {

// --damaged.
void add_damaged_option(CLI::App& command, bool& damaged);

// One damaged member to write, and how.
struct DamagedMember {
  const std::string& path;  // the library, as named
  core::Library& lib;
  int slot = 0;
  uint64_t file_size = 0;  // the library file's
  bool expand = true;      // not --raw
  bool lower = false;      // -L
  members::TextSettings text;
  bool verbose = false;
};

// Writes the member the ways salvage reads it, the last way's bytes under
// the name extract gives them with the class's mark, and tells `found`
// (what a first reading found wrong with it), each problem with what
// became of the member: "; written as PATH", "; nothing of it could be
// read: not written". False when the library cannot be read on (told).
bool write_damaged(Tool& tool, members::DiskWriter& writer, members::Dates& dates,
                   const DamagedMember& m, const members::Report& found);

}  // namespace lbr_tool
