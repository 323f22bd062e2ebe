// lbr delete: the named members marked deleted and the directory written
// back; their bytes stay until lbr pack. Every MEMBER argument is checked
// first, and when one names no member, or names one that an argument
// before it named, nothing is deleted.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/writeback.h"
#include "core/names.h"
#include "lbr_tool/open.h"
#include "lbr_tool/select.h"
#include "lbr_tool/tool.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct DeleteOptions {
  std::string library;
  std::vector<std::string> members;
};

std::string upper(std::string text) {
  core::upper_case(text);
  return text;
}

// An argument given again (in any case) is refused: it says the user
// meant something else.
void refuse_repeats(Tool& tool, const DeleteOptions& o) {
  for (size_t i = 0; i < o.members.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (upper(o.members[i]) == upper(o.members[j])) {
        tool.problem(o.library + ": " + o.members[i], "named twice");
        break;
      }
}

void delete_members(Tool& tool, const DeleteOptions& o) {
  members::OpenedInput opened;
  if (!open_or_tell(tool, o.library, core::Access::kReadWrite, opened) ||
      !may_change(tool, o.library, opened.lib()))
    return;
  core::Library& lib = opened.lib();
  int problems = tool.problems;
  refuse_repeats(tool, o);
  std::vector<int> chosen =
      select_members(tool, o.library, lib, o.members, members::MatchBy::kStoredName);
  if (tool.problems != problems) {
    tool.problem(o.library, "nothing deleted");
    return;
  }
  for (int slot : chosen) lib.directory[slot].status = core::kStatusDeleted;
  if (platform::Error e = core::write_back_and_close(lib)) {
    tool.problem(o.library, "cannot write its directory back: " + platform::reason(e) +
                                "; nothing deleted");
    return;
  }
  for (int slot : chosen)
    tool.done(o.library + ": " + members::member_name(lib.directory[slot]) + ": deleted");
}

}  // namespace

void add_delete_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<DeleteOptions>();
  CLI::App* del = &command;
  add_library_argument(*del, o->library, "The library (a path, taken as it is)");
  del->add_option("MEMBER", o->members,
                  "Members to delete: names or * and ? patterns, in any case")
      ->required();
  add_verbosity_options(*del, tool, "Name each member deleted, on standard output");
  del->callback([&tool, o] { delete_members(tool, *o); });
}

}  // namespace lbr_tool
