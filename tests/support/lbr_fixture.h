// Libraries built byte by byte, and read back, by code written apart from
// the program's own, so that tests do not check the program against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// CRC-16/XMODEM, bit by bit: polynomial 0x1021, initial value 0.
uint16_t xmodem_crc(const std::string& bytes);

struct FixtureEntry {
  uint8_t status = 0x00;
  std::string name;  // 11 bytes in directory form; shorter is blank-padded
  uint16_t index = 0;
  uint16_t length = 0;
  uint16_t crc = 0;
  uint16_t created_date = 0;
  uint16_t changed_date = 0;
  uint16_t created_time = 0;
  uint16_t changed_time = 0;
  uint8_t pad_count = 0;
  std::string filler = std::string(5, '\0');
};

// The 32 bytes of one entry.
std::string entry_bytes(const FixtureEntry& e);
FixtureEntry parse_entry(const std::string& bytes, size_t offset);

struct FixtureMember {
  std::string name;  // directory form, e.g. "FOO     C  "
  std::string data;  // the member's bytes, before padding
  uint16_t created_date = 0;
  uint16_t created_time = 0;
  uint16_t changed_date = 0;
  uint16_t changed_time = 0;
};

// "FOO.C" in the 11-byte directory form (simple names only).
std::string dir_form(const std::string& display);

// A library with the given directory sectors and members packed behind it
// in order, each padded with 0x1A and given its true CRC; the directory gets
// its true CRC when with_directory_crc is set. Entry 0's dates as given.
struct FixtureLibrary {
  int directory_sectors = 1;
  std::vector<FixtureMember> members;
  bool with_directory_crc = true;
  uint16_t created_date = 0, created_time = 0;
  uint16_t changed_date = 0, changed_time = 0;
};
std::string build_library(const FixtureLibrary& layout);

// Sets entry 0's crc to the true CRC of the directory in these bytes.
void fix_directory_crc(std::string& library);

// What an independent reader sees in a library file.
struct ReadMember {
  FixtureEntry entry;
  int slot = 0;
  std::string stored;  // length * 128 bytes from index (0x1A past the end)
  std::string data;    // stored less the pad count (a count above 127: none)
  bool crc_ok = false;
};
struct ReadLibrary {
  bool valid = false;
  FixtureEntry head;
  std::vector<FixtureEntry> entries;  // all, entry 0 first
  std::vector<ReadMember> active;     // status 0x00, entry 1 on
  bool directory_crc_ok = false;
};
ReadLibrary read_library(const std::string& bytes);

}  // namespace testing_support
