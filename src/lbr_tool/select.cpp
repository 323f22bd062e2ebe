#include "lbr_tool/select.h"

#include "members/naming.h"

namespace lbr_tool {
namespace {

// True when the path is a library of its own.
bool library_on_disk(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  if (tool.files.info_by_name(path, info) != 0 || !info.regular) return false;
  core::Library probe(tool.files, tool.clock);
  return core::open_library(probe, path, core::Access::kReadOnly).opened();
}

}  // namespace

std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments,
                                members::MatchBy by) {
  members::Selection chosen = members::select_members(lib, arguments, by);
  for (const std::string& argument : chosen.unmatched) {
    std::string what = "no such member";
    if (library_on_disk(tool, argument))
      what += "; " + argument +
              " is a library of its own (lbr export -o DIR/ LIBRARY... extracts "
              "several libraries, each into a folder of its own)";
    tool.problem(library_path + ": " + argument, what);
  }
  return chosen.slots;
}

}  // namespace lbr_tool
