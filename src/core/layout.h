// The LBR file layout: 128-byte sectors, a directory of 32-byte entries at
// the start of the file, 16-bit numbers stored low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

constexpr uint32_t kSectorSize = 128;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kEntriesPerSector = kSectorSize / kEntrySize;
constexpr int kMaxEntries = 256;
constexpr uint32_t kMaxDirectorySectors = kMaxEntries / kEntriesPerSector;
constexpr int kNameBytes = 11;
constexpr int kFillerBytes = 5;

constexpr uint8_t kStatusActive = 0x00;
constexpr uint8_t kStatusDeleted = 0xFE;
constexpr uint8_t kStatusEmpty = 0xFF;
constexpr uint8_t kPadByte = 0x1A;
// A pad count above this is not one: tools that never set the byte left
// other values there. Such an entry has no pad.
constexpr uint8_t kMaxPadCount = 127;

// The records are read and written as the bytes of the file, so the 16-bit
// fields must be little-endian in memory too.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "directory entries are kept in the file's byte order");

struct DirectoryEntry {
  uint8_t status;
  uint8_t name[kNameBytes];  // 8 name and 3 type characters, blank-padded
  uint16_t index;            // first sector of the data
  uint16_t length;           // sectors
  uint16_t crc;              // CRC-16 of the stored sectors; 0: none
  uint16_t created_date;     // day numbers; 0: none
  uint16_t changed_date;
  uint16_t created_time;     // DOS packed time words
  uint16_t changed_time;
  uint8_t pad_count;         // bytes of the last sector not in the member
  uint8_t filler[kFillerBytes];
};

static_assert(sizeof(DirectoryEntry) == kEntrySize, "an entry is 32 bytes");
static_assert(offsetof(DirectoryEntry, index) == 12, "layout");
static_assert(offsetof(DirectoryEntry, length) == 14, "layout");
static_assert(offsetof(DirectoryEntry, crc) == 16, "layout");
static_assert(offsetof(DirectoryEntry, created_date) == 18, "layout");
static_assert(offsetof(DirectoryEntry, changed_date) == 20, "layout");
static_assert(offsetof(DirectoryEntry, created_time) == 22, "layout");
static_assert(offsetof(DirectoryEntry, changed_time) == 24, "layout");
static_assert(offsetof(DirectoryEntry, pad_count) == 26, "layout");
static_assert(offsetof(DirectoryEntry, filler) == 27, "layout");

struct Directory {
  DirectoryEntry entries[kMaxEntries];
  DirectoryEntry& operator[](int i) { return entries[i]; }
  const DirectoryEntry& operator[](int i) const { return entries[i]; }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(entries); }
  const uint8_t* bytes() const {
    return reinterpret_cast<const uint8_t*>(entries);
  }
};
static_assert(sizeof(Directory) == kMaxEntries * kEntrySize, "no padding");

// Stored bytes of an entry, pad bytes included.
inline uint32_t stored_bytes(const DirectoryEntry& e) {
  return uint32_t(e.length) * kSectorSize;
}

// The pad count in force: none when the byte holds no valid count.
inline uint32_t effective_pad(const DirectoryEntry& e) {
  return e.pad_count > kMaxPadCount ? 0 : e.pad_count;
}

// A member's size in bytes; never below 0.
inline uint32_t member_size(const DirectoryEntry& e) {
  uint32_t stored = stored_bytes(e);
  uint32_t pad = effective_pad(e);
  return stored > pad ? stored - pad : 0;
}

inline uint32_t member_start(const DirectoryEntry& e) {
  return uint32_t(e.index) * kSectorSize;
}

// True when every stored sector of the entry lies in a file of that size.
inline bool sectors_in_file(const DirectoryEntry& e, uint64_t file_size) {
  return uint64_t(member_start(e)) + stored_bytes(e) <= file_size;
}

}  // namespace core
