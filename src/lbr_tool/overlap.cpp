/*
 * Turns a sector shared with something earlier into an answer: a note and true under
 * --overlapping, else a problem told and false.
 */
#include "lbr_tool/overlap.h"

#include <CLI/CLI.hpp>

namespace lbr_tool {

// CLI11 writes through the reference when it parses, so `overlapping` must outlive `command`.
void add_overlapping_option(CLI::App& command, bool& overlapping) {
  command.add_flag("--overlapping", overlapping,
                   "Write members that share sectors with the directory or "
                   "with a member before them");
}

bool OverlapCheck::may_write(Tool& tool, const std::string& path, int slot) const {
  members::Problem shared;
  if (!earlier_problem(slot, path, shared)) return true;
  if (overlapping_) {
    tool.note(path + ": " + shared.member, shared.words + "; written as asked (--overlapping)");
    return true;
  }
  tool.tell(shared, "; not written (--overlapping writes it)");
  return false;
}

}  // namespace lbr_tool
