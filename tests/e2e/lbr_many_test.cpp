// lbr salvage and lbr repair over many libraries: several arguments, and
// with -r every library and compressed file below folders; each run ends
// with one total line. The libraries are built and read by the fixture's
// code, the squeezed file by the test's own squeezer.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string one_member(const std::string& name, const std::string& data) {
  FixtureLibrary layout;
  layout.members.push_back({dir_form(name), data});
  return build_library(layout);
}

// With -r, each library's folder lies below the folders it was found in,
// as a tree export lays them out; a file that is no library and no
// compressed file is not taken.
TEST(SalvageMany, EveryLibraryBelowAFolderGoesIntoAFolderOfItsOwn) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "coll").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "coll/sub").c_str(), 0755), 0);
  write_file(dir / "coll/A.LBR", one_member("ONE.TXT", "one\r\n"));
  write_file(dir / "coll/NOTES.TXT", "not a library\n");
  write_file(dir / "coll/sub/A.LBR", one_member("X.TXT", "ex\r\n"));
  write_file(dir / "coll/sub/B.BQS", squeezed("notes.txt", "squeezed notes\r\n"));
  RunResult r = lbr(dir, {"salvage", "-r", "-C", "out", "coll"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_tree(dir / "out"),
            (std::vector<std::string>{"A/ONE.TXT", "sub/A/X.TXT", "sub/B.BQS/notes.txt"}));
  EXPECT_EQ(read_file(dir / "out/sub/A/X.TXT"), "ex\r\n");
  EXPECT_EQ(read_file(dir / "out/sub/B.BQS/notes.txt"), "squeezed notes\r\n");
  const std::string total =
      "total: 2 libraries and 1 compressed file, 3 members: 3 exact, 0 unverified, 0 partial, "
      "0 lost\n";
  ASSERT_GE(r.out.size(), total.size());
  EXPECT_EQ(r.out.substr(r.out.size() - total.size()), total) << r.out;
}

// A member tried more than one way (whole, then as far as the file goes)
// into a folder that takes no file is counted once.
TEST(SalvageMany, AMemberTriedTwiceIsCountedOnceWhenNothingCanBeWritten) {
  TempDir dir;
  std::string bytes = one_member("CUT.TXT", std::string(300, 'c'));
  write_file(dir / "L.LBR", bytes.substr(0, bytes.size() - 100));  // 16 bytes of its own
  RunResult r = lbr(dir, {"salvage", "-C", "/sys", "L.LBR"});
  EXPECT_EQ(r.err,
            "lbr: /sys: cannot write files there: Permission denied\n"
            "lbr: total: 0 written, 1 not written\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("L.LBR: CUT.TXT: partial, 284 bytes (the file ends inside it"),
            std::string::npos)
      << r.out;
}

class RepairMany : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "coll").c_str(), 0755), 0);
    // P.LBR: its directory CRC stale.
    p = one_member("P.TXT", "pe\r\n");
    p_stale = p;
    p_stale[16] = char(p_stale[16] ^ 0x0F);
    write_file(dir / "coll/P.LBR", p_stale);
    write_file(dir / "coll/Q.LBR", one_member("Q.TXT", "cue\r\n"));
    // R.LBR: a member's byte changed.
    std::string r = one_member("R.TXT", "are\r\n");
    r[128] = 'X';
    write_file(dir / "coll/R.LBR", r);
    read_r = read_library(r);
    write_file(dir / "coll/S.BQS", squeezed("s.txt", "ess\r\n"));
  }
  TempDir dir;
  std::string p, p_stale;
  ReadLibrary read_r;
};

TEST_F(RepairMany, EveryLibraryBelowAFolderIsRepairedAndCounted) {
  ReadLibrary stale = read_library(p_stale);
  ReadLibrary whole = read_library(p);
  RunResult r = lbr(dir, {"repair", "-r", "coll"});
  EXPECT_EQ(r.out,
            "coll/P.LBR: set the directory CRC to " + hex(whole.head.crc) + " (it held " +
                hex(stale.head.crc) + ")\n"
                "coll/Q.LBR: nothing to repair\n"
                "total: 3 libraries, 1 repaired, 1 with nothing to repair, 1 not repaired; 1 "
                "compressed file passed over (lbr expand writes out what they hold)\n");
  const ReadMember& m = read_r.active[0];
  EXPECT_EQ(r.err, "lbr: coll/R.LBR: R.TXT: CRC does not match (stored " + hex(m.entry.crc) +
                       ", computed " + hex(xmodem_crc(m.stored)) +
                       "); not repaired (lbr salvage takes out what it still holds)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "coll/P.LBR"), p);
}

// Several libraries named: each in turn, and the total line; a
// compressed file named is no library and is not passed over quietly.
TEST_F(RepairMany, SeveralLibrariesNamedEndWithTheTotalLine) {
  RunResult r = lbr(dir, {"repair", "-n", "coll/Q.LBR", "coll/P.LBR", "coll/S.BQS"});
  EXPECT_NE(r.out.find("coll/Q.LBR: nothing to repair\ncoll/P.LBR: would set the directory CRC"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ntotal: 3 libraries, 1 to repair, 1 with nothing to repair, 1 not "
                       "repaired\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "lbr: coll/S.BQS: a squeezed file, not a library: it cannot be changed; lbr "
                   "expand writes out what it holds\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "coll/P.LBR"), p_stale);
}

}  // namespace
