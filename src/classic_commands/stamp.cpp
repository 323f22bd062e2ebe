// Stamp: the library file's date and time become those its directory
// records as its last write-back. No byte of the file is written.
#include "classic_commands/commands.h"
#include "core/members.h"
#include "platform/dos_time.h"

namespace classic_commands {

void stamp_library(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!open_and_tell(run, lib, core::Access::kReadOnly).opened()) {
    run.say.say("%s", run.say.texts().stamp_not_found);
    run.fail();
    return;
  }
  core::Stamped s = core::stamp_library_file(lib);
  switch (s.status) {
    case core::Stamped::Status::kStamped:
      lib.file.close();
      run.say.say("Library file set to internal time and date.\n");
      return;
    case core::Stamped::Status::kNoDate:
      run.say.say("The directory records no date: library file not stamped.\n");
      break;
    case core::Stamped::Status::kOutsideDosYears:
      run.say.say("The directory's date (%d) is outside the years %d to "
                  "%d: library file not stamped.\n", s.year,
                  platform::kDosFirstYear, platform::kDosLastYear);
      break;
    case core::Stamped::Status::kSetFailed:
      // "pemi:" in pamu's text too, on purpose: both programs print these
      // words as the older program wrote them, and scripts match them.
      run.say.say("pemi: Error setting filestamp\n");
      break;
  }
  run.fail();
}

}  // namespace classic_commands
