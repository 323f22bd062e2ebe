// lbr repair: a library whose only faults are a stale directory CRC and a
// file that ends inside its last sector set right, every other byte kept:
// the directory's CRC field written anew and the file made whole sectors
// again with the 0x1A filler it had. A library with any other fault is
// refused and sent to lbr salvage. The repaired library is written as a
// new file beside the old one and renamed over it, so that the old one is
// kept byte for byte until the new one is whole and on disk.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/recovery.h"
#include "lbr_tool/open.h"
#include "lbr_tool/output.h"
#include "lbr_tool/tool.h"
#include "members/problems.h"
#include "members/facts.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

struct RepairOptions {
  bool dry_run = false;
  std::string library;
};

// The one place a library is replaced: its new bytes, from `fill`, go into
// a file beside it (a symbolic link followed to the file it leads to) that
// takes its permissions and, once whole and on disk, its name.
bool replace_library(Tool& tool, const std::string& path,
                     const std::function<bool(bytes::Sink&)>& fill) {
  std::string target = path;
  if (platform::Error e = tool.files.final_name(path, target)) {
    tool.problem(path, "cannot follow: " + platform::reason(e));
    return false;
  }
  std::set<std::string> written;
  SafeOutput out(tool, platform::kNoHandle, true, written);
  if (out.begin(target) != SafeOutput::Begun::kWriting) return false;
  if (!fill(out.sink())) {
    out.abandon();
    return false;
  }
  if (!out.commit(std::nullopt)) return false;
  settle_folders(tool, written);
  return true;
}

std::string refused(const std::string& why) {
  return why + "; not repaired (lbr salvage takes out what it still holds)";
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
      tool.out(o.library + ": nothing to repair\n");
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
    case core::RepairPlan::Status::kRepairable: break;
  }
  std::string lead = o.library + ": " + (o.dry_run ? "would " : "");
  std::string said;
  if (plan.fix_crc)
    said += lead + "set the directory CRC to " + members::hex_word(plan.computed_crc) +
            " (it held " + members::hex_word(plan.stored_crc) + ")\n";
  if (plan.pad_bytes != 0)
    said += lead + (o.dry_run ? "add " : "added ") + std::to_string(plan.pad_bytes) +
            " filler bytes (0x1A) to end the file on a sector boundary\n";
  if (o.dry_run) {
    tool.out(said);
    return;
  }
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
  add_library_argument(*cmd, o->library, "The library");
  cmd->callback([&tool, o] { repair(tool, *o); });
}

}  // namespace lbr_tool
