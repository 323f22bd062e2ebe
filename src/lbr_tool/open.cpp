/*
 * Leaves the opening and the judging to the members layer and tells the user its report whatever
 * the result, since an input that is usable can still have a problem to tell.
 */
#include "lbr_tool/open.h"

namespace lbr_tool {

bool open_or_tell(Tool& tool, const std::string& path, core::Access access,
                  members::OpenedInput& out, members::Standalone standalone,
                  platform::Clock* clock) {
  members::Report report;
  platform::Clock& stamps = clock != nullptr ? *clock : tool.clock;
  bool opened = members::open_input(members::OpenPlace{tool.files, stamps, tool.memory},
                                    path, access, standalone, out, report);
  tool.tell(report);
  return opened;
}

// Opens nothing itself: r and lib come from an open already made.
bool tell_opened(Tool& tool, const std::string& path, const core::OpenResult& r,
                 const core::Library& lib, core::Access access) {
  members::Report report;
  bool usable = members::opened_problems(tool.files, path, access, r, lib, report);
  tool.tell(report);
  return usable;
}

}  // namespace lbr_tool
