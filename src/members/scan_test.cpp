// The search of damaged files: entries taken by their CRC wherever they
// lie and however long their members, compressed members taken where a
// library member can start and told apart past it, and the bound on
// decoding data that does not decode whole. Files are made here byte by
// byte; CRCs come from the fixture's own CRC, squeezed members from the
// tests' own squeezer.
#include "members/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "members/scan_crc.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

constexpr size_t kSector = 128;

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return s;
}

// An entry of a live member over sectors index to index + length - 1 of
// the file, with the CRC those sectors give (or another).
std::string entry_over(const std::string& file, const std::string& name, uint16_t index,
                       uint16_t length, int crc_change = 0) {
  FixtureEntry e;
  e.name = dir_form(name);
  e.index = index;
  e.length = length;
  e.crc = uint16_t(xmodem_crc(file.substr(index * kSector, length * kSector)) + crc_change);
  return entry_bytes(e);
}

// Four entries of one sector: the given ones, then unused ones.
void put_sector_of_entries(std::string& file, size_t sector, const std::vector<std::string>& entries) {
  std::string s;
  for (const std::string& e : entries) s += e;
  FixtureEntry unused;
  unused.status = 0xFF;
  while (s.size() < kSector) s += entry_bytes(unused);
  file.replace(sector * kSector, kSector, s);
}

members::Scanned scan_of(const std::string& file) {
  bytes::MemoryRandomSource medium(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  return members::scan(medium);
}

TEST(SectorRunCrc, GivesEveryRunTheCrcOfItsBytes) {
  const size_t sectors = 3000;
  std::string file = random_bytes(sectors * kSector + 77, 7);
  bytes::MemoryRandomSource medium(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  members::SectorRunCrc runs;
  ASSERT_TRUE(runs.load(medium, 100000));
  ASSERT_EQ(runs.sectors(), sectors);  // the part sector is no whole sector
  std::mt19937 gen(11);
  for (int i = 0; i < 300; ++i) {
    uint64_t first = gen() % sectors;
    uint64_t count = 1 + gen() % (sectors - first);
    ASSERT_EQ(runs.crc(first, count), xmodem_crc(file.substr(first * kSector, count * kSector)))
        << "sectors " << first << " to " << first + count - 1;
  }
  EXPECT_EQ(runs.crc(0, sectors), xmodem_crc(file.substr(0, sectors * kSector)));
}

TEST(SectorRunCrc, LoadsNoMoreThanItsLimit) {
  std::string file = random_bytes(50 * kSector, 3);
  bytes::MemoryRandomSource medium(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  members::SectorRunCrc runs;
  ASSERT_TRUE(runs.load(medium, 20));
  EXPECT_EQ(runs.sectors(), 20u);
  EXPECT_EQ(runs.crc(5, 15), xmodem_crc(file.substr(5 * kSector, 15 * kSector)));
}

// A file of 65,536 sectors of noise with a run of directory-like sectors
// whose entries all describe long runs of it: only those whose CRC is the
// run's are taken, each once, with the sector it was first found in.
TEST(Scan, TakesEntriesByTheirCrcWhereverTheyLieAndHoweverLong) {
  const uint16_t last = 65535;
  std::string file = random_bytes(size_t(last + 1) * kSector, 5);
  for (size_t s = 100; s < 104; ++s)
    put_sector_of_entries(file, s,
                          {entry_over(file, "BAD" + std::to_string(s % 10) + ".DAT", uint16_t(s + 1),
                                      uint16_t(last - s - 1), 1),
                           entry_over(file, "OFF.DAT", 2, uint16_t(60000 + s), -1)});
  std::string middle = entry_over(file, "MID.DAT", 30000, 1000);
  put_sector_of_entries(file, 40000, {middle});  // found again there: taken once
  // The longest member there can be, over every sector but the first,
  // whose entry is in the first, with the sectors as they now are.
  put_sector_of_entries(file, 0, {entry_over(file, "LONG.DAT", 1, last), middle});
  members::Scanned s = scan_of(file);
  ASSERT_FALSE(s.read_failed);
  ASSERT_EQ(s.found.size(), 2u);
  EXPECT_EQ(s.found[0].kind, members::Found::Kind::kEntry);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.found[0].entry.name), 11), "LONG    DAT");
  EXPECT_EQ(s.found[0].entry.index, 1);
  EXPECT_EQ(s.found[0].entry.length, last);
  EXPECT_EQ(s.found[0].entry_sector, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.found[1].entry.name), 11), "MID     DAT");
  EXPECT_EQ(s.found[1].entry.index, 30000);
  EXPECT_EQ(s.found[1].entry_sector, 0u);
  EXPECT_TRUE(s.beyond.empty());
  EXPECT_EQ(s.untried, 0u);
}

// An entry far into a long file still names sectors at the file's start.
TEST(Scan, RecordsTheSectorOfAnEntryFoundPastSector65535) {
  std::string file(size_t(70001) * kSector, '\0');
  file.replace(20 * kSector, 300, std::string(300, 'x'));
  put_sector_of_entries(file, 70000, {entry_over(file, "X.TXT", 20, 3)});
  members::Scanned s = scan_of(file);
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].entry.index, 20);
  EXPECT_EQ(s.found[0].entry_sector, 70000u);
}

// A squeezed member at sector 100 is taken there; one at sector 70,000,
// where no member of a library can start, is not taken but told with its
// own sector, never as another sector's piece.
TEST(Scan, TellsACompressedMemberPastTheLastStartApart) {
  const std::string near_text(900, 'n'), far_text = "far away\r\n";
  std::string near_member = squeezed("NEAR.TXT", near_text);
  std::string far_member = squeezed("FAR.TXT", far_text);
  std::string file(size_t(70000) * kSector, '\0');
  file.replace(100 * kSector, near_member.size(), near_member);
  file += far_member;
  members::Scanned s = scan_of(file);
  ASSERT_FALSE(s.read_failed);
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].kind, members::Found::Kind::kCompressed);
  EXPECT_EQ(s.found[0].entry.index, 100);
  EXPECT_EQ(s.found[0].header.name, "NEAR.TXT");
  EXPECT_EQ(s.found[0].decoded_size, near_text.size());
  ASSERT_EQ(s.beyond.size(), 1u);
  EXPECT_EQ(s.beyond[0].sector, 70000u);
  EXPECT_EQ(s.beyond[0].sectors, (far_member.size() + kSector - 1) / kSector);
  EXPECT_EQ(s.beyond[0].header.name, "FAR.TXT");
  EXPECT_EQ(s.beyond[0].decoded_size, far_text.size());
}

// A squeezed header whose code tree holds no end code and turns every bit
// into long runs: its data decodes on until the output cap.
std::string endless_header() {
  auto word = [](int v) {
    std::string w(2, '\0');
    w[0] = char(uint16_t(v) & 0xFF);
    w[1] = char(uint16_t(v) >> 8);
    return w;
  };
  std::string h = std::string("\x76\xFF\0\0", 4) + std::string("P.TXT", 5) + std::string(1, '\0');
  h += word(2) + word(-(0x41 + 1)) + word(1) + word(-(0x90 + 1)) + word(-(0xFF + 1));
  h += std::string(kSector - h.size(), char(0xDD));  // run after run of 254
  return h;
}

// Every sector such a header: the bound on work spent on data that does
// not decode whole is reached after a few, and every header from there on
// is counted, not decoded, the member after them too.
TEST(Scan, CountsTheHeadersLeftOnceTheBoundIsSpent) {
  const size_t planted = 512;
  std::string file;
  for (size_t i = 0; i < planted; ++i) file += endless_header();
  file += squeezed("LATE.TXT", "too late\r\n");
  members::Scanned s = scan_of(file);
  ASSERT_FALSE(s.read_failed);
  EXPECT_TRUE(s.found.empty());
  ASSERT_GT(s.untried, 0u);
  // Two headers decode to the cap of 16 MiB within the bound of 32 MiB and
  // a little more; from the first one left, all are left.
  EXPECT_GE(s.first_untried, 1u);
  EXPECT_LE(s.first_untried, 3u);
  EXPECT_EQ(s.first_untried + s.untried, planted + 1);
}

// Headers whose data stops decoding cost only what they read and decode:
// a member after a few of them is found.
TEST(Scan, FindsAMemberBehindHeadersThatDoNotDecode) {
  std::string good = squeezed("GOOD.TXT", std::string(2000, 'g') + "\r\n");
  std::string cut = squeezed("CUT.TXT", random_bytes(3000, 9));
  cut.resize(cut.size() / 2);
  cut.resize((cut.size() + kSector - 1) / kSector * kSector, '\x1A');
  std::string file;
  for (int i = 0; i < 20; ++i) file += cut;
  file += good;
  members::Scanned s = scan_of(file);
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].header.name, "GOOD.TXT");
  EXPECT_EQ(s.found[0].entry.index, 20 * cut.size() / kSector);
  EXPECT_EQ(s.untried, 0u);
}

}  // namespace
