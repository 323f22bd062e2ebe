// lbr extract --damaged: the members extract leaves out as damaged are
// written too, read and classed as lbr salvage classes them and marked as
// it marks them: a member whose CRC fails, NAME.partial with its stored
// bytes; one the file ends inside, NAME.partial with what the file holds
// of it; a squeezed member whose CRC fails but whose data decodes with a
// good checksum, NAME.unverified; one that starts past the end of the
// file, nothing. The libraries are built and read by the fixture's code,
// the squeezed member by the test's own squeezer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {
using namespace testing_support;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

std::string hex(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

std::string sectors(const FixtureEntry& e) {
  return "sectors " + std::to_string(e.index) + " to " + std::to_string(e.index + e.length - 1);
}

const std::string kNotes = "Notes kept whole by their own checksum.\r\n";

// GOOD.TXT whole; BAD.TXT with one byte of its data changed; SQ.TQT a
// squeezed member whose entry records a CRC it does not have; CUT.TXT, the
// last, of which the file keeps 200 bytes.
class Damaged : public ::testing::Test {
 protected:
  void SetUp() override {
    FixtureLibrary layout;
    layout.directory_sectors = 2;
    layout.members.push_back({dir_form("GOOD.TXT"), std::string(200, 'g')});
    layout.members.push_back({dir_form("BAD.TXT"), std::string(150, 'b')});
    layout.members.push_back({dir_form("SQ.TQT"), squeezed("notes.txt", kNotes)});
    layout.members.push_back({dir_form("CUT.TXT"), std::string(300, 'c')});
    std::string bytes = build_library(layout);
    ReadLibrary whole = read_library(bytes);
    ASSERT_TRUE(whole.valid);
    ASSERT_EQ(whole.active.size(), 4u);
    bad = whole.active[1].entry;
    sq = whole.active[2].entry;
    cut = whole.active[3].entry;
    bytes[size_t(bad.index) * 128 + 10] = 'X';
    // SQ.TQT's entry (slot 3) records another CRC.
    bytes[3 * 32 + 16] = char(bytes[3 * 32 + 16] ^ 0x55);
    fix_directory_crc(bytes);
    bytes.resize(size_t(cut.index) * 128 + 200);
    write_file(dir / "L.LBR", bytes);
    read = read_library(bytes);
    ASSERT_TRUE(read.valid);
    ASSERT_FALSE(read.active[1].crc_ok);
    ASSERT_FALSE(read.active[2].crc_ok);
  }
  TempDir dir;
  ReadLibrary read;
  FixtureEntry bad, sq, cut;
};

TEST_F(Damaged, DamagedMembersAreWrittenMarkedAsSalvageMarksThem) {
  RunResult r = lbr(dir, {"extract", "--damaged", "-C", "out", "L.LBR"});
  const ReadMember& b = read.active[1];
  const ReadMember& s = read.active[2];
  EXPECT_EQ(r.err,
            "lbr: L.LBR: BAD.TXT: CRC does not match (stored " + hex(b.entry.crc) +
                ", computed " + hex(xmodem_crc(b.stored)) + "); written as out/BAD.TXT.partial\n"
                "lbr: L.LBR: SQ.TQT: CRC does not match (stored " + hex(s.entry.crc) +
                ", computed " + hex(xmodem_crc(s.stored)) + "); written as "
                "out/notes.txt.unverified\n"
                "lbr: L.LBR: CUT.TXT: runs past the end of the file (" + sectors(cut) +
                "; the file ends 200 bytes into it); written as out/CUT.TXT.partial\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir / "out"),
            (std::vector<std::string>{"BAD.TXT.partial", "CUT.TXT.partial", "GOOD.TXT",
                                      "notes.txt.unverified"}));
  EXPECT_EQ(read_file(dir / "out/GOOD.TXT"), std::string(200, 'g'));
  EXPECT_EQ(read_file(dir / "out/BAD.TXT.partial"), b.data);
  EXPECT_EQ(read_file(dir / "out/notes.txt.unverified"), kNotes);
  EXPECT_EQ(read_file(dir / "out/CUT.TXT.partial"), std::string(200, 'c'));
}

// Without --damaged they are left out, as before; with --raw the squeezed
// member's stored bytes are what there is, partial by its CRC.
TEST_F(Damaged, WithoutTheOptionTheyAreLeftOutAndRawTakesTheStoredBytes) {
  RunResult plain = lbr(dir, {"extract", "-C", "plain", "L.LBR"});
  EXPECT_EQ(list_dir(dir / "plain"), std::vector<std::string>{"GOOD.TXT"});
  EXPECT_NE(plain.err.find("lbr: L.LBR: total: 1 written, 3 damaged left out\n"),
            std::string::npos)
      << plain.err;
  EXPECT_EQ(plain.status, 1);

  RunResult raw = lbr(dir, {"extract", "--damaged", "--raw", "-C", "raw", "L.LBR", "SQ.TQT"});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(list_dir(dir / "raw"), std::vector<std::string>{"SQ.TQT.partial"});
  EXPECT_EQ(read_file(dir / "raw/SQ.TQT.partial"), read.active[2].data);
}

// A member that starts past the end of the file has nothing to write: it
// is left out, counted, and told so.
TEST(DamagedPastTheEnd, AMemberWithNothingInTheFileIsLeftOut) {
  FixtureLibrary layout;
  layout.members.push_back({dir_form("ONE.TXT"), std::string(130, '1')});
  layout.members.push_back({dir_form("TWO.TXT"), std::string(10, '2')});
  std::string bytes = build_library(layout);
  ReadLibrary whole = read_library(bytes);
  const FixtureEntry two = whole.active[1].entry;
  bytes.resize(size_t(two.index) * 128);
  TempDir dir;
  write_file(dir / "L.LBR", bytes);
  RunResult r = lbr(dir, {"extract", "--damaged", "-C", "out", "L.LBR"});
  EXPECT_EQ(r.err, "lbr: L.LBR: TWO.TXT: runs past the end of the file (" + sectors(two) +
                       "; the file ends in sector " + std::to_string(two.index - 1) +
                       "); nothing of it is left: not written\n"
                       "lbr: L.LBR: total: 1 written, 1 damaged left out\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"ONE.TXT"});
}

}  // namespace
