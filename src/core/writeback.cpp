// Writing directories: a new library, and a changed directory written back
// over the start of the file.
#include <cerrno>
#include <cstring>

#include "core/dates.h"
#include "core/library.h"
#include "core/writeback.h"
#include "core/names.h"

namespace core {
namespace {

// The clock as one date and time: the date is read again after the time,
// and the time once more when the day turned over in between, so that a
// stamp taken at midnight never pairs one day's date with the next day's
// time.
void read_clock(platform::Clock& clock, DateRecord& date, TimeRecord& time) {
  platform::get_system_date(clock, date);
  platform::get_system_time(clock, time);
  DateRecord again = date;
  platform::get_system_date(clock, again);
  if (again.day == date.day && again.month == date.month &&
      again.year == date.year)
    return;
  date = again;
  platform::get_system_time(clock, time);
}

void stamp_now(platform::Clock& clock, uint16_t& date_field,
               uint16_t& time_field) {
  DateRecord date;
  TimeRecord time;
  read_clock(clock, date, time);
  date_field = day_number_from_date(date);
  time_field = time_word_from_time(time);
}

// Entry 0 and the empty entries of a new directory; every other field
// keeps what the image holds.
void fill_empty_directory(Library& lib, int entries) {
  DirectoryEntry& head = lib.directory[0];
  uint8_t field[kDirectoryNameBytes];
  to_directory_name("        .   ", field);
  std::memcpy(head.name, field, kNameBytes);
  head.index = 0;
  head.length = uint16_t(uint32_t(entries) * kEntrySize / kSectorSize);
  head.status = kStatusActive;
  for (int i = 1; i < entries; ++i) {
    DirectoryEntry& e = lib.directory[i];
    std::memset(e.name, 0, kNameBytes);
    e.length = 0;
    e.index = 0;
    e.status = kStatusEmpty;
  }
}

platform::Error write_at_start(Library& lib, const uint8_t* bytes, size_t count) {
  int64_t at = 0;
  size_t done = 0;
  if (platform::Error e = lib.files.seek(lib.handle(), 0, platform::Whence::kStart, at))
    return e;
  return lib.files.write(lib.handle(), bytes, count, done);
}

// After a directory write that failed part-way, the start of the file may
// hold a mixture of the old directory and the new one, which can lose a
// member (a replaced entry marked deleted, its successor not yet written).
// The directory as it was read is put back; a library made anew in this
// run has none, and nothing of it can be lost. The failure told is the
// first one, whatever the put-back meets.
void put_back_directory_as_opened(Library& lib) {
  if (lib.bytes_as_opened == 0) return;
  write_at_start(lib, lib.directory_as_opened.bytes(), lib.bytes_as_opened);
}

bool directory_length_usable(const DirectoryEntry& head) {
  return head.length != 0 && head.length <= kMaxDirectorySectors;
}

}  // namespace

int entry_count_for_slots(int slots) { return (slots / 4 + 1) * 4; }

int default_slots(int members) {
  constexpr int kFewest = 31, kMost = 255;
  if (members >= kMost / 2) return kMost;
  return members * 2 > kFewest ? members * 2 : kFewest;
}

platform::Error write_empty_directory(Library& lib, int slots, bool keep_creation) {
  int entries = entry_count_for_slots(slots);
  lib.entry_count = int16_t(entries);
  lib.bytes_as_opened = 0;  // the file is empty
  fill_empty_directory(lib, entries);
  DirectoryEntry& head = lib.directory[0];
  if (!keep_creation) stamp_now(lib.clock, head.created_date, head.created_time);
  return write_back_directory(lib);
}

platform::Error write_back_directory(Library& lib) {
  DirectoryEntry& head = lib.directory[0];
  if (!directory_length_usable(head)) return EINVAL;
  stamp_now(lib.clock, head.changed_date, head.changed_time);
  head.crc = 0;
  head.crc = directory_crc(lib.directory, head.length * kEntriesPerSector);
  platform::Error e = write_at_start(lib, lib.directory.bytes(),
                                     size_t(head.length) * kSectorSize);
  if (e != 0) put_back_directory_as_opened(lib);
  return e;
}

platform::Error write_back_and_close(Library& lib) {
  platform::Error written = write_back_directory(lib);
  platform::Error closed = lib.file.close();
  return written != 0 ? written : closed;
}

}  // namespace core
