/*
 * Words what a member shares with the directory or with lower slots, from a table computed once at
 * construction. Of two members sharing a sector, the one in the lower slot is not named as the
 * cause's victim: blame falls on the later. Empty text means nothing to tell, and earlier_problem
 * rests on that.
 */
#include "members/overlap.h"

#include <algorithm>

#include "members/naming.h"

namespace members {

namespace {
// Members named in a message before the rest are counted.
constexpr size_t kNamesShown = 3;
}  // namespace

OverlapCheck::OverlapCheck(const core::Library& lib)
    : lib_(lib), shared_(core::shared_sectors(lib)) {}

std::string OverlapCheck::earlier_text(int slot) const {
  const core::SharedSectors& s = of(slot);
  if (!s.with_earlier(slot)) return "";
  std::vector<int> before;
  for (int other : s.members)
    if (other < slot) before.push_back(other);
  std::string text = "shares sectors with ";
  if (s.directory) text += before.empty() ? "the directory" : "the directory and with ";
  size_t shown = std::min(before.size(), kNamesShown);
  for (size_t i = 0; i < shown; ++i) {
    // Three earlier members read "A, B and C"; with five, commas only, since "and 2 more members"
    // follows.
    if (i > 0) text += i + 1 == shown && before.size() == shown ? " and " : ", ";
    text += member_name(lib_.directory[before[i]]);
  }
  if (before.size() > shown)
    text += " and " + std::to_string(before.size() - shown) + " more " +
            (before.size() - shown == 1 ? "member" : "members");
  return text;
}

bool OverlapCheck::earlier_problem(int slot, const std::string& where, Problem& out) const {
  std::string text = earlier_text(slot);
  if (text.empty()) return false;
  // Filled only when there is an overlap; on false, `out` keeps what it held.
  out = Problem{ProblemKind::kOverlap, where, member_name(lib_.directory[slot]), 0, text};
  return true;
}

}  // namespace members
