// Stamp: the library file's date and time become those its directory
// records as its last write-back. No byte of the file is written.
#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/dates.h"
#include "lbr/library.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit.h"

namespace commands {
namespace {

using platform::con_printf;

// The directory's last-change date and time as a DOS stamp; false, with
// the reason printed, when there is none a DOS date can hold.
bool directory_stamp(const lbr::DirectoryEntry& head,
                     platform::DosStamp& stamp) {
  if (head.changed_date == 0) {
    con_printf("The directory records no date: library file not stamped.\n");
    return false;
  }
  lbr::DateRecord date;
  lbr::date_from_day_number(head.changed_date, date);
  if (!lbr::dos_can_hold(date)) {
    con_printf("The directory's date (%d) is outside the years 1980 to 2107: "
               "library file not stamped.\n", int(date.year));
    return false;
  }
  stamp.date = lbr::pack_dos_date(date);
  stamp.time = head.changed_time;
  return true;
}

}  // namespace

void stamp_library() {
  lbr::LibraryState& lib = lbr::library();
  if (lbr::open_library(lbr::Access::kReadOnly) < 0) {
    con_printf("%s", cli::settings().stamp_not_found);
    platform::note_failure();
    platform::end_run(1);
  }
  platform::DosStamp stamp;
  if (!directory_stamp(lib.directory[0], stamp)) {
    platform::note_failure();
    platform::end_run(1);
  }
  if (platform::file_stamp(lib.library_handle, 1, stamp) != 1) {
    con_printf("pemi: Error setting filestamp\n");
    platform::note_failure();
    platform::end_run(1);
  }
  platform::file_ops().close(lib.library_handle);
  lib.library_handle = platform::kNoHandle;
  con_printf("Library file set to internal time and date.\n");
}

}  // namespace commands
