// Members that share sectors: a member that shares a sector with the
// directory or with a member before it in the directory holds another's
// bytes. Many entries over one member would otherwise have its bytes
// written once per entry: the commands that write members leave such a
// member out unless asked, and lbr test tells it.
#pragma once

#include <string>
#include <vector>

#include "core/extents.h"
#include "core/library.h"
#include "members/problems.h"

namespace members {

class OverlapCheck {
 public:
  // What every member of the open library shares, found once.
  explicit OverlapCheck(const core::Library& lib);

  // What the member in that slot shares.
  const core::SharedSectors& of(int slot) const { return shared_[size_t(slot)]; }

  // "shares sectors with the directory and with A.TXT, B.TXT, C.TXT and 4
  // more members" for a member that shares a sector with the directory or
  // with a member before it; "" for one that does not.
  std::string earlier_text(int slot) const;

  // The same as a problem (kOverlap) of the library at `where`; false for a
  // member that shares nothing with what comes before it.
  bool earlier_problem(int slot, const std::string& where, Problem& out) const;

 protected:
  const core::Library& lib_;

 private:
  std::vector<core::SharedSectors> shared_;
};

}  // namespace members
