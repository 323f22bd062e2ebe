/*
 * Turns the link count of an open library's file into leave to replace it or a refusal told to the
 * user.
 */
#include "lbr_tool/replacing.h"

namespace lbr_tool {

uint64_t library_links(const core::Library& lib) {
  platform::FileInfo info;
  // A failed query gives 0, which may_replace takes as it takes 1: no refusal.
  return lib.files.info(lib.handle(), info) == 0 ? info.links : 0;
}

bool may_replace(Tool& tool, const std::string& path, uint64_t links, bool force,
                 const std::string& not_done, const std::string& forced) {
  if (force || links <= 1) return true;
  tool.problem(path, "has " + std::to_string(links) +
                         " hard links: the new library would take the place of this name "
                         "only, the others keeping the old bytes; " +
                         not_done + " (--force " + forced + ")");
  return false;
}

}  // namespace lbr_tool
