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
// --force. Several libraries, and with -r every library below folders,
// are repaired one after another, and a run of more than one ends with a
// total line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "core/recovery.h"
#include "decode/decode.h"
#include "lbr_tool/collect.h"
#include "members/member_data.h"
#include "lbr_tool/open.h"
#include "lbr_tool/replacing.h"
#include "lbr_tool/shown_path.h"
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
  bool recursive = false;
  std::vector<std::string> libraries;
};

// What became of one library.
enum class Repaired { kRepaired, kSound, kNotRepaired, kPassedOver };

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
bool members_sound(Tool& tool, const std::string& path, core::Library& lib) {
  bytes::NullSink nowhere;
  for (int i : core::member_slots(lib)) {
    members::MemberData data(lib, i);
    if (data.start()) data.pass(nowhere, true);
    if (!data.read_ok()) {
      report_read_failure(tool, path, data.read());
      return false;
    }
    members::Report found;
    if (members::member_problems(lib, data, path, found) > 0) {
      tool.problem(path + ": " + members::member_name(lib.directory[i]),
                   refused(found.problems().front().words));
      return false;
    }
  }
  return true;
}

// A file that opens as no library but starts as a compressed file does.
bool compressed_file(Tool& tool, const std::string& path) {
  platform::File file(tool.files);
  if (platform::open_locked(tool.files, path, platform::OpenMode::kRead,
                            platform::LockMode::kShared, file) != 0)
    return false;
  uint8_t head[2];
  size_t got = 0;
  return platform::read_fully(tool.files, file.handle(), head, sizeof head, got) == 0 &&
         decode::detect(head, got) != decode::Method::kNone;
}

// `found`: the library was found below a folder (-r), not named: a
// compressed file there is lbr expand's, passed over quietly.
Repaired repair(Tool& tool, const RepairOptions& o, const std::string& path, bool found) {
  core::Library lib(tool.files, tool.clock);
  core::OpenResult r = core::open_library(lib, path, core::Access::kReadExclusive);
  if (!r.opened()) {
    if (found && compressed_file(tool, path)) return Repaired::kPassedOver;
    tell_opened(tool, path, r, lib);
    return Repaired::kNotRepaired;
  }
  core::WorkBuffer buffer;
  buffer.assign(32768);
  core::RepairPlan plan = core::plan_repair(lib, buffer);
  std::string member = plan.slot > 0
                           ? path + ": " + members::member_name(lib.directory[plan.slot])
                           : path;
  switch (plan.status) {
    case core::RepairPlan::Status::kNothingToDo:
      if (!members_sound(tool, path, lib)) return Repaired::kNotRepaired;
      if (!tool.quiet()) tool.out(shown_path(path) + ": nothing to repair\n");
      return Repaired::kSound;
    case core::RepairPlan::Status::kReadFailed:
      tool.problem(path, "cannot read: " + platform::reason(plan.error));
      return Repaired::kNotRepaired;
    case core::RepairPlan::Status::kEntryNotSane:
      tool.problem(member, refused(members::entry_fault(lib, plan.check)));
      return Repaired::kNotRepaired;
    case core::RepairPlan::Status::kMemberCutShort: {
      const core::DirectoryEntry& e = lib.directory[plan.slot];
      tool.problem(member, refused("runs past the end of the file (sectors " +
                                   std::to_string(e.index) + " to " +
                                   std::to_string(uint32_t(e.index) + e.length - 1) + ")"));
      return Repaired::kNotRepaired;
    }
    case core::RepairPlan::Status::kMemberCrcBad:
      tool.problem(member, refused("CRC does not match (stored " +
                                   members::hex_word(lib.directory[plan.slot].crc) + ", computed " +
                                   members::hex_word(plan.computed) + ")"));
      return Repaired::kNotRepaired;
    case core::RepairPlan::Status::kRepairable:
      if (!members_sound(tool, path, lib)) return Repaired::kNotRepaired;
      break;
  }
  std::string lead = shown_path(path) + ": " + (o.dry_run ? "would " : "");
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
    return Repaired::kRepaired;
  }
  if (platform::Error e = core::writable(lib)) {
    tool.problem(path, "cannot open: " + platform::reason(e) + "; not repaired");
    return Repaired::kNotRepaired;
  }
  if (!may_replace(tool, path, library_links(lib), o.force, "not repaired",
                   "repairs it all the same"))
    return Repaired::kNotRepaired;
  bool done = replace_library(tool, path, [&](bytes::Sink& sink) {
    core::RepairWritten w = core::write_repaired(lib, plan, buffer, sink);
    using Status = core::RepairWritten::Status;
    switch (w.status) {
      case Status::kWritten: return true;
      case Status::kChanged: tool.problem(path, "changed while it was being read"); break;
      case Status::kReadFailed:
        tool.problem(path, "cannot read: " + platform::reason(w.error));
        break;
      case Status::kSinkFailed:
        tool.problem(path,
                     "cannot write the repaired library: " + platform::reason(w.error));
        break;
    }
    return false;
  });
  if (!done) {
    tool.problem(path, "not repaired; it is as it was");
    return Repaired::kNotRepaired;
  }
  if (!tool.quiet()) tool.out(said);
  return Repaired::kRepaired;
}

std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void repair_all(Tool& tool, const RepairOptions& o) {
  std::vector<std::string> paths = collect_paths(tool, o.libraries, o.recursive);
  size_t repaired = 0, sound = 0, not_repaired = 0, passed_over = 0;
  for (const std::string& path : paths) {
    bool found = std::find(o.libraries.begin(), o.libraries.end(), path) == o.libraries.end();
    switch (repair(tool, o, path, found)) {
      case Repaired::kRepaired: ++repaired; break;
      case Repaired::kSound: ++sound; break;
      case Repaired::kNotRepaired: ++not_repaired; break;
      case Repaired::kPassedOver: ++passed_over; break;
    }
  }
  if (paths.size() < 2 && !o.recursive) return;
  size_t libraries = paths.size() - passed_over;
  std::string total = "total: " + count_of(libraries, "library", "libraries") + ", " +
                      std::to_string(repaired) + (o.dry_run ? " to repair, " : " repaired, ") +
                      std::to_string(sound) + " with nothing to repair, " +
                      std::to_string(not_repaired) + " not repaired";
  if (passed_over != 0)
    total += "; " + count_of(passed_over, "compressed file", "compressed files") +
             " passed over (lbr expand writes out what they hold)";
  if (!tool.quiet()) tool.out(total + "\n");
}

}  // namespace

void add_repair_command(CLI::App& command, Tool& tool) {
  auto o = std::make_shared<RepairOptions>();
  CLI::App* cmd = &command;
  cmd->add_flag("-n", o->dry_run, "Tell what would be done; change nothing");
  cmd->add_flag("--force", o->force,
                "Repair a library that has other names (hard links) too: only this name "
                "gets the repaired library");
  add_verbosity_options(*cmd, tool, "Say what was repaired (as without -v)");
  add_recursive_option(*cmd, o->recursive);
  add_library_argument(*cmd, o->libraries, "Libraries (folders with -r)");
  cmd->callback([&tool, o] { repair_all(tool, *o); });
}

}  // namespace lbr_tool
