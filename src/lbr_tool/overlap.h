// Members that share sectors, as the commands that write members out treat
// them: a member that shares a sector with the directory or with a member
// before it in the directory is written only when the user asks for it
// (--overlapping), and what it shares is always told. Many entries over
// one member would otherwise write its bytes once per entry.
#pragma once

#include <string>
#include <vector>

#include "core/extents.h"
#include "core/library.h"
#include "lbr_tool/tool.h"

namespace CLI {
class App;
}

namespace lbr_tool {

// The --overlapping flag of a command that writes members.
void add_overlapping_option(CLI::App& command, bool& overlapping);

class OverlapCheck {
 public:
  // What every member of the open library shares, found once; with
  // `overlapping`, members that share sectors are written all the same.
  OverlapCheck(const core::Library& lib, bool overlapping);

  // What the member in that slot shares.
  const core::SharedSectors& of(int slot) const { return shared_[size_t(slot)]; }

  // "shares sectors with the directory and with A.TXT, B.TXT, C.TXT and 4
  // more members" for a member that shares a sector with the directory or
  // with a member before it; "" for one that does not.
  std::string earlier_text(int slot) const;

  // True when the member in that slot may be written. A member that shares
  // sectors with the directory or an earlier member is told:
  // "lbr: LIB: MEMBER: shares ...; not written (--overlapping writes it)"
  // (status 1, false), or with --overlapping "...; written as asked"
  // (status kept, true).
  bool may_write(Tool& tool, const std::string& path, int slot) const;

 private:
  const core::Library& lib_;
  bool overlapping_;
  std::vector<core::SharedSectors> shared_;
};

}  // namespace lbr_tool
