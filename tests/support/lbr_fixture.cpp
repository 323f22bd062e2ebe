/*
 * Builds library files in memory and reads them back, so that tests can compare bytes with known
 * content. build_library() lays out a directory of 32-byte entries followed by the members' data
 * in 128-byte sectors, and read_library() takes the same layout apart and checks its CRCs. Both go
 * through the same entry layout, held in entry_bytes() and parse_entry(), so a change to one needs
 * the same change in the other.
 */
#include "support/lbr_fixture.h"

#include <stdexcept>

namespace testing_support {
namespace {

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

uint16_t get16(const std::string& s, size_t at) {
  // Without the casts a byte of 0x80 or more could be negative as a char and spoil the other half
  // of the value.
  return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8));
}

}  // namespace

uint16_t xmodem_crc(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    // Each byte enters at the top. For the single byte 0x01 the value starts as 0x0100, seven
    // shifts make it 0x8000, and the eighth shifts that bit out and leaves 0x1021.
    crc ^= uint16_t(c << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

std::string entry_bytes(const FixtureEntry& e) {
  std::string s(32, '\0');
  s[0] = char(e.status);
  std::string name = e.name;
  // Cuts as well as pads: a name of another length would make the replace below shift every later
  // field.
  name.resize(11, ' ');
  s.replace(1, 11, name);
  put16(s, 12, e.index);
  put16(s, 14, e.length);
  put16(s, 16, e.crc);
  put16(s, 18, e.created_date);
  put16(s, 20, e.changed_date);
  put16(s, 22, e.created_time);
  put16(s, 24, e.changed_time);
  s[26] = char(e.pad_count);
  std::string filler = e.filler;
  filler.resize(5, '\0');
  s.replace(27, 5, filler);
  return s;
}

// The caller makes sure that 32 bytes are there from at on.
FixtureEntry parse_entry(const std::string& b, size_t at) {
  FixtureEntry e;
  e.status = uint8_t(b[at]);
  e.name = b.substr(at + 1, 11);
  e.index = get16(b, at + 12);
  e.length = get16(b, at + 14);
  e.crc = get16(b, at + 16);
  e.created_date = get16(b, at + 18);
  e.changed_date = get16(b, at + 20);
  e.created_time = get16(b, at + 22);
  e.changed_time = get16(b, at + 24);
  e.pad_count = uint8_t(b[at + 26]);
  e.filler = b.substr(at + 27, 5);
  return e;
}

// Longer parts are cut, and letters keep their case: "LONGNAME1.TEXT" becomes "LONGNAMETEX".
std::string dir_form(const std::string& display) {
  size_t dot = display.find('.');
  std::string name = display.substr(0, dot);
  std::string type = dot == std::string::npos ? "" : display.substr(dot + 1);
  name.resize(8, ' ');
  type.resize(3, ' ');
  return name + type;
}

void fix_directory_crc(std::string& lib) {
  if (lib.size() < 32) return;  // no entry 0 to hold a CRC
  size_t bytes = size_t(get16(lib, 14)) * 128;
  // A copy, clipped when the file is shorter than its directory claims; the CRC is taken with its
  // own field set to zero, and only the result goes into lib.
  std::string dir = lib.substr(0, bytes);
  if (dir.size() >= 32) put16(dir, 16, 0);  // a length of 0: no directory
  put16(lib, 16, xmodem_crc(dir));
}

std::string build_library(const FixtureLibrary& layout) {
  // Four entries to a sector, entry 0 among them, so a one-sector directory has room for three
  // members.
  size_t entries = size_t(layout.directory_sectors) * 4;
  FixtureEntry head;
  head.name = std::string(11, ' ');
  head.length = uint16_t(layout.directory_sectors);
  head.created_date = layout.created_date;
  head.created_time = layout.created_time;
  head.changed_date = layout.changed_date;
  head.changed_time = layout.changed_time;
  std::string dir = entry_bytes(head);
  std::string data;
  uint16_t sector = uint16_t(layout.directory_sectors);
  for (const FixtureMember& m : layout.members) {
    FixtureEntry e;
    e.name = m.name;
    e.index = sector;
    // 130 bytes need 126 more; the outer remainder turns 128 into 0, so full sectors and empty
    // members get no padding.
    size_t pad = (128 - m.data.size() % 128) % 128;
    std::string stored = m.data + std::string(pad, '\x1A');
    e.length = uint16_t(stored.size() / 128);
    e.pad_count = uint8_t(pad);
    // Taken over the padding too, which is also how read_library() checks it.
    e.crc = xmodem_crc(stored);
    e.created_date = m.created_date;
    e.created_time = m.created_time;
    e.changed_date = m.changed_date;
    e.changed_time = m.changed_time;
    dir += entry_bytes(e);
    data += stored;
    sector = uint16_t(sector + e.length);
  }
  FixtureEntry empty;
  empty.status = 0xFF;
  empty.name = std::string(11, '\0');
  // More members than the directory holds would spill entries into the
  // first member's sectors: a library no one meant to make.
  if (dir.size() > entries * 32)
    throw std::logic_error("build_library: " + std::to_string(layout.members.size()) +
                           " members do not fit a directory of " +
                           std::to_string(layout.directory_sectors) + " sectors");
  while (dir.size() < entries * 32) dir += entry_bytes(empty);
  std::string lib = dir + data;
  if (layout.with_directory_crc) fix_directory_crc(lib);
  return lib;
}

ReadLibrary read_library(const std::string& b) {
  ReadLibrary r;
  if (b.size() < 32) return r;
  r.head = parse_entry(b, 0);
  size_t entries = size_t(r.head.length) * 4;
  // At most 256 entries, or 64 sectors, are accepted. On refusal valid stays false, though head
  // already holds what was parsed.
  if (r.head.status != 0 || r.head.name != std::string(11, ' ') ||
      r.head.index != 0 || r.head.length == 0 || entries > 256 ||
      b.size() < entries * 32)
    return r;
  r.valid = true;
  std::string dir = b.substr(0, entries * 32);
  put16(dir, 16, 0);
  r.directory_crc_ok = xmodem_crc(dir) == r.head.crc;
  for (size_t i = 0; i < entries; ++i) {
    r.entries.push_back(parse_entry(b, i * 32));
    const FixtureEntry& e = r.entries.back();
    if (i == 0 || e.status != 0) continue;
    ReadMember m;
    m.entry = e;
    m.slot = int(i);
    size_t start = size_t(e.index) * 128, count = size_t(e.length) * 128;
    // substr throws for a start past the end, hence the check; bytes the file lacks are then
    // filled in as 0x1A.
    m.stored = start < b.size() ? b.substr(start, count) : std::string();
    m.stored.resize(count, '\x1A');
    size_t pad = e.pad_count > 127 ? 0 : e.pad_count;
    // A length of 0 with a pad count above 0 would wrap the unsigned subtraction, so it gives
    // empty data instead.
    m.data = m.stored.substr(0, count > pad ? count - pad : 0);
    m.crc_ok = xmodem_crc(m.stored) == e.crc;
    r.active.push_back(m);
  }
  return r;
}

}  // namespace testing_support
