// Reorganize: the active members packed into a fresh library with a
// directory of the size the user chooses, which then takes the old
// library's place in one rename (the operation is core/reorganize.h; here
// are the prompt and the texts).
#include <string>

#include "classic_commands/commands.h"
#include "core/names.h"
#include "core/reorganize.h"

namespace classic_commands {
namespace {

using core::Reorganized;

// What pamu and pemi say as the reorganize goes: the old library's size
// at the first look, the prompt, each member copied.
class Texts : public core::ReorganizeHooks {
 public:
  explicit Texts(Run& run) : run_(run) {}

  bool opened(Look look, const core::OpenResult& result,
              const core::Library& old) override {
    // A directory CRC error told at the first look is not told again.
    if (look == Look::kFirst || !result.opened() || !warned_)
      tell_opened(run_, result, old);
    if (look == Look::kFirst) warned_ = old.directory_crc_mismatch;
    if (result.opened()) return true;
    run_.say.say("Error: cant find library\n");
    return false;
  }
  void looked(const core::Library& old, int free_slots) override {
    run_.say.say("Old library has %u slots, %d free.\n", unsigned(old.entry_count),
                 free_slots);
  }
  int slots(const core::Library&) override { return run_.say.ask_slots(); }
  void copying(const core::DirectoryEntry& e) override {
    run_.say.say("Copying %s\n", core::shown_name(e.name).c_str());
  }

 private:
  Run& run_;
  bool warned_ = false;
};

void tell_write_failed(Run& run, const Reorganized& r) {
  // "pemi:" in pamu's text too, on purpose: both programs print these
  // words as the older program wrote them, and scripts match them.
  run.say.say("pemi: Error during file write to %s\n", r.temporary.c_str());
  run.say.say("      Disk is full, or no directory space\n");
}

// The outcome told; true when the run ends well (a folder that could not
// be flushed after the rename is told, and fails the run, but the library
// has been replaced).
bool told(Run& run, const Reorganized& r) {
  using Status = Reorganized::Status;
  const std::string& temporary = r.temporary;
  switch (r.status) {
    case Status::kReorganized: return true;
    case Status::kStopped: break;
    case Status::kMeasureFailed:
    case Status::kReadFailed:
      tell_failure(run, "cannot read", run.library_name, r.error);
      break;
    case Status::kNotWritable:
      tell_failure(run, "cannot write", run.library_name, r.error);
      break;
    case Status::kCutShort:
      run.say.say("Error: cannot reorganize %s: member %s runs past the end of "
                  "the library\n",
                  run.library_name.c_str(), core::shown_name(r.member.name).c_str());
      break;
    case Status::kCannotMakeTemporary:
      if (temporary.empty())
        tell_failure(run, "cannot read", run.library_name, r.error);
      else
        tell_failure(run, "cannot make temporary library", temporary, r.error);
      break;
    case Status::kPointedElsewhere:
      run.say.say("Error: cannot reorganize %s: it was pointed at another "
                  "file meanwhile\n",
                  run.library_name.c_str());
      break;
    case Status::kDirectoryFailed:
      run.say.close_error();
      run.say.say("Error: cannot make temporary library %s\n", temporary.c_str());
      break;
    case Status::kNoRoom: run.say.say("Not enough room in new directory\n"); break;
    case Status::kWriteFailed: tell_write_failed(run, r); break;
    case Status::kPastLastSector:
      run.say.say("Error: %s grows past the largest library the format holds\n",
                  temporary.c_str());
      break;
    case Status::kWriteBackFailed: run.say.close_error(); break;
    case Status::kModeFailed:
      tell_failure(run, "cannot set the permissions of", temporary, r.error);
      break;
    case Status::kSyncFailed: tell_failure(run, "cannot flush", temporary, r.error); break;
    case Status::kRenameFailed:
      tell_not_renamed(run, temporary, run.library_name, r.error);
      break;
    case Status::kFolderSyncFailed:
      tell_folder_not_flushed(run, run.library_name, r.error);
      return true;
  }
  return false;
}

}  // namespace

void reorganize(Run& run) {
  Texts texts(run);
  if (!told(run, core::reorganize(run.files, run.clock, run.library_name, texts)))
    run.fail();
}

}  // namespace classic_commands
