// The filler rule: a library cut at its end is whole when what is missing,
// read as the 0x1A filler, gives the CRC the member records, however much
// is missing: a part of the last sector, the whole last sector, or more.
// extract writes such a member quietly, test and list say the trim as a
// fact, salvage calls it exact, export keeps it and repair gives the
// filler back. The
// library is built and read by the fixture's own code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

// Two members; the last, B.TXT, is 130 bytes of text and then 254 bytes of
// 0x1A, three whole sectors with no pad count, as CP/M kept a text file.
std::string whole_library() {
  FixtureLibrary layout;
  layout.members.push_back({dir_form("A.TXT"), std::string(200, 'a')});
  layout.members.push_back({dir_form("B.TXT"), std::string(130, 'B') + std::string(254, '\x1A')});
  return build_library(layout);
}

struct Cut {
  const char* what;
  size_t missing;  // bytes cut off the end of the file
};
void PrintTo(const Cut& c, std::ostream* os) { *os << c.what; }

class FillerRule : public ::testing::TestWithParam<Cut> {
 protected:
  void SetUp() override {
    original = whole_library();
    read = read_library(original);
    ASSERT_TRUE(read.valid);
    ASSERT_EQ(read.active.size(), 2u);
    ASSERT_EQ(read.active[1].entry.pad_count, 0);
    ASSERT_TRUE(read.active[1].crc_ok);
    write_file(dir / "CUT.LBR", original.substr(0, original.size() - GetParam().missing));
  }
  std::string original;
  ReadLibrary read;
  TempDir dir;
};

TEST_P(FillerRule, TheMemberIsWholeForEveryCommand) {
  const size_t missing = GetParam().missing;
  const std::string b = read.active[1].data;

  RunResult extracted = lbr(dir, {"extract", "-C", "x", "CUT.LBR"});
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_EQ(list_dir(dir / "x"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(read_file(dir / "x/B.TXT") == b);

  RunResult tested = lbr(dir, {"test", "CUT.LBR"});
  EXPECT_EQ(tested.out, "CUT.LBR: ok (2 members; file trimmed: its last " +
                            std::to_string(missing) + " bytes of filler are missing)\n");
  EXPECT_EQ(tested.err, "");
  EXPECT_EQ(tested.status, 0);

  RunResult listed = lbr(dir, {"list", "--json", "CUT.LBR"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto json = nlohmann::json::parse(listed.out);
  EXPECT_EQ(json[0]["trimmed"], missing);
  EXPECT_EQ(json[0]["members"][1]["crc"], "ok");
  EXPECT_EQ(json[0]["members"][1]["cut_short"], false);

  RunResult salvaged = lbr(dir, {"salvage", "-C", "s", "CUT.LBR"});
  EXPECT_EQ(salvaged.status, 0) << salvaged.err;
  EXPECT_NE(salvaged.out.find("CUT.LBR: B.TXT: exact, 384 bytes -> s/B.TXT\n"), std::string::npos)
      << salvaged.out;
  EXPECT_EQ(list_dir(dir / "s"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(read_file(dir / "s/B.TXT") == b);

  RunResult exported = lbr(dir, {"export", "-o", "t/", "CUT.LBR"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(read_file(dir / "t/CUT/B.TXT") == b);

  RunResult repaired = lbr(dir, {"repair", "CUT.LBR"});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_TRUE(read_file(dir / "CUT.LBR") == original);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FillerRule,
    ::testing::Values(Cut{"a part of the last sector", 100},
                      Cut{"the whole last sector", 128},
                      Cut{"two sectors but a few bytes, ending inside a sector", 254}),
    PrintedCaseName());

// One byte more and the member's own bytes are missing: its CRC fails
// with the filler read for them, and it is cut short for every command.
TEST(FillerRuleBounds, OneByteOfTheMemberMissingIsNoFiller) {
  const std::string original = whole_library();
  TempDir dir;
  write_file(dir / "CUT.LBR", original.substr(0, original.size() - 255));
  ReadLibrary read = read_library(original);
  const FixtureEntry& e = read.active[1].entry;
  const std::string sectors =
      "sectors " + std::to_string(e.index) + " to " + std::to_string(e.index + e.length - 1);

  RunResult extracted = lbr(dir, {"extract", "-C", "x", "CUT.LBR", "B.TXT"});
  EXPECT_EQ(extracted.err, "lbr: CUT.LBR: B.TXT: runs past the end of the file (" + sectors +
                               "; the file ends 129 bytes into it); not written\n"
                               "lbr: CUT.LBR: total: 0 written, 1 damaged left out\n");
  EXPECT_EQ(extracted.status, 1);

  RunResult salvaged = lbr(dir, {"salvage", "-C", "s", "CUT.LBR"});
  EXPECT_EQ(salvaged.status, 1);
  EXPECT_NE(salvaged.out.find("CUT.LBR: B.TXT: partial, 129 bytes -> s/B.TXT.partial"),
            std::string::npos)
      << salvaged.out;

  RunResult repaired = lbr(dir, {"repair", "CUT.LBR"});
  EXPECT_EQ(repaired.status, 1);
  EXPECT_TRUE(read_file(dir / "CUT.LBR") == original.substr(0, original.size() - 255));
}

}  // namespace

namespace {

// An entry that claims 65,000 sectors of a file that holds two of them:
// its CRC shows at once that bytes of its own are missing, so nothing of
// it is ever written out with 8 MB of filler (under a limit of 64 KiB on
// the files a run may write, such a write would fail): extract tells the
// damage, salvage and extract --damaged write what the file holds.
TEST(FillerRuleBounds, AMemberClaimingFarMoreThanTheFileIsNeverWrittenWithFiller) {
  FixtureLibrary layout;
  layout.members.push_back({dir_form("BIG.TXT"), std::string(256, 'x')});
  std::string bytes = build_library(layout);
  bytes[1 * 32 + 14] = char(65000 & 0xFF);  // its length, in sectors
  bytes[1 * 32 + 15] = char(65000 >> 8);
  fix_directory_crc(bytes);
  TempDir dir;
  write_file(dir / "BIG.LBR", bytes);
  RunOptions limited{dir.path(), std::nullopt, "", {}};
  limited.file_size_limit = 64 * 1024;

  RunResult extracted = run(LBR_PATH, {"extract", "-C", "x", "BIG.LBR"}, limited);
  EXPECT_EQ(extracted.err,
            "lbr: BIG.LBR: BIG.TXT: runs past the end of the file (sectors 1 to 65000; the file "
            "ends 256 bytes into it); not written\n"
            "lbr: BIG.LBR: total: 0 written, 1 damaged left out\n");
  EXPECT_EQ(extracted.status, 1);

  RunResult damaged = run(LBR_PATH, {"extract", "--damaged", "-C", "d", "BIG.LBR"}, limited);
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(read_file(dir / "d/BIG.TXT.partial"), std::string(256, 'x'));

  RunResult salvaged = run(LBR_PATH, {"salvage", "-C", "s", "BIG.LBR"}, limited);
  EXPECT_EQ(salvaged.status, 1);
  EXPECT_EQ(salvaged.err, "");
  EXPECT_EQ(read_file(dir / "s/BIG.TXT.partial"), std::string(256, 'x'));
}

}  // namespace
