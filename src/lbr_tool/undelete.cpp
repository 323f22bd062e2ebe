// lbr undelete: deleted members made live again, when each one is still
// whole: its sectors inside the file, none of them taken by a live member,
// and its CRC matching (--force takes one whose CRC was not recorded). Of
// several deleted entries of one name, the first that can be undeleted is
// (those before it passed over, told); an entry named by several
// arguments is undeleted once. Every argument is checked first; when one
// cannot be undeleted, nothing is, and the directory is left as it was.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/names.h"
#include "core/recovery.h"
#include "core/writeback.h"
#include "lbr_tool/open.h"
#include "lbr_tool/tool.h"
#include "members/problems.h"
#include "members/facts.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct UndeleteOptions {
  bool force = false;
  std::string library;
  std::vector<std::string> members;
};

std::string why_not(const core::Library& lib, const core::Undeleted& u) {
  const core::DirectoryEntry* other = u.other > 0 ? &lib.directory[u.other] : nullptr;
  switch (u.status) {
    case core::Undeleted::Status::kNotWhole:
      switch (u.check.fault) {
        case core::EntryFault::kPastEnd: return "its sectors run past the end of the file";
        case core::EntryFault::kOverlaps:
          return "its sectors are used by " + members::member_name(lib.directory[u.check.other]);
        default: break;
      }
      return members::entry_fault(lib, u.check);
    case core::Undeleted::Status::kCrcNotRecorded:
      return "no CRC recorded to check it by (--force undeletes it all the same)";
    case core::Undeleted::Status::kNameLive:
      return "a live member has that name: " +
             (other ? members::member_name(*other) : std::string());
    case core::Undeleted::Status::kReadFailed: return "cannot read: " + platform::reason(u.error);
    default: break;
  }
  return "not a deleted member";
}

// Entries of one name, whatever its letter case (CP/M's attribute bits
// left out): at most one of them can be live.
std::string name_key(const core::DirectoryEntry& e) {
  std::string key;
  for (uint8_t c : e.name) key += core::to_upper(char(c & 0x7F));
  return key;
}

void undelete(Tool& tool, const UndeleteOptions& o) {
  members::OpenedInput opened;
  if (!open_or_tell(tool, o.library, core::Access::kReadWrite, opened) ||
      !may_change(tool, o.library, opened.lib()))
    return;
  core::Library& lib = opened.lib();
  core::WorkBuffer buffer;
  buffer.assign(32768);
  int problems = tool.problems;
  // The deleted entries the arguments name, each once however many name
  // it, by name in the order of their first entry.
  std::vector<std::string> names;
  std::map<std::string, std::vector<int>> entries;
  std::set<int> named;
  for (const std::string& arg : o.members) {
    bool matched = false;
    for (int i = 1; i < lib.entry_count; ++i) {
      const core::DirectoryEntry& e = lib.directory[i];
      if (e.status != core::kStatusDeleted || !core::name_matches(arg, members::member_name(e))) continue;
      matched = true;
      if (!named.insert(i).second) continue;
      std::vector<int>& of_name = entries[name_key(e)];
      if (of_name.empty()) names.push_back(name_key(e));
      of_name.push_back(i);
    }
    if (!matched) tool.problem(o.library + ": " + arg, "no such deleted member");
  }
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return entries[a].front() < entries[b].front();
  });
  std::vector<int> done;  // the entries undeleted
  for (const std::string& name : names) {
    std::vector<int> slots = entries[name];
    std::sort(slots.begin(), slots.end());
    // The first that can be undeleted is; those before it are passed over.
    std::vector<std::pair<int, std::string>> not_whole;
    int undeleted = -1;
    for (int i : slots) {
      const core::DirectoryEntry& e = lib.directory[i];
      core::Undeleted u = core::undelete_entry(lib, i, o.force, buffer);
      if (u.ok()) {
        undeleted = i;
        done.push_back(i);
        break;
      }
      not_whole.push_back({i, u.status == core::Undeleted::Status::kCrcBad
                                  ? "CRC does not match (stored " + members::hex_word(e.crc) +
                                        ", computed " + members::hex_word(u.computed) + ")"
                                  : why_not(lib, u)});
      if (u.status == core::Undeleted::Status::kNameLive ||
          u.status == core::Undeleted::Status::kReadFailed)
        break;  // no other entry of the name can be undeleted either
    }
    for (const auto& [i, why] : not_whole) {
      std::string entry =
          o.library + ": " + members::member_name(lib.directory[i]) + " (entry " + std::to_string(i) + ")";
      if (undeleted < 0)
        tool.problem(entry, why);
      else
        tool.note(entry, "passed over: " + why + "; entry " + std::to_string(undeleted) +
                             " of that name is undeleted");
    }
  }
  if (tool.problems != problems) {
    tool.problem(o.library, "nothing undeleted");
    return;
  }
  if (platform::Error e = core::write_back_and_close(lib)) {
    tool.problem(o.library, "cannot write its directory back: " + platform::reason(e) +
                                "; nothing undeleted");
    return;
  }
  for (int i : done)
    tool.done(o.library + ": " + members::member_name(lib.directory[i]) + ": undeleted (entry " +
              std::to_string(i) + ")");
}

}  // namespace

void add_undelete_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<UndeleteOptions>();
  CLI::App* cmd = &command;
  cmd->add_flag("--force", o->force, "Undelete a member whose CRC was not recorded");
  add_library_argument(*cmd, o->library, "The library (a path, taken as it is)");
  cmd->add_option("MEMBER", o->members,
                  "Deleted members: names or * and ? patterns, in any case")
      ->required();
  add_verbosity_options(*cmd, tool, "Name each member undeleted, on standard output");
  cmd->callback([&tool, o] { undelete(tool, *o); });
}

}  // namespace lbr_tool
