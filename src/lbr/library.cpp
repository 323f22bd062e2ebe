/*
 * Keeps the one library of the run in a single shared state and loads its directory into it.
 * Opening goes in a fixed order: lock the file, read entry 0, take the directory's size from it,
 * check it, then read the other entries and compare the CRC. A copy of what was read is kept last,
 * for a later failed write to fall back on.
 */
#include "lbr/library.h"

#include <cerrno>
#include <cstring>

#include "lbr/crc.h"
#include "lbr/dates.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit.h"

namespace lbr {
namespace {

using platform::con_printf;
using platform::file_ops;

LibraryState g_library;

constexpr int kReopenTries = 20;

void report(const char* format, const std::string& name) {
  con_printf(format, name.c_str());
  platform::note_failure();
}

// Opens the library and takes its lock; reopens when the name came to
// stand for another file while the lock was awaited (a reorganize replaced
// it). Returns the handle, or kNoHandle with the system's reason in errno.
platform::Handle open_locked(const std::string& name, Access access) {
  auto& ops = file_ops();
  auto mode = access == Access::kReadWrite ? platform::OpenMode::kReadWrite
                                           : platform::OpenMode::kRead;
  auto lock = access == Access::kReadOnly ? platform::LockMode::kShared
                                          : platform::LockMode::kExclusive;
  for (int attempt = 0;; ++attempt) {
    platform::Handle h = ops.open(name, mode);
    if (h == platform::kNoHandle) {
      errno = ops.error();
      return h;
    }
    if (ops.lock(h, lock) != 0) {
      errno = ops.error();
      ops.close(h);
      return platform::kNoHandle;
    }
    platform::FileInfo held, named;
    // Attempts 0 to 19 compare the name with the locked file; attempt 20 returns its handle
    // without that check, so a name that keeps changing cannot hold the loop forever.
    if (ops.info(h, held) != 0 || attempt >= kReopenTries) return h;
    if (ops.info_by_name(name, named) == 0 && platform::same_file(named, held))
      return h;
    ops.close(h);
  }
}

bool is_directory_entry(const DirectoryEntry& e) {
  static const uint8_t kBlanks[NAME_BYTES] = {' ', ' ', ' ', ' ', ' ', ' ',
                                              ' ', ' ', ' ', ' ', ' '};
  return e.status == STATUS_ACTIVE &&
         std::memcmp(e.name, kBlanks, NAME_BYTES) == 0 && e.index == 0 &&
         e.length != 0;
}

}  // namespace

LibraryState& library() { return g_library; }

// The handle is forgotten, not closed, so close the library first. directory_as_opened keeps its
// old content, but bytes_as_opened at 0 means that nothing of it is put back.
void reset_library() {
  g_library.library_name.clear();
  g_library.library_handle = platform::kNoHandle;
  std::memset(&g_library.directory, 0, sizeof g_library.directory);
  g_library.entry_count = 0;
  g_library.directory_crc_present = 0;
  g_library.running_crc = 0;
  g_library.bytes_as_opened = 0;
}

uint16_t directory_crc(Directory& directory, int entries) {
  uint16_t saved = directory[0].crc;
  // The crc field lies inside the bytes being summed, so it counts as 0 and is restored
  // afterwards; the caller's directory ends up unchanged.
  directory[0].crc = 0;
  uint16_t crc = crc_of(directory.bytes(), size_t(entries) * ENTRY_SIZE);
  directory[0].crc = saved;
  return crc;
}

int open_library(Access access) {
  LibraryState& lib = g_library;
  auto& ops = file_ops();
  lib.library_handle = open_locked(lib.library_name, access);
  if (lib.library_handle == platform::kNoHandle) {
    int why = errno;
    if (why == ENOENT || why == ENOTDIR) return MISSING;
    con_printf("Error: cannot open %s: %s\n", lib.library_name.c_str(),
               platform::reason(why).c_str());
    platform::note_failure();
    return NOT_A_LIBRARY;
  }
  DirectoryEntry& head = lib.directory[0];
  if (ops.read(lib.library_handle, &head, ENTRY_SIZE) != long(ENTRY_SIZE)) {
    // Closing also gives up the lock, which create_directory needs when it goes on to claim this
    // same short file.
    ops.close(lib.library_handle);
    lib.library_handle = platform::kNoHandle;
    return MISSING;
  }
  // Worked out in 32 bits and checked against MAX_ENTRIES before it is narrowed to int16_t or used
  // as a read size.
  uint32_t entries = uint32_t(head.length) * ENTRIES_PER_SECTOR;
  if (entries > uint32_t(MAX_ENTRIES)) {
    report("Directory error: %s is bad or not an LBR file\n", lib.library_name);
    return NOT_A_LIBRARY;
  }
  // This turns away a length of 0 too, so entries - 1 below cannot wrap round.
  if (!is_directory_entry(head)) {
    report("%s is not a Library.\n", lib.library_name);
    return NOT_A_LIBRARY;
  }
  lib.entry_count = int16_t(entries);
  size_t rest = (entries - 1) * ENTRY_SIZE;
  if (ops.read(lib.library_handle, &lib.directory[1], rest) != long(rest)) {
    report("Directory error: is %s an LBR file?\n", lib.library_name);
    return NOT_A_LIBRARY;
  }
  // A stored CRC of 0 means none was recorded, and the check is skipped. A mismatch only warns and
  // notes a failure; the library still opens.
  lib.directory_crc_present = head.crc != 0 ? 1 : 0;
  if (lib.directory_crc_present &&
      directory_crc(lib.directory, lib.entry_count) != head.crc) {
    con_printf("Warning: Directory CRC error.\a\n");
    con_printf("Directory seems to have %d entries.\n", lib.entry_count);
    platform::note_failure();
  }
  lib.directory_as_opened = lib.directory;
  lib.bytes_as_opened = uint32_t(lib.entry_count) * ENTRY_SIZE;
  return OPENED;
}

}  // namespace lbr
