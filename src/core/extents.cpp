/*
 * Finds which active members of a library lie on the same sectors, by testing them in pairs, and
 * how many bytes follow the last sector the directory describes.
 */
#include "core/extents.h"

#include <algorithm>

namespace core {

std::vector<SharedSectors> shared_sectors(const Library& lib) {
  std::vector<SharedSectors> shared(size_t(std::max<int>(lib.entry_count, 0)));
  std::vector<int> slots;  // the members that have sectors
  for (int slot : member_slots(lib))
    if (lib.directory[slot].length > 0) slots.push_back(slot);
  const uint32_t directory_end = lib.directory[0].length;
  for (size_t i = 0; i < slots.size(); ++i) {
    const DirectoryEntry& a = lib.directory[slots[i]];
    uint32_t a_end = uint32_t(a.index) + a.length;
    // The directory starts at sector 0, so a member's first sector alone decides this.
    shared[size_t(slots[i])].directory = a.index < directory_end;
    for (size_t j = i + 1; j < slots.size(); ++j) {
      // Ends are exclusive and 32 bits wide: sectors 1 to 2 and sector 3 do not meet, and 65535 +
      // 1 stays 65536.
      const DirectoryEntry& b = lib.directory[slots[j]];
      if (a.index < uint32_t(b.index) + b.length && b.index < a_end) {
        shared[size_t(slots[i])].members.push_back(slots[j]);
        shared[size_t(slots[j])].members.push_back(slots[i]);
      }
    }
  }
  for (SharedSectors& s : shared) std::sort(s.members.begin(), s.members.end());
  return shared;
}

uint64_t bytes_after_members(const Library& lib, uint64_t file_size) {
  uint64_t end = uint64_t(lib.directory[0].length) * kSectorSize;
  for (int i = 1; i < lib.entry_count; ++i) {
    const DirectoryEntry& e = lib.directory[i];
    if (e.status != kStatusActive && e.status != kStatusDeleted) continue;
    end = std::max<uint64_t>(end, uint64_t(member_start(e)) + stored_bytes(e));
  }
  // Compared first, since the unsigned difference would wrap when a member runs past the file.
  return file_size > end ? file_size - end : 0;
}

}  // namespace core
