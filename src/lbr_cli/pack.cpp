// lbr pack: the reorganize. The active members copied, in directory order,
// into a new library built under a temporary name beside the old one,
// flushed and renamed over it; the old library is held under an exclusive
// lock throughout and stays as it was until the rename.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <string>

#include "lbr/library.h"
#include "lbr/reorganize.h"
#include "lbr/work_buffer.h"
#include "lbr_cli/open.h"
#include "lbr_cli/tool.h"

namespace lbr_cli {
namespace {

using lbr::Reorganization;

struct PackOptions {
  int slots = 0;  // 0: as many as the old directory has
  std::string library;
};

int active_members(const lbr::Library& lib) {
  return int(lbr::count_entries(lib).active) - 1;  // entry 0 is active too
}

// The slots asked for, or the old directory's; refused when they cannot
// hold every active member.
int slots_for(Tool& tool, const PackOptions& o, const lbr::Library& old) {
  // Entry 0 is no slot for a member, so an old directory of 32 entries gives 31 slots.
  int slots = o.slots != 0 ? o.slots : old.entry_count - 1;
  int members = active_members(old);
  // Compared with the entries the new directory would get for this number of slots, less entry 0,
  // since that is what has to hold the members.
  if (lbr::entry_count_for_slots(slots) - 1 >= members) return slots;
  tool.problem(o.library, std::to_string(members) + " members do not fit " +
                              std::to_string(slots) +
                              " slots; not changed (give --slots " +
                              std::to_string(members) + " or more)");
  // Zero tells pack that the request was refused and the problem already reported.
  return 0;
}

// The names are compared before anything is created, because making a temporary that is the
// library itself would put the only copy of the members at risk.
bool made(Tool& tool, Reorganization& r, int slots) {
  if (r.temporary_is_the_library()) {
    tool.problem(r.old_library().name, "its temporary library " +
                                           r.temporary_name() +
                                           " would be the library itself");
    return false;
  }
  lbr::CreateResult c = r.make_temporary(slots);
  if (c.open.opened() && !c.write_failed) return true;
  // When the file opened but a write to it failed, the open error can be 0, which gives no reason
  // to print; EIO is reported then.
  tool.problem(r.temporary_name(), "cannot make the temporary library: " +
                                       platform::reason(c.open.error != 0 ? c.open.error : EIO));
  return false;
}

// Turns the result of one copy into a message and a yes or no. A read failure is put down to the
// old library; a failed write or a file grown too long is put down to the temporary one.
bool copied(Tool& tool, const Reorganization& r, const Reorganization::Copied& c) {
  using Status = Reorganization::Copied::Status;
  switch (c.status) {
    case Status::kCopied: return true;
    case Status::kReadFailed:
      tool.problem(r.old_library().name, "cannot read: " + platform::reason(c.error));
      return false;
    case Status::kWriteFailed:
      tool.problem(r.temporary_name(), "cannot write: " + platform::reason(c.error));
      return false;
    case Status::kPastLastSector:
      tool.problem(r.temporary_name(), "grows past the largest library the format holds");
      return false;
  }
  // Reached only by a status outside the enumeration, which counts as a failure so that pack never
  // goes on to the rename.
  return false;
}

// Closes the gaps that deleted and empty entries leave in the directory. The first failure ends
// the copying, and with it the pack, before the old library is replaced.
bool copy_members(Tool& tool, Reorganization& r) {
  lbr::WorkBuffer buffer;
  buffer.assign(uint16_t(lbr::WORK_BUFFER_FIRST_TRY));
  const lbr::Library& old = r.old_library();
  int filled = 0;
  for (int i = 1; i < old.entry_count; ++i) {
    if (old.directory[i].status != lbr::STATUS_ACTIVE) continue;
    // The count is raised before the call, so the first member goes to slot 1 and entry 0 stays
    // free for the directory. With slots 1, 3 and 4 active, the calls copy 1 to 1, 3 to 2 and 4 to
    // 3.
    if (!copied(tool, r, r.copy_member(i, ++filled, buffer))) return false;
  }
  return true;
}

// Must follow the last copy and come before the commit: the directory, the permissions and the
// flush all have to succeed before the temporary library may take the old one's name.
bool settled(Tool& tool, Reorganization& r) {
  using Status = Reorganization::Settled::Status;
  Reorganization::Settled s = r.settle();
  switch (s.status) {
    case Status::kSettled: return true;
    case Status::kWriteBackFailed:
      tool.problem(r.temporary_name(), "cannot write the directory");
      return false;
    case Status::kModeFailed:
      tool.problem(r.temporary_name(), "cannot set its permissions: " + platform::reason(s.error));
      return false;
    case Status::kSyncFailed:
      tool.problem(r.temporary_name(), "cannot flush: " + platform::reason(s.error));
      return false;
  }
  return false;
}

void pack(Tool& tool, const PackOptions& o) {
  Reorganization r(tool.files, tool.clock);
  if (!tell_opened(tool, o.library, r.open(o.library), r.old_library()) ||
      !may_change(tool, o.library, r.old_library()))
    return;
  // An error of 0 means success, so the body runs only on failure. The mode is read before the
  // temporary library is made, so a failure here leaves nothing behind to deal with.
  if (platform::Error e = r.keep_mode()) {
    tool.problem(o.library, "cannot read: " + platform::reason(e));
    return;
  }
  int slots = slots_for(tool, o, r.old_library());
  // Evaluated left to right, stopping at the first step that fails; each step has reported its own
  // problem by then, so nothing is added here.
  if (slots == 0 || !made(tool, r, slots) || !copy_members(tool, r) || !settled(tool, r))
    return;
  // The one step that changes what the library's name refers to, so it comes last.
  if (platform::Error e = r.commit())
    tool.problem(o.library, "cannot rename " + r.temporary_name() + " to it: " +
                                platform::reason(e));
}

}  // namespace

void add_pack_command(CLI::App& app, Tool& tool) {
  auto o = std::make_shared<PackOptions>();
  CLI::App* pack_command = app.add_subcommand(
      "pack", "Rebuild a library without its deleted members' space (the reorganize)");
  // The range keeps 0 out of what a user can type, which leaves it free to mean that the option
  // was not given.
  pack_command
      ->add_option("--slots", o->slots,
                   "Slots of the new directory (default: as many as now)")
      ->check(CLI::Range(1, 255));
  pack_command->add_option("LIBRARY", o->library, "The library (a path, taken as it is)")
      ->required();
  pack_command->callback([&tool, o] { pack(tool, *o); });
}

}  // namespace lbr_cli
