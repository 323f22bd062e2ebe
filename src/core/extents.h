// Where a library's members lie in its file: the members whose sectors
// are shared (with each other or with the directory), and the bytes past
// everything the directory describes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/library.h"

namespace core {

// What an active member shares its sectors with.
struct SharedSectors {
  bool directory = false;    // one of its sectors is a directory sector
  std::vector<int> members;  // slots of the other active members, ascending
  bool any() const { return directory || !members.empty(); }
  // It shares a sector with the directory or with a member whose slot
  // comes before its own.
  bool with_earlier(int slot) const {
    return directory || (!members.empty() && members.front() < slot);
  }
};

// One per entry, by slot: for each active member, what its sectors share.
// Entry 0, entries that are not active and members of no sectors share
// nothing.
std::vector<SharedSectors> shared_sectors(const Library& lib);

// The bytes of a file of that size past the directory and the sectors of
// every active and deleted member: what a run that stopped before writing
// its directory leaves. 0 when the members reach the end or beyond.
uint64_t bytes_after_members(const Library& lib, uint64_t file_size);

}  // namespace core
