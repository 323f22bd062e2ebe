#include "lbr_tool/overlap.h"

#include <CLI/CLI.hpp>

#include "lbr_tool/member_info.h"

namespace lbr_tool {

namespace {
// Members named in a message before the rest are counted.
constexpr size_t kNamesShown = 3;
}  // namespace

void add_overlapping_option(CLI::App& command, bool& overlapping) {
  command.add_flag("--overlapping", overlapping,
                   "Write members that share sectors with the directory or "
                   "with a member before them");
}

OverlapCheck::OverlapCheck(const core::Library& lib, bool overlapping)
    : lib_(lib), overlapping_(overlapping), shared_(core::shared_sectors(lib)) {}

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
    if (i > 0) text += i + 1 == shown && before.size() == shown ? " and " : ", ";
    text += member_name(lib_.directory[before[i]]);
  }
  if (before.size() > shown)
    text += " and " + std::to_string(before.size() - shown) + " more " +
            (before.size() - shown == 1 ? "member" : "members");
  return text;
}

bool OverlapCheck::may_write(Tool& tool, const std::string& path, int slot) const {
  std::string shared = earlier_text(slot);
  if (shared.empty()) return true;
  std::string who = path + ": " + member_name(lib_.directory[slot]);
  if (overlapping_) {
    tool.note(who, shared + "; written as asked (--overlapping)");
    return true;
  }
  tool.problem(who, shared + "; not written (--overlapping writes it)");
  return false;
}

}  // namespace lbr_tool
