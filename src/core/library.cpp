/*
 * Opens a library file under a lock, then reads and checks its directory. open_library resets the
 * state and takes the lock; read_directory reads entry 0, learns from it how long the directory
 * is, and reads the rest. A failed check closes the file, while a CRC mismatch is only recorded
 * and the library still opens.
 */
#include "core/library.h"

#include <cerrno>
#include <cstring>

#include "core/crc.h"

namespace core {
namespace {

bool is_directory_entry(const DirectoryEntry& e) {
  static const uint8_t kBlanks[kNameBytes] = {' ', ' ', ' ', ' ', ' ', ' ',
                                              ' ', ' ', ' ', ' ', ' '};
  return e.status == kStatusActive &&
         std::memcmp(e.name, kBlanks, kNameBytes) == 0 && e.index == 0 &&
         e.length != 0;
}

OpenResult refuse(Library& lib, OpenStatus status) {
  lib.file.close();
  return OpenResult{status, 0};
}

// Reads and checks the directory of the file just opened. An empty file
// holds nothing to lose and counts as missing; any other file shorter than
// one entry is no library.
OpenResult read_directory(Library& lib) {
  size_t got = 0;
  DirectoryEntry& head = lib.directory[0];
  if (platform::Error e =
          platform::read_fully(lib.files, lib.handle(), &head, kEntrySize, got)) {
    lib.file.close();
    return OpenResult{OpenStatus::kCannotOpen, e};
  }
  if (got == 0) return refuse(lib, OpenStatus::kMissing);
  if (got != kEntrySize) return refuse(lib, OpenStatus::kNotALibrary);
  // Checked before more is read, so the second read stays inside the 256 entries: 64 sectors give
  // 256 and pass, 65 give 260.
  uint32_t entries = uint32_t(head.length) * kEntriesPerSector;
  if (entries > uint32_t(kMaxEntries))
    return refuse(lib, OpenStatus::kDirectoryTooLong);
  if (!is_directory_entry(head)) return refuse(lib, OpenStatus::kNotALibrary);
  lib.entry_count = int16_t(entries);
  // A length of 0 was turned away by is_directory_entry, so entries is at least 4 and the
  // subtraction cannot wrap.
  size_t rest = (entries - 1) * kEntrySize;
  if (platform::read_fully(lib.files, lib.handle(), &lib.directory[1], rest,
                           got) != 0 ||
      got != rest)
    return refuse(lib, OpenStatus::kDirectoryCutShort);
  lib.directory_crc_present = head.crc != 0;
  lib.directory_crc_mismatch =
      lib.directory_crc_present &&
      directory_crc(lib.directory, lib.entry_count) != head.crc;
  // directory_crc has put the stored CRC back by now, so the copy holds the bytes as read.
  lib.directory_as_opened = lib.directory;
  lib.bytes_as_opened = uint32_t(lib.entry_count) * kEntrySize;
  return OpenResult{OpenStatus::kOpened, 0};
}

}  // namespace

// The CRC field lies inside the bytes it covers, so it is zeroed for the sum and restored after;
// the directory therefore cannot be const.
uint16_t directory_crc(Directory& directory, int entries) {
  uint16_t saved = directory[0].crc;
  directory[0].crc = 0;
  uint16_t crc = crc_of(directory.bytes(), size_t(entries) * kEntrySize);
  directory[0].crc = saved;
  return crc;
}

OpenResult open_library(Library& lib, const std::string& name, Access access) {
  lib.name = name;
  lib.entry_count = 0;
  lib.directory_crc_present = false;
  lib.directory_crc_mismatch = false;
  lib.bytes_as_opened = 0;
  auto mode = access == Access::kReadWrite ? platform::OpenMode::kReadWrite
                                           : platform::OpenMode::kRead;
  auto lock = access == Access::kReadOnly ? platform::LockMode::kShared
                                          : platform::LockMode::kExclusive;
  platform::Error e = platform::open_locked(lib.files, name, mode, lock, lib.file);
  // ENOTDIR means a part of the path is no directory, so no such file can exist.
  if (e == ENOENT || e == ENOTDIR) return OpenResult{OpenStatus::kMissing, e};
  if (e != 0) return OpenResult{OpenStatus::kCannotOpen, e};
  return read_directory(lib);
}

EntryCounts count_entries(const Library& lib) {
  EntryCounts counts;
  for (int i = 0; i < lib.entry_count; ++i) {
    const DirectoryEntry& e = lib.directory[i];
    if (e.status == kStatusActive) {
      // The size leaves out pad bytes: 2 sectors with a pad of 6 add 250. Entry 0 adds its own
      // bytes but is no member.
      counts.bytes += member_size(e);
      if (i != 0) ++counts.members;
    } else if (e.status == kStatusDeleted) {
      ++counts.deleted;
    } else if (e.status == kStatusEmpty) {
      ++counts.empty;
    }
  }
  return counts;
}

}  // namespace core
