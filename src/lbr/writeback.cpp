// Writing directories: a new library after the slot prompt, and a changed
// directory written back over the start of the file.
#include <cstring>

#include "lbr/dates.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit.h"

namespace lbr {
namespace {

using platform::con_printf;
using platform::file_ops;

constexpr int kMaxSlots = 255;
constexpr int kMaxReply = 79;
// Digits past this value cannot bring an answer back below kMaxSlots.
constexpr int kAnswerCeiling = 1000;
// How often a missing library's name is opened again when another run
// renamed it away while its lock was awaited.
constexpr int kClaimTries = 20;

// The clock as one date and time: the date is read again after the time,
// and the time once more when the day turned over in between, so that a
// stamp taken at midnight never pairs one day's date with the next day's
// time.
void read_clock(DateRecord& date, TimeRecord& time) {
  platform::get_system_date(date);
  platform::get_system_time(time);
  DateRecord again = date;
  platform::get_system_date(again);
  if (again.day == date.day && again.month == date.month &&
      again.year == date.year)
    return;
  date = again;
  platform::get_system_time(time);
}

void stamp_now(uint16_t& date_field, uint16_t& time_field) {
  DateRecord date;
  TimeRecord time;
  read_clock(date, time);
  date_field = day_number_from_date(date);
  time_field = time_word_from_time(time);
}

// The slot answer: the digits at the start of one console line; 0 for no
// digit, an empty line or the end of input. Values above 255 stay above.
int read_slot_answer() {
  char reply[kMaxReply + 1];
  con_printf("Number of slots (3 - 255, 0 to abort): ");
  if (platform::con_read_line(reply, kMaxReply) < 0) return 0;
  int n = 0;
  for (const char* p = reply; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > kAnswerCeiling) n = kAnswerCeiling;
  }
  return n;
}

// Entry 0 and the empty entries of a new directory; every other field
// keeps what the image holds.
void fill_empty_directory(LibraryState& lib, int entries) {
  DirectoryEntry& head = lib.directory[0];
  uint8_t field[DIRECTORY_NAME_BYTES];
  to_directory_name("        .   ", field);
  std::memcpy(head.name, field, NAME_BYTES);
  head.index = 0;
  head.length = uint16_t(uint32_t(entries) * ENTRY_SIZE / SECTOR_SIZE);
  head.status = STATUS_ACTIVE;
  for (int i = 1; i < entries; ++i) {
    DirectoryEntry& e = lib.directory[i];
    std::memset(e.name, 0, NAME_BYTES);
    e.length = 0;
    e.index = 0;
    e.status = STATUS_EMPTY;
  }
}

bool write_at_start(platform::Handle h, const uint8_t* bytes, size_t count) {
  auto& ops = file_ops();
  return ops.seek(h, 0, platform::Whence::kStart) == 0 &&
         ops.write(h, bytes, count) == long(count);
}

// After a directory write that failed part-way, the start of the file may
// hold a mixture of the old directory and the new one, which can lose a
// member (a replaced entry marked deleted, its successor not yet written).
// The directory as it was read is put back; a library made anew in this
// run has none, and nothing of it can be lost.
void put_back_directory_as_opened(LibraryState& lib) {
  if (lib.bytes_as_opened == 0) return;
  write_at_start(lib.library_handle, lib.directory_as_opened.bytes(),
                 lib.bytes_as_opened);
}

// Opens the library's name, made empty when it is missing, under an
// exclusive lock, while the name still stands for the file locked. A file
// of at least one entry is another run's library (or not a library at
// all): it is left as it is and kNoHandle comes back with `present` set.
platform::Handle claim_missing_library(const std::string& name, bool& present) {
  auto& ops = file_ops();
  present = false;
  for (int attempt = 0;; ++attempt) {
    platform::Handle h = ops.open(name, platform::OpenMode::kReadWriteCreate);
    if (h == platform::kNoHandle) return h;
    platform::FileInfo held, named;
    if (ops.lock(h, platform::LockMode::kExclusive) != 0 || ops.info(h, held) != 0) {
      ops.close(h);
      return platform::kNoHandle;
    }
    bool same = ops.info_by_name(name, named) == 0 &&
                platform::same_file(named, held);
    if (!same && attempt < kClaimTries) {
      ops.close(h);
      continue;
    }
    if (held.size < ENTRY_SIZE) return h;  // the directory covers its bytes
    ops.close(h);
    present = true;
    return platform::kNoHandle;
  }
}

bool directory_length_usable(const DirectoryEntry& head) {
  return head.length != 0 && head.length <= MAX_DIRECTORY_SECTORS;
}

}  // namespace

int create_directory(int keep_creation, Made made) {
  LibraryState& lib = library();
  lib.entry_count = 0;
  int n;
  do {
    n = read_slot_answer();
  } while (n > kMaxSlots);
  if (n == 0) return -1;
  int entries = (n / 4 + 1) * 4;
  lib.entry_count = int16_t(entries);
  if (made == Made::kKeepIt) {
    bool present = false;
    lib.library_handle = claim_missing_library(lib.library_name, present);
    if (present) return open_library(Access::kReadWrite);
  } else {
    lib.library_handle = file_ops().create(lib.library_name);
  }
  if (lib.library_handle == platform::kNoHandle) return -1;
  lib.bytes_as_opened = 0;  // the file is empty now
  fill_empty_directory(lib, entries);
  DirectoryEntry& head = lib.directory[0];
  head.crc = 0;
  head.crc = directory_crc(lib.directory, entries);
  if (keep_creation == 0) stamp_now(head.created_date, head.created_time);
  close_library();
  return open_library(Access::kReadWrite);
}

namespace {

// Stamps entry 0, gives the directory a fresh CRC and writes it over the
// start of the file; a write that fails part-way puts back the directory
// as it was read.
bool write_back(LibraryState& lib) {
  DirectoryEntry& head = lib.directory[0];
  if (lib.library_handle == platform::kNoHandle || !directory_length_usable(head))
    return false;
  stamp_now(head.changed_date, head.changed_time);
  head.crc = 0;
  head.crc = directory_crc(lib.directory, head.length * ENTRIES_PER_SECTOR);
  bool written = write_at_start(lib.library_handle, lib.directory.bytes(),
                                size_t(head.length) * SECTOR_SIZE);
  if (!written) put_back_directory_as_opened(lib);
  return written;
}

int report_close_error() {
  con_printf("LBR close error: library may be trashed\n");
  platform::note_failure();
  return -1;
}

}  // namespace

int write_directory() {
  return write_back(library()) ? 1 : report_close_error();
}

int close_library() {
  LibraryState& lib = library();
  bool written = write_back(lib);
  bool closed = lib.library_handle != platform::kNoHandle &&
                file_ops().close(lib.library_handle) == 0;
  lib.library_handle = platform::kNoHandle;
  if (written && closed) return 1;
  return report_close_error();
}

}  // namespace lbr
