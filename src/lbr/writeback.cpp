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

void stamp_now(uint16_t& date_field, uint16_t& time_field) {
  DateRecord date;
  TimeRecord time;
  platform::get_system_date(date);
  platform::get_system_time(time);
  date_field = day_number_from_date(date);
  time_field = time_word_from_time(time);
}

// The slot answer: the digits at the start of one console line; 0 for no
// digit, an empty line or the end of input. Values above 255 stay above.
int read_slot_answer() {
  constexpr int kMaxReply = 79;
  char reply[kMaxReply + 1];
  con_printf("Number of slots (3 - 255, 0 to abort): ");
  if (platform::con_read_line(reply, kMaxReply) < 0) return -1;
  int n = 0;
  for (const char* p = reply; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 1000) n = 1000;
  }
  return n;
}

}  // namespace

int create_directory(int keep_creation) {
  LibraryState& lib = library();
  lib.entry_count = 0;
  int n;
  do {
    n = read_slot_answer();
  } while (n > 255);
  if (n <= 0) return -1;
  int entries = (n / 4 + 1) * 4;
  lib.entry_count = int16_t(entries);
  lib.library_handle = file_ops().create(lib.library_name);
  if (lib.library_handle == platform::kNoHandle) return -1;
  DirectoryEntry& head = lib.directory[0];
  uint8_t field[DIRECTORY_NAME_BYTES];
  to_directory_name("        .   ", field);
  std::memcpy(head.name, field, NAME_BYTES);
  head.index = 0;
  head.length = uint16_t(entries * ENTRY_SIZE / SECTOR_SIZE);
  head.status = STATUS_ACTIVE;
  for (int i = 1; i < entries; ++i) {
    DirectoryEntry& e = lib.directory[i];
    std::memset(e.name, 0, NAME_BYTES);
    e.length = 0;
    e.index = 0;
    e.status = STATUS_EMPTY;
  }
  head.crc = directory_crc(lib.directory, entries);
  if (keep_creation == 0) stamp_now(head.created_date, head.created_time);
  close_library();
  return open_library(Access::kReadWrite);
}

int close_library() {
  LibraryState& lib = library();
  auto& ops = file_ops();
  DirectoryEntry& head = lib.directory[0];
  long bytes = long(head.length) * long(SECTOR_SIZE);
  stamp_now(head.changed_date, head.changed_time);
  head.crc = directory_crc(lib.directory, head.length * ENTRIES_PER_SECTOR);
  bool written = ops.seek(lib.library_handle, 0, platform::Whence::kStart) == 0 &&
                 ops.write(lib.library_handle, lib.directory.bytes(),
                           size_t(bytes)) == bytes;
  if (!written) {
    con_printf("LBR close error: library may be trashed\n");
    platform::note_failure();
  }
  bool closed = ops.close(lib.library_handle) == 0;
  lib.library_handle = platform::kNoHandle;
  return written && closed ? 1 : -1;
}

}  // namespace lbr
