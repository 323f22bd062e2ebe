// lbr pack: the reorganize. The active members copied, in directory order,
// into a new library built under a temporary name beside the old one,
// flushed and renamed over it; the old library is held under an exclusive
// lock from when it is read for the copy until the rename, and stays as it
// was until then.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <memory>
#include <string>

#include "core/library.h"
#include "core/writeback.h"
#include "core/names.h"
#include "core/reorganize.h"
#include "core/work_buffer.h"
#include "lbr_tool/open.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {
namespace {

using lbr::Reorganization;

struct PackOptions {
  int slots = 0;  // 0: as many as the old directory has
  std::string library;
};

int active_members(const lbr::Library& lib) {
  return int(lbr::count_entries(lib).members);
}

// The slots asked for, or the old directory's; refused when they cannot
// hold every active member.
int slots_for(Tool& tool, const PackOptions& o, const lbr::Library& old) {
  int slots = o.slots != 0 ? o.slots : old.entry_count - 1;
  int members = active_members(old);
  if (lbr::entry_count_for_slots(slots) - 1 >= members) return slots;
  tool.problem(o.library, std::to_string(members) + " members do not fit " +
                              std::to_string(slots) +
                              " slots; not changed (give --slots " +
                              std::to_string(members) + " or more)");
  return 0;
}

bool cut_short(Tool& tool, const std::string& path, const lbr::DirectoryEntry& e) {
  tool.problem(path, lbr::shown_name(e.name) +
                         ": runs past the end of the file; not changed (lbr "
                         "extract can still take the members out)");
  return false;
}

// Every active member's sectors in the file: a packed copy must not make a
// damaged library look whole.
bool measured_whole(Tool& tool, const std::string& path, Reorganization& r) {
  if (platform::Error e = r.measure()) {
    tool.problem(path, "cannot read: " + platform::reason(e));
    return false;
  }
  int cut = r.first_member_cut_short();
  return cut < 0 || cut_short(tool, path, r.old_library().directory[cut]);
}

// The first look, under a shared lock, tells what is wrong before anything
// is made; the lock is let go again, since the exclusive one is taken by
// opening the library anew.
bool looked_at(Tool& tool, const std::string& path, Reorganization& r) {
  bool usable = tell_opened(tool, path, r.look(path), r.old_library()) &&
                may_change(tool, path, r.old_library()) &&
                measured_whole(tool, path, r);
  r.let_go();
  return usable;
}

// The temporary file, made beside the library's file, then the library
// taken under its exclusive lock and read anew.
bool taken(Tool& tool, const std::string& path, Reorganization& r) {
  if (platform::Error e = r.make_temporary()) {
    tool.problem(r.temporary_name().empty() ? path : r.temporary_name(),
                 "cannot make the temporary library: " + platform::reason(e));
    return false;
  }
  lbr::OpenResult opened = r.take();
  if (!tell_opened(tool, path, opened, r.old_library()) ||
      !may_change(tool, path, r.old_library()))
    return false;
  if (!r.taken_at_final_name()) {
    tool.problem(path, "was pointed at another file meanwhile; not changed");
    return false;
  }
  return measured_whole(tool, path, r);
}

bool directory_started(Tool& tool, Reorganization& r, int slots) {
  if (r.make_directory(slots) == 0) return true;
  tool.problem(r.temporary_name(), "cannot write the temporary library's directory");
  return false;
}

bool copied(Tool& tool, const std::string& path, const Reorganization& r, int index,
            const Reorganization::Copied& c) {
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
    case Status::kCutShort: return cut_short(tool, path, r.old_library().directory[index]);
  }
  return false;
}

bool copy_members(Tool& tool, const std::string& path, Reorganization& r) {
  lbr::WorkBuffer buffer;
  buffer.assign(uint16_t(lbr::WORK_BUFFER_FIRST_TRY));
  const lbr::Library& old = r.old_library();
  int filled = 0;
  for (int i : lbr::member_slots(old)) {
    if (!copied(tool, path, r, i, r.copy_member(i, ++filled, buffer))) return false;
  }
  return true;
}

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

// The new library in the old one's place; a folder that could not be
// flushed after the rename is told, but the library has been replaced.
void replaced(Tool& tool, const std::string& path, Reorganization& r) {
  using Status = Reorganization::Committed::Status;
  Reorganization::Committed c = r.commit();
  if (c.status == Status::kRenameFailed)
    tool.problem(path, "cannot rename " + r.temporary_name() + " to it: " +
                           platform::reason(c.error));
  else if (c.status == Status::kFolderSyncFailed)
    tool.problem(path, "replaced, but its folder could not be flushed: " +
                           platform::reason(c.error));
}

void pack(Tool& tool, const PackOptions& o) {
  Reorganization r(tool.files, tool.clock);
  if (!looked_at(tool, o.library, r) || !taken(tool, o.library, r)) return;
  int slots = slots_for(tool, o, r.old_library());
  if (slots == 0 || !directory_started(tool, r, slots) ||
      !copy_members(tool, o.library, r) || !settled(tool, r))
    return;
  replaced(tool, o.library, r);
}

}  // namespace

void add_pack_command(CLI::App& app, Tool& tool) {
  auto o = std::make_shared<PackOptions>();
  CLI::App* pack_command = app.add_subcommand(
      "pack", "Rebuild a library without its deleted members' space (the reorganize)");
  pack_command
      ->add_option("--slots", o->slots,
                   "Slots of the new directory (default: as many as now)")
      ->check(CLI::Range(1, 255));
  add_library_argument(*pack_command, o->library, "The library (a path, taken as it is)");
  pack_command->callback([&tool, o] { pack(tool, *o); });
}

}  // namespace lbr_tool
