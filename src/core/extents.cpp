#include "core/extents.h"

#include <algorithm>

namespace lbr {

std::vector<SharedSectors> shared_sectors(const Library& lib) {
  std::vector<SharedSectors> shared(size_t(std::max<int>(lib.entry_count, 0)));
  const uint32_t directory_end = lib.directory[0].length;
  for (int i = 1; i < lib.entry_count; ++i) {
    const DirectoryEntry& a = lib.directory[i];
    if (a.status != STATUS_ACTIVE || a.length == 0) continue;
    uint32_t a_end = uint32_t(a.index) + a.length;
    shared[size_t(i)].directory = a.index < directory_end;
    for (int j = i + 1; j < lib.entry_count; ++j) {
      const DirectoryEntry& b = lib.directory[j];
      if (b.status != STATUS_ACTIVE || b.length == 0) continue;
      uint32_t b_end = uint32_t(b.index) + b.length;
      if (a.index < b_end && b.index < a_end) {
        shared[size_t(i)].members.push_back(j);
        shared[size_t(j)].members.push_back(i);
      }
    }
  }
  for (SharedSectors& s : shared) std::sort(s.members.begin(), s.members.end());
  return shared;
}

uint64_t bytes_after_members(const Library& lib, uint64_t file_size) {
  uint64_t end = uint64_t(lib.directory[0].length) * SECTOR_SIZE;
  for (int i = 1; i < lib.entry_count; ++i) {
    const DirectoryEntry& e = lib.directory[i];
    if (e.status != STATUS_ACTIVE && e.status != STATUS_DELETED) continue;
    end = std::max<uint64_t>(end, uint64_t(member_start(e)) + stored_bytes(e));
  }
  return file_size > end ? file_size - end : 0;
}

}  // namespace lbr
