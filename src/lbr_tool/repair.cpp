// lbr repair: a library whose only faults are a stale directory CRC and a
// file that ends inside its last sector set right, every other byte kept:
// the directory's CRC field written anew and the file made whole sectors
// again with the 0x1A filler it had. A library with any other fault that
// lbr test finds (a member whose bytes or compressed data are damaged,
// whatever its CRC says) is refused and sent to lbr salvage: "nothing to
// repair" is said only of a library test finds sound. The repaired
// library is written as a new file beside the old one and renamed over
// it, so that the old one is kept byte for byte until the new one is
// whole and on disk; a library its user may not write is refused, as add
// and delete refuse it, and one with other names (hard links) unless
// --force.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "core/recovery.h"
#include "members/member_data.h"
#include "lbr_tool/open.h"
#include "lbr_tool/replacing.h"
#include "lbr_tool/writing.h"
#include "members/disk.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "members/problems.h"
#include "members/facts.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct RepairOptions {
  bool dry_run = false;
  bool force = false;  // a library with other names too
  std::string library;
};

// The one place a library is replaced: its new bytes, from `fill`, go into
// a file beside it (a symbolic link followed to the file it leads to) that
// takes its permissions and, once whole and on disk, its name. A library
// that does not open for writing is not replaced, as the commands that
// change a library in place refuse it.
bool replace_library(Tool& tool, const std::string& path,
                     const std::function<bool(bytes::Sink&)>& fill) {
  std::string target = path;
  if (platform::Error e = tool.files.final_name(path, target)) {
    tool.problem(path, "cannot follow: " + platform::reason(e));
    return false;
  }
  size_t cut = target.rfind('/');
  std::string folder = cut == std::string::npos ? "" : cut == 0 ? "/" : target.substr(0, cut);
  members::WritePolicy policy;
  policy.existing = members::Existing::kReplace;
  policy.identical_once = false;
  policy.replace_only_writable = true;
  policy.group_replacements = false;
  members::DiskWriter writer(tool.files, folder, policy);
  members::Target t;
  t.name = cut == std::string::npos ? target : target.substr(cut + 1);
  t.source = path;
  members::Written w = writer.write(t, [&](bytes::Sink& sink) {
    members::Produced p;
    if (!fill(sink)) p.verdict = members::Produced::Verdict::kStop;
    return p;
  });
  if (w.outcome == members::Written::Outcome::kStopped) return false;
  tell_written(tool, path, w, "", false);
  finish_writing(tool, writer);
  return w.written();
}

std::string refused(const std::string& why) {
  return why + "; not repaired (lbr salvage takes out what it still holds)";
}

// What lbr test finds wrong with the members that repair does not mend,
// each member read through and its compressed data decoded: told, and
// false, at the first member that has any.
bool members_sound(Tool& tool, const RepairOptions& o, core::Library& lib) {
  bytes::NullSink nowhere;
  for (int i : core::member_slots(lib)) {
    members::MemberData data(lib, i);
    if (data.start()) data.pass(nowhere, true);
    if (!data.read_ok()) {
      report_read_failure(tool, o.library, data.read());
      return false;
    }
    members::Report found;
    if (members::member_problems(lib, data, o.library, found) > 0) {
      tool.problem(o.library + ": " + members::member_name(lib.directory[i]),
                   refused(found.problems().front().words));
      return false;
    }
  }
  return true;
}

void repair(Tool& tool, const RepairOptions& o) {
  core::Library lib(tool.files, tool.clock);
  core::OpenResult r = core::open_library(lib, o.library, core::Access::kReadExclusive);
  if (!r.opened()) {
    tell_opened(tool, o.library, r, lib);
    return;
  }
  core::WorkBuffer buffer;
  buffer.assign(32768);
  core::RepairPlan plan = core::plan_repair(lib, buffer);
  std::string member = plan.slot > 0
                           ? o.library + ": " + members::member_name(lib.directory[plan.slot])
                           : o.library;
  switch (plan.status) {
    case core::RepairPlan::Status::kNothingToDo:
      if (members_sound(tool, o, lib)) tool.out(o.library + ": nothing to repair\n");
      return;
    case core::RepairPlan::Status::kReadFailed:
      tool.problem(o.library, "cannot read: " + platform::reason(plan.error));
      return;
    case core::RepairPlan::Status::kEntryNotSane:
      tool.problem(member, refused(members::entry_fault(lib, plan.check)));
      return;
    case core::RepairPlan::Status::kMemberCutShort: {
      const core::DirectoryEntry& e = lib.directory[plan.slot];
      tool.problem(member, refused("runs past the end of the file (sectors " +
                                   std::to_string(e.index) + " to " +
                                   std::to_string(uint32_t(e.index) + e.length - 1) + ")"));
      return;
    }
    case core::RepairPlan::Status::kMemberCrcBad:
      tool.problem(member, refused("CRC does not match (stored " +
                                   members::hex_word(lib.directory[plan.slot].crc) + ", computed " +
                                   members::hex_word(plan.computed) + ")"));
      return;
    case core::RepairPlan::Status::kRepairable:
      if (!members_sound(tool, o, lib)) return;
      break;
  }
  std::string lead = o.library + ": " + (o.dry_run ? "would " : "");
  std::string said;
  if (plan.fix_crc)
    said += lead + "set the directory CRC to " + members::hex_word(plan.computed_crc) +
            " (it held " + members::hex_word(plan.stored_crc) + ")\n";
  if (plan.pad_bytes != 0) {
    // More than a sector's end: whole sectors of a member's filler.
    said += lead + (o.dry_run ? "add " : "added ") + std::to_string(plan.pad_bytes) +
            (plan.pad_bytes >= core::kSectorSize
                 ? " filler bytes (0x1A) that its last member lacks, as its CRC proves, to end "
                   "the file where it ends\n"
                 : " filler bytes (0x1A) to end the file on a sector boundary\n");
  }
  if (o.dry_run) {
    tool.out(said);
    return;
  }
  if (platform::Error e = core::writable(lib)) {
    tool.problem(o.library, "cannot open: " + platform::reason(e) + "; not repaired");
    return;
  }
  if (!may_replace(tool, o.library, library_links(lib), o.force, "not repaired",
                   "repairs it all the same"))
    return;
  bool done = replace_library(tool, o.library, [&](bytes::Sink& sink) {
    core::RepairWritten w = core::write_repaired(lib, plan, buffer, sink);
    using Status = core::RepairWritten::Status;
    switch (w.status) {
      case Status::kWritten: return true;
      case Status::kChanged: tool.problem(o.library, "changed while it was being read"); break;
      case Status::kReadFailed:
        tool.problem(o.library, "cannot read: " + platform::reason(w.error));
        break;
      case Status::kSinkFailed:
        tool.problem(o.library,
                     "cannot write the repaired library: " + platform::reason(w.error));
        break;
    }
    return false;
  });
  if (!done) {
    tool.problem(o.library, "not repaired; it is as it was");
    return;
  }
  tool.out(said);
}

}  // namespace

void add_repair_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<RepairOptions>();
  CLI::App* cmd = &command;
  cmd->add_flag("-n", o->dry_run, "Tell what would be done; change nothing");
  cmd->add_flag("--force", o->force,
                "Repair a library that has other names (hard links) too: only this name "
                "gets the repaired library");
  add_library_argument(*cmd, o->library, "The library");
  cmd->callback([&tool, o] { repair(tool, *o); });
}

}  // namespace lbr_tool
