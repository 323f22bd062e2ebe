// Members that share sectors, as the commands that write members out treat
// them (members::OverlapCheck): a member that shares a sector with the
// directory or with a member before it in the directory is written only
// when the user asks for it (--overlapping), and what it shares is always
// told.
#pragma once

#include <string>

#include "core/library.h"
#include "members/overlap.h"
#include "lbr_tool/tool.h"

namespace CLI {
class App;
}

namespace lbr_tool {

// The --overlapping flag of a command that writes members.
void add_overlapping_option(CLI::App& command, bool& overlapping);

class OverlapCheck : public members::OverlapCheck {
 public:
  // With `overlapping`, members that share sectors are written all the
  // same.
  OverlapCheck(const core::Library& lib, bool overlapping)
      : members::OverlapCheck(lib), overlapping_(overlapping) {}

  // True when the member in that slot may be written. A member that shares
  // sectors with the directory or an earlier member is told:
  // "lbr: LIB: MEMBER: shares ...; not written (--overlapping writes it)"
  // (status 1, false), or with --overlapping "...; written as asked"
  // (status kept, true).
  bool may_write(Tool& tool, const std::string& path, int slot) const;

 private:
  bool overlapping_;
};

}  // namespace lbr_tool
