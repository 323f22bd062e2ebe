// List: the directory with each active member's size, position, CRC and
// dates, and a line of totals.
#include "classic_commands/commands.h"
#include "classic_commands/date_text.h"
#include "core/names.h"

namespace classic_commands {
namespace {

void print_dates(Messages& say, const core::DirectoryEntry& e) {
  if (e.created_date != 0) {
    say.say("%s%s", date_text(e.created_date).c_str(),
            time_text(e.created_time).c_str());
  } else if (e.changed_date != 0) {
    say.say("%19s", " ");
  }
  if (e.changed_date != 0) {
    say.say("%s%s", date_text(e.changed_date).c_str(),
            time_text(e.changed_time).c_str());
  }
}

// The directory's line shows all its sectors, but the total takes its pad
// count off like any other entry's, as the old program counted.
void print_entry(Messages& say, int i, const core::DirectoryEntry& e) {
  if (i == 0) {
    say.say("\ndirectory    %8lu %8u  %04x",
            (unsigned long)core::stored_bytes(e), unsigned(e.index),
            unsigned(e.crc));
  } else {
    char name[core::kDisplayNameBytes];
    core::to_display_name(e.name, name);
    say.say("\n%-12s %8lu %8u  %04x", core::printable(name).c_str(),
            (unsigned long)core::member_size(e), unsigned(e.index),
            unsigned(e.crc));
  }
  print_dates(say, e);
}

}  // namespace

void list_library(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!open_or_say_not_found(run, lib, core::Access::kReadOnly)) return;
  run.say.say("\nLibrary: %s", run.library_name.c_str());
  run.say.say("\nFilename        Bytes    Index   CRC");
  if (lib.directory[0].changed_date != 0)
    run.say.say("   --- Created ---    --- Updated ---");
  print_entry(run.say, 0, lib.directory[0]);  // the directory's own entry
  for (int i : core::member_slots(lib)) print_entry(run.say, i, lib.directory[i]);
  core::EntryCounts totals = core::count_entries(lib);
  run.say.say("\n\n%7lu bytes used;", (unsigned long)totals.bytes);
  // The directory's own entry is active too, and counted with the members.
  run.say.say("%5u active entries; %5u deleted; %5u empty.\n", totals.members + 1,
              totals.deleted, totals.empty);
}

}  // namespace classic_commands
