#include "lbr_tool/collect.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "core/library.h"
#include "decode/decode.h"
#include "lbr_tool/output.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

bool named_lbr(const std::string& name) {
  return name.size() > 4 && members::lower_case(name.substr(name.size() - 4)) == ".lbr";
}

// A file the reading commands take: a library (a damaged one too), a
// compressed file, or one named as a library.
bool worth_reading(Tool& tool, const std::string& path, const std::string& name) {
  if (named_lbr(name)) return true;
  core::Library probe(tool.files, tool.clock);
  core::OpenResult r = core::open_library(probe, path, core::Access::kReadOnly);
  if (r.opened() || r.status == core::OpenStatus::kDirectoryCutShort) return true;
  platform::Handle h = platform::kNoHandle;
  if (tool.files.open(path, platform::OpenMode::kRead, h) != 0) return false;
  platform::File file(tool.files, h);
  uint8_t head[2];
  size_t got = 0;
  if (platform::read_fully(tool.files, h, head, sizeof head, got) != 0) return false;
  return decode::detect(head, got) != decode::Method::kNone;
}

void walk(Tool& tool, const std::string& folder, std::vector<std::string>& out) {
  std::vector<platform::DirectoryItem> items;
  if (platform::Error e = tool.files.list_directory(folder, items)) {
    tool.problem(folder, "cannot read the folder: " + platform::reason(e));
    return;
  }
  std::sort(items.begin(), items.end(),
            [](const platform::DirectoryItem& a, const platform::DirectoryItem& b) {
              return a.name < b.name;
            });
  for (const platform::DirectoryItem& item : items) {
    if (item.link) continue;
    std::string path = path_in(folder, item.name);
    if (item.folder)
      walk(tool, path, out);
    else if (item.regular && worth_reading(tool, path, item.name))
      out.push_back(path);
  }
}

}  // namespace

std::vector<std::string> collect_paths(Tool& tool, const std::vector<std::string>& arguments,
                                       bool recursive) {
  if (!recursive) return arguments;
  std::vector<std::string> out;
  for (const std::string& argument : arguments) {
    platform::FileInfo info;
    if (tool.files.info_by_name(argument, info) == 0 && !info.regular) {
      std::vector<platform::DirectoryItem> probe;
      if (tool.files.list_directory(argument, probe) == 0) {
        walk(tool, argument, out);
        continue;
      }
    }
    out.push_back(argument);
  }
  return out;
}

void add_recursive_option(CLI::App& command, bool& recursive) {
  command.add_flag("-r", recursive,
                   "Folders too: every library and compressed file below them, "
                   "in name order (symbolic links not followed)");
}

}  // namespace lbr_tool
