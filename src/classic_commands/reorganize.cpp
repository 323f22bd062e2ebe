// Reorganize: the active members packed into a fresh library with a
// directory of the size the user chooses, which then takes the old
// library's place in one rename (see lbr/reorganize.h).
#include <string>

#include "classic_commands/commands.h"
#include "core/names.h"
#include "core/reorganize.h"

namespace commands {
namespace {

using lbr::Reorganization;

bool print_reason(Run& run, const char* what, const std::string& name,
                  platform::Error why) {
  tell_failure(run, what, name, why);
  return false;
}

bool write_failed(Run& run, const Reorganization& r) {
  run.say.say("pemi: Error during file write to %s\n",
              r.temporary_name().c_str());
  run.say.say("      Disk is full, or no directory space\n");
  return false;
}

bool cut_short(Run& run, const lbr::DirectoryEntry& e) {
  run.say.say("Error: cannot reorganize %s: member %s runs past the end of "
              "the library\n",
              run.library_name.c_str(), lbr::shown_name(e.name).c_str());
  return false;
}

bool cant_find(Run& run) {
  run.say.say("Error: cant find library\n");
  return false;
}

bool measured(Run& run, Reorganization& r) {
  platform::Error e = r.measure();
  return e == 0 || print_reason(run, "cannot read", run.library_name, e);
}

// Every active member's sectors in the file: a packed copy must not make a
// damaged library look whole.
bool whole(Run& run, const Reorganization& r) {
  int cut = r.first_member_cut_short();
  return cut < 0 || cut_short(run, r.old_library().directory[cut]);
}

// The first look, under a shared lock that is let go before the prompt.
bool looked_at(Run& run, Reorganization& r) {
  lbr::OpenResult opened = r.look(run.library_name);
  tell_opened(run, opened, r.old_library());
  if (!opened.opened()) return cant_find(run);
  if (!measured(run, r)) return false;
  run.say.say("Old library has %u slots, %d free.\n",
              unsigned(r.old_library().entry_count), r.old_free_slots());
  return whole(run, r);
}

// The library taken under its exclusive lock after the answer, and read
// anew: what another run changed meanwhile is copied too. A directory CRC
// error told at the first look is not told again.
bool taken(Run& run, Reorganization& r, bool warned) {
  lbr::OpenResult opened = r.take();
  if (!opened.opened() || !warned) tell_opened(run, opened, r.old_library());
  if (!opened.opened()) return cant_find(run);
  if (!r.taken_at_final_name()) {
    run.say.say("Error: cannot reorganize %s: it was pointed at another "
                "file meanwhile\n",
                run.library_name.c_str());
    return false;
  }
  return measured(run, r) && whole(run, r);
}

// The temporary file, made before the library is taken, and its empty
// directory once it is.
bool temporary_made(Run& run, Reorganization& r) {
  platform::Error e = r.make_temporary();
  if (e == 0) return true;
  if (r.temporary_name().empty())
    return print_reason(run, "cannot read", run.library_name, e);
  return print_reason(run, "cannot make temporary library", r.temporary_name(), e);
}

bool directory_started(Run& run, Reorganization& r, int slots) {
  if (r.make_directory(slots) == 0) return true;
  run.say.close_error();
  run.say.say("Error: cannot make temporary library %s\n",
              r.temporary_name().c_str());
  return false;
}

bool copied(Run& run, const Reorganization& r, int index,
            const Reorganization::Copied& c) {
  switch (c.status) {
    case Reorganization::Copied::Status::kCopied: return true;
    case Reorganization::Copied::Status::kReadFailed:
      return print_reason(run, "cannot read", run.library_name, c.error);
    case Reorganization::Copied::Status::kWriteFailed: return write_failed(run, r);
    case Reorganization::Copied::Status::kPastLastSector:
      run.say.say("Error: %s grows past the largest library the format holds\n",
                  r.temporary_name().c_str());
      return false;
    case Reorganization::Copied::Status::kCutShort:
      return cut_short(run, r.old_library().directory[index]);
  }
  return false;
}

bool copy_members(Run& run, Reorganization& r) {
  const lbr::Library& old = r.old_library();
  int filled = 0;
  for (int i : lbr::member_slots(old)) {
    const lbr::DirectoryEntry& e = old.directory[i];
    if (++filled >= r.new_library().entry_count) {
      run.say.say("Not enough room in new directory\n");
      return false;
    }
    run.say.say("Copying %s\n", lbr::shown_name(e.name).c_str());
    if (!copied(run, r, i, r.copy_member(i, filled, run.buffer))) return false;
  }
  return true;
}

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

// The new library in the old one's place; a folder that could not be
// flushed after the rename is told, and fails the run, but the library
// has been replaced.
bool replaced(Run& run, Reorganization& r) {
  Reorganization::Committed c = r.commit();
  switch (c.status) {
    case Reorganization::Committed::Status::kCommitted: return true;
    case Reorganization::Committed::Status::kRenameFailed:
      tell_not_renamed(run, r.temporary_name(), run.library_name, c.error);
      return false;
    case Reorganization::Committed::Status::kFolderSyncFailed:
      tell_folder_not_flushed(run, run.library_name, c.error);
      return true;
  }
  return false;
}

}  // namespace

void reorganize(Run& run) {
  Reorganization r(run.files, run.clock);
  if (!looked_at(run, r)) {
    run.fail();
    return;
  }
  bool warned = r.old_library().directory_crc_mismatch;
  r.let_go();  // nothing is locked while the answer is awaited
  int slots = run.say.ask_slots();
  if (slots > 0 && temporary_made(run, r) && taken(run, r, warned) &&
      directory_started(run, r, slots) && copy_members(run, r) &&
      settled(run, r) && replaced(run, r))
    return;
  run.fail();
}

}  // namespace commands
