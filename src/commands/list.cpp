// List: the directory with each active member's size, position, CRC and
// dates, and a line of totals.
#include "commands/commands.h"
#include "lbr/dates.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/exit.h"

namespace commands {
namespace {

using platform::con_printf;

// Gathered in one pass over the directory. Entry 0, the directory itself, also goes through
// print_entry, so when active it counts in both active and bytes.
struct Totals {
  uint32_t bytes = 0;
  unsigned active = 0;
  unsigned deleted = 0;
  unsigned empty = 0;
};

void print_dates(const lbr::DirectoryEntry& e) {
  if (e.created_date != 0) {
    lbr::print_date(e.created_date);
    lbr::print_time(e.created_time);
  } else if (e.changed_date != 0) {
    // An entry with a change date but no creation date gets 19 blanks first, so that its change
    // date does not land under the Created heading.
    con_printf("%19s", " ");
  }
  if (e.changed_date != 0) {
    lbr::print_date(e.changed_date);
    lbr::print_time(e.changed_time);
  }
}

// The directory's line shows all its sectors, but the total takes its pad
// count off like any other entry's, as the old program counted.
void print_entry(int i, const lbr::DirectoryEntry& e, Totals& totals) {
  uint32_t size = lbr::member_size(e);
  if (i == 0) {
    // The word and its four blanks take 13 characters, as do %-12s and its blank for a member, so
    // the figures line up.
    con_printf("\ndirectory    %8lu %8u  %04x",
               (unsigned long)lbr::stored_bytes(e), unsigned(e.index),
               unsigned(e.crc));
  } else {
    char name[lbr::DISPLAY_NAME_BYTES];
    lbr::to_display_name(e.name, name);
    con_printf("\n%-12s %8lu %8u  %04x", lbr::printable(name).c_str(),
               (unsigned long)size, unsigned(e.index), unsigned(e.crc));
  }
  print_dates(e);
  totals.bytes += size;
  ++totals.active;
}

}  // namespace

void list_library() {
  lbr::LibraryState& lib = lbr::library();
  if (lbr::open_library(lbr::Access::kReadOnly) < 0) {
    con_printf("Error: LBR file: %s, not found\n", lib.library_name.c_str());
    platform::note_failure();
    return;
  }
  con_printf("\nLibrary: %s", lib.library_name.c_str());
  con_printf("\nFilename        Bytes    Index   CRC");
  // Entry 0 alone decides on the date headings, while print_dates goes by each entry's own dates.
  if (lib.directory[0].changed_date != 0)
    con_printf("   --- Created ---    --- Updated ---");
  Totals totals;
  for (int i = 0; i < lib.entry_count; ++i) {
    const lbr::DirectoryEntry& e = lib.directory[i];
    // A status other than these three is neither printed nor counted.
    if (e.status == lbr::STATUS_ACTIVE)
      print_entry(i, e, totals);
    else if (e.status == lbr::STATUS_DELETED)
      ++totals.deleted;
    else if (e.status == lbr::STATUS_EMPTY)
      ++totals.empty;
  }
  // Rows start with a newline and end without one, so the first newline here ends the last row and
  // the second leaves a blank line.
  con_printf("\n\n%7lu bytes used;", (unsigned long)totals.bytes);
  con_printf("%5u active entries; %5u deleted; %5u empty.\n", totals.active,
             totals.deleted, totals.empty);
}

}  // namespace commands
