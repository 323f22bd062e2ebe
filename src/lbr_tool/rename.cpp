// lbr rename: a member given a new name, by the rule add names members by,
// none of the characters CP/M reserves in it; a name another member has
// (in any case) is refused. The directory is
// written back with its CRC, under the exclusive lock, as delete does.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/recovery.h"
#include "core/writeback.h"
#include "lbr_tool/new_member_name.h"
#include "lbr_tool/open.h"
#include "lbr_tool/select.h"
#include "lbr_tool/tool.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct RenameOptions {
  std::string library, old_name, new_name;
};

// NEW is checked before the library is opened, so a name of the wrong form is refused without
// touching the file. Each refusal returns before write_back_and_close.
void rename_member(Tool& tool, const RenameOptions& o) {
  if (!core::fits_member_name(o.new_name)) {
    tool.problem(o.library + ": " + o.new_name,
                 "not an 8.3 member name (1 to 8 characters, optionally '.' and 1 to 3 more)");
    return;
  }
  std::string reserved = reserved_character_problem(o.new_name);
  if (!reserved.empty()) {
    tool.problem(o.library + ": " + o.new_name, reserved);
    return;
  }
  members::OpenedInput opened;
  // The order matters: may_change looks at opened.lib(), which is there to ask about only once
  // open_or_tell has succeeded.
  if (!open_or_tell(tool, o.library, core::Access::kReadWrite, opened) ||
      !may_change(tool, o.library, opened.lib()))
    return;
  core::Library& lib = opened.lib();
  std::vector<int> chosen = select_members(tool, o.library, lib, {o.old_name});
  if (chosen.empty()) return;
  // One new name cannot serve two members, so an OLD that selects 2 or more changes none of them.
  if (chosen.size() > 1) {
    tool.problem(o.library + ": " + o.old_name,
                 "names " + std::to_string(chosen.size()) + " members; rename one at a time");
    return;
  }
  // Copied now because rename_entry changes this slot, and the closing message needs the name it
  // had before.
  const std::string old_name = members::member_name(lib.directory[chosen[0]]);
  uint8_t field[core::kDirectoryNameBytes];
  core::to_directory_name(o.new_name.c_str(), field);
  core::Renamed r = core::rename_entry(lib, chosen[0], field);
  // On a clash, r.other is the slot of the member that holds the name, which lets the message show
  // it as stored.
  if (!r.ok()) {
    tool.problem(o.library + ": " + o.new_name,
                 "a member of that name is there: " + members::member_name(lib.directory[r.other]));
    return;
  }
  if (platform::Error e = core::write_back_and_close(lib)) {
    tool.problem(o.library, "cannot write its directory back: " + platform::reason(e) +
                                "; nothing renamed");
    return;
  }
  // The new name is read back from the directory, not from the option: "notes.txt" is reported as
  // stored, NOTES.TXT.
  tool.done(o.library + ": " + old_name + ": renamed " +
            members::member_name(lib.directory[chosen[0]]));
}

}  // namespace

void add_rename_command(CLI::App& command, Tool& tool) {
  // The options are bound by reference and read when the callback runs, after this function has
  // returned; the callback's shared_ptr copy keeps them alive.
  auto o = std::make_shared<RenameOptions>();
  CLI::App* cmd = &command;
  add_library_argument(*cmd, o->library, "The library (a path, taken as it is)");
  cmd->add_option("OLD", o->old_name, "The member: its name, in any case")->required();
  cmd->add_option("NEW", o->new_name, "Its new name: 8.3, stored in upper case")->required();
  add_verbosity_options(*cmd, tool, "Say the member renamed, on standard output");
  cmd->callback([&tool, o] { rename_member(tool, *o); });
}

}  // namespace lbr_tool
