// Reorganize: the active members packed into a fresh library with a
// directory of the size the user chooses, which then takes the old
// library's place in one rename (see lbr/reorganize.h).
#include <string>

#include "commands/commands.h"
#include "lbr/names.h"
#include "lbr/reorganize.h"

namespace commands {
namespace {

using lbr::Reorganization;

// Returns false in every case, so a caller can tell the reason and give up in one return
// statement. The run is not marked as failed here; reorganize does that.
bool print_reason(Run& run, const char* what, const std::string& name,
                  platform::Error why) {
  run.say.say("Error: %s %s: %s\n", what, name.c_str(),
              platform::reason(why).c_str());
  return false;
}

bool write_failed(Run& run, const Reorganization& r) {
  run.say.say("pemi: Error during file write to %s\n",
              r.temporary_name().c_str());
  run.say.say("      Disk is full, or no directory space\n");
  return false;
}

// The temporary library, after the slot prompt. When the file could not
// be created the system's reason is told; when it was created but not
// written or reopened, what failed has been told.
bool make_temporary_library(Run& run, Reorganization& r) {
  const std::string& temporary = r.temporary_name();
  // Checked before the prompt and before make_temporary, so that nothing is created under a name
  // that stands for the library being read.
  if (r.temporary_is_the_library()) {
    run.say.say("Error: cannot reorganize %s: its temporary library %s would "
                "be the library itself\n",
                run.library_name.c_str(), temporary.c_str());
    return false;
  }
  int slots = run.say.ask_slots();
  // Zero slots ends the command with no message from here, and reorganize still marks the run as
  // failed.
  if (slots == 0) return false;
  lbr::CreateResult made = r.make_temporary(slots);
  if (created_and_told(run, r.new_library(), made)) return true;
  if (!r.temporary_exists())
    return print_reason(run, "cannot make temporary library", temporary,
                        made.open.error);
  run.say.say("Error: cannot make temporary library %s\n", temporary.c_str());
  return false;
}

// A read failure names the old library, a write failure the temporary one. The switch has no
// default, so a compiler that checks enum switches can point at a status added later.
bool copied(Run& run, const Reorganization& r, const Reorganization::Copied& c) {
  switch (c.status) {
    case Reorganization::Copied::Status::kCopied: return true;
    case Reorganization::Copied::Status::kReadFailed:
      return print_reason(run, "cannot read", run.library_name, c.error);
    case Reorganization::Copied::Status::kWriteFailed: return write_failed(run, r);
    case Reorganization::Copied::Status::kPastLastSector:
      run.say.say("Error: %s grows past the largest library the format holds\n",
                  r.temporary_name().c_str());
      return false;
  }
  return false;
}

// Packs the active members in directory order and closes the gaps: with entries 1, 3 and 4 active
// and 2 deleted, they go to slots 1, 2 and 3.
bool copy_members(Run& run, Reorganization& r) {
  const lbr::Library& old = r.old_library();
  int filled = 0;
  for (int i = 1; i < old.entry_count; ++i) {
    const lbr::DirectoryEntry& e = old.directory[i];
    if (e.status != lbr::STATUS_ACTIVE) continue;
    // Slot 0 is the directory's own, so filled is raised before use and must stay below
    // entry_count. A new directory of 4 entries takes 3 members; a fourth makes filled 4 and stops
    // the loop before that member is copied.
    if (++filled >= r.new_library().entry_count) {
      run.say.say("Not enough room in new directory\n");
      return false;
    }
    char display[lbr::DISPLAY_NAME_BYTES];
    lbr::to_display_name(e.name, display);
    run.say.say("Copying %s\n", lbr::printable(display).c_str());
    if (!copied(run, r, r.copy_member(i, filled, run.buffer))) return false;
  }
  return true;
}

// Only true lets reorganize go on to the rename, so a temporary library that could not be written
// back, given its permissions or flushed does not replace the old one.
bool settled(Run& run, Reorganization& r) {
  Reorganization::Settled s = r.settle();
  switch (s.status) {
    case Reorganization::Settled::Status::kSettled: return true;
    case Reorganization::Settled::Status::kWriteBackFailed:
      run.say.close_error();
      return false;
    case Reorganization::Settled::Status::kModeFailed:
      return print_reason(run, "cannot set the permissions of",
                          r.temporary_name(), s.error);
    case Reorganization::Settled::Status::kSyncFailed:
      return print_reason(run, "cannot flush", r.temporary_name(), s.error);
  }
  return false;
}

bool replaced(Run& run, Reorganization& r) {
  platform::Error e = r.commit();
  if (e == 0) return true;
  run.say.say("Error: cannot rename %s to %s: %s\n", r.temporary_name().c_str(),
              run.library_name.c_str(), platform::reason(e).c_str());
  return false;
}

}  // namespace

void reorganize(Run& run) {
  Reorganization r(run.files, run.clock);
  lbr::OpenResult opened = r.open(run.library_name);
  tell_opened(run, opened, r.old_library());
  if (!opened.opened()) {
    run.say.say("Error: cant find library\n");
    run.fail();
    return;
  }
  if (platform::Error e = r.keep_mode()) {
    print_reason(run, "cannot read", run.library_name, e);
    run.fail();
    return;
  }
  run.say.say("Old library has %u slots, %d free.\n",
              unsigned(r.old_library().entry_count), r.old_free_slots());
  // The order matters: each step builds on the one before, and && stops at the first that fails.
  // Only full success returns here, so a failure in any of the four reaches the one run.fail()
  // below.
  if (make_temporary_library(run, r) && copy_members(run, r) &&
      settled(run, r) && replaced(run, r))
    return;
  run.fail();
}

}  // namespace commands
