// Add and update: each named file is appended to the library as a member,
// replacing an active member of the same name; a missing library is made
// first, after the slot prompt.
#include <cstring>

#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/crc.h"
#include "lbr/dates.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit.h"

namespace commands {
namespace {

using lbr::LibraryState;
using platform::con_printf;
using platform::file_ops;
using platform::Handle;

// index and length are 16-bit sector numbers.
constexpr uint64_t kMaxSector = 65535;
constexpr uint64_t kMaxMemberBytes = kMaxSector * lbr::SECTOR_SIZE;

constexpr const char* kCantFind = "Cant find %s\n";
constexpr const char* kIsLibrary = "Cant add %s: it is the library itself\n";
constexpr const char* kTooLong =
    "Cant add %s: a member holds at most 65535 sectors (8388480 bytes)\n";
constexpr const char* kLibraryFull =
    "Cant add %s: the library is too long, a member cannot start past "
    "sector 65535\n";

// One file while it is added.
struct Member {
  const char* name = nullptr;
  Handle input = platform::kNoHandle;
  platform::FileInfo info;
  uint32_t start = 0;  // byte at which the data begins, a sector boundary
  uint32_t total = 0;  // the file's bytes, then the pad bytes
  uint8_t pad = 0;
};

// A write to the library that failed or came up short ends the run; the
// directory on disk stays as it was read.
[[noreturn]] void library_write_failed() {
  LibraryState& lib = lbr::library();
  file_ops().close(lib.library_handle);
  lib.library_handle = platform::kNoHandle;
  con_printf("pemi: Error during file write to %s,\n",
             lib.library_name.c_str());
  con_printf("      disk is full, or no directory space.\n");
  con_printf("      Reorganize library to remove garbage at end.\n");
  platform::note_failure();
  platform::end_run(1);
}

void append(const uint8_t* bytes, size_t count) {
  long n = file_ops().write(lbr::library().library_handle, bytes, count);
  if (n != long(count)) library_write_failed();
}

// Closes the file once it is given up, and gives add_member's 0.
int drop(Member& m) {
  platform::note_failure();
  if (m.input != platform::kNoHandle) file_ops().close(m.input);
  m.input = platform::kNoHandle;
  return 0;
}

// Prints why the file is not added (the format takes its name) and drops it.
int refuse(Member& m, const char* format) {
  con_printf(format, m.name);
  return drop(m);
}

// Opens the file when it is a regular file other than the library itself.
bool open_input(Member& m) {
  auto& ops = file_ops();
  m.input = ops.open(m.name, platform::OpenMode::kRead);
  if (m.input == platform::kNoHandle) return refuse(m, kCantFind);
  if (ops.info(m.input, m.info) != 0 || !m.info.regular)
    return refuse(m, kCantFind);
  platform::FileInfo held;
  if (ops.info(lbr::library().library_handle, held) == 0 &&
      platform::same_file(held, m.info))
    return refuse(m, kIsLibrary);
  return true;
}

uint64_t sectors_for(uint64_t bytes) {
  return (bytes + lbr::SECTOR_SIZE - 1) / lbr::SECTOR_SIZE;
}

// The member's data begins at the first sector boundary at or after the
// library's end; a library whose length is not a whole number of sectors
// gets pad bytes up to it. Nothing is appended when the member cannot fit.
bool place(Member& m) {
  int64_t end = file_ops().seek(lbr::library().library_handle, 0,
                                platform::Whence::kEnd);
  if (end < 0) library_write_failed();
  uint64_t start_sector = sectors_for(uint64_t(end));
  if (start_sector > kMaxSector) return refuse(m, kLibraryFull);
  if (m.info.size > kMaxMemberBytes) return refuse(m, kTooLong);
  size_t gap = size_t(start_sector * lbr::SECTOR_SIZE - uint64_t(end));
  if (gap > 0) {
    uint8_t fill[lbr::SECTOR_SIZE];
    std::memset(fill, lbr::PAD_BYTE, sizeof fill);
    append(fill, gap);
  }
  m.start = uint32_t(start_sector * lbr::SECTOR_SIZE);
  return true;
}

// The file's bytes in WorkBuffer loads, into the library and the CRC. A
// read error, or a file that grows past what a member can hold, ends the
// member; what was appended stays as garbage that no entry describes.
bool copy_data(Member& m) {
  auto& ops = file_ops();
  cli::WorkBuffer& buffer = cli::work_buffer();
  LibraryState& lib = lbr::library();
  lib.running_crc = 0;
  m.total = 0;
  for (;;) {
    long n = ops.read(m.input, buffer.data, buffer.size);
    if (n == 0) return true;
    if (n < 0) {
      con_printf("Cant add %s: read error: %s\n", m.name,
                 platform::reason(ops.error()).c_str());
      return drop(m);
    }
    if (uint64_t(m.total) + uint64_t(n) > kMaxMemberBytes)
      return refuse(m, kTooLong);
    m.total += uint32_t(n);
    lib.running_crc = lbr::crc_block(buffer.data, size_t(n), lib.running_crc);
    append(buffer.data, size_t(n));
  }
}

// Pad bytes to the end of the last sector; they go into the CRC too.
void pad_last_sector(Member& m) {
  cli::WorkBuffer& buffer = cli::work_buffer();
  LibraryState& lib = lbr::library();
  std::memset(buffer.data, lbr::PAD_BYTE, lbr::SECTOR_SIZE);
  m.pad = uint8_t((lbr::SECTOR_SIZE - m.total % lbr::SECTOR_SIZE) %
                  lbr::SECTOR_SIZE);
  m.total += m.pad;
  if (m.pad > 0) append(buffer.data, m.pad);
  lib.running_crc = lbr::crc_block(buffer.data, m.pad, lib.running_crc);
  lib.running_crc = lbr::crc_finish(lib.running_crc);
}

// The input file's DOS date and time; a failure ends the run without
// writing the directory back.
platform::DosStamp input_stamp(const Member& m) {
  platform::DosStamp stamp;
  if (platform::file_stamp(m.input, 0, stamp) != 1) {
    con_printf("%s: Error getting filestamp.\n", cli::settings().program_name);
    platform::note_failure();
    platform::end_run(1);
  }
  return stamp;
}

void fill_entry(lbr::DirectoryEntry& e, const Member& m,
                const platform::DosStamp& stamp) {
  uint8_t field[lbr::DIRECTORY_NAME_BYTES];
  lbr::to_directory_name(lbr::typed_member_name(m.name), field);
  std::memcpy(e.name, field, lbr::NAME_BYTES);
  e.index = uint16_t(m.start / lbr::SECTOR_SIZE);
  e.length = uint16_t(m.total / lbr::SECTOR_SIZE);
  e.crc = lbr::library().running_crc;
  e.status = lbr::STATUS_ACTIVE;
  lbr::DateRecord date;
  lbr::unpack_dos_date(stamp.date, date);
  e.created_date = lbr::day_number_from_date(date);
  e.changed_date = 0;
  e.created_time = stamp.time;
  e.changed_time = 0;
  e.pad_count = m.pad;
  std::memset(e.filler, 0, lbr::FILLER_BYTES);
}

// The library open and its directory read, made first when it is missing.
bool library_ready() {
  int opened = lbr::open_library(lbr::Access::kReadWrite);
  if (opened == lbr::OPENED) return true;
  if (opened != lbr::MISSING) return false;  // its message is printed
  // Another run may make the library while the slot answer is awaited;
  // its library is then used, never emptied.
  if (lbr::create_directory(0, lbr::Made::kKeepIt) == lbr::OPENED) return true;
  con_printf("Error: cant create new directory\n");
  platform::note_failure();
  return false;
}

}  // namespace

// 1 when the file became a member; 0, its reason printed, when the caller
// stops.
int add_member(const char* name) {
  int slot = lbr::find_free_slot();
  if (slot == -1) {
    con_printf("No room in directory\n");
    platform::note_failure();
    return 0;
  }
  Member m;
  m.name = name;
  if (!open_input(m) || !place(m) || !copy_data(m)) return 0;
  pad_last_sector(m);
  platform::DosStamp stamp = input_stamp(m);
  fill_entry(lbr::library().directory[slot], m, stamp);
  file_ops().close(m.input);
  return 1;
}

void add_or_update() {
  if (!library_ready()) return;
  LibraryState& lib = lbr::library();
  const cli::NameList& names = cli::name_list();
  for (int i = 0; i < names.count(); ++i) {
    const char* name = names.name(i);
    int old = lbr::find_entry(name);
    if (old != -1)
      con_printf("Updating existing file %s\n", name);
    else
      con_printf("Adding new file %s\n", name);
    lbr::delete_entry(name);
    if (add_member(name) == 1) continue;
    // A failed update leaves the old member in place.
    if (old != -1) lib.directory[old].status = lbr::STATUS_ACTIVE;
    break;
  }
  lbr::close_library();
}

}  // namespace commands
