// lbr list: one line per live member.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "lbr/library.h"
#include "lbr/names.h"
#include "lbr_cli/tool.h"

namespace lbr_cli {
namespace {

struct ListOptions {
  std::vector<std::string> libraries;
};

void list_library(Tool& tool, const std::string& path) {
  lbr::Library lib(tool.files, tool.clock);
  lbr::OpenResult r = lbr::open_library(lib, path, lbr::Access::kReadOnly);
  if (!r.opened()) {
    tool.problem(path, "cannot open");
    return;
  }
  // Entry 0 is the directory's own entry and is active too, so the walk starts at 1; from 0 it
  // would be listed as a member.
  for (int i = 1; i < lib.entry_count; ++i) {
    const lbr::DirectoryEntry& e = lib.directory[i];
    if (e.status != lbr::STATUS_ACTIVE) continue;
    tool.out(lbr::safe_file_name(e.name) + "\n");
  }
  lbr::close_library(lib);
}

}  // namespace

void add_list_command(CLI::App& app, Tool& tool) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* list = app.add_subcommand("list", "List the members of libraries");
  list->add_option("LIBRARY", options->libraries, "Libraries to list")->required();
  // The callback runs after this function has returned, so it holds its own share of the options;
  // the tool is held by reference and must outlive the app. A library that cannot be opened does
  // not stop the ones after it.
  list->callback([&tool, options] {
    for (const std::string& path : options->libraries) list_library(tool, path);
  });
}

}  // namespace lbr_cli
