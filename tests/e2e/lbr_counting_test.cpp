// What lbr test counts, and what lbr list says of a compressed file that
// stands alone: a compressed file is counted among the compressed files
// whether or not it decodes (one that does not is never "a library, not
// opened"), a compressed file holding a library is a library, and a
// compressed file's listing says that only its checksum guards it, as a
// member's does. The files: a library built by the fixture, and a
// squeezed file and a squeezed library of the corpus, whole and cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

class Counting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(require_corpus());
    squeezed = read_file(corpus_dir() + "/compressed/555-IC.BQS");
    squeezed_library = read_file(corpus_dir() + "/compressed/LPAK10-F.LQR");
    // A squeezed file: 0x76 0xFF, the checksum word, the original name.
    ASSERT_EQ(squeezed.substr(0, 2), "\x76\xFF");
    ASSERT_EQ(squeezed.substr(4, 11), std::string("555-IC.BAS") + '\0');
    ASSERT_EQ(squeezed_library.substr(0, 2), "\x76\xFF");
    ASSERT_EQ(squeezed_library.substr(4, 13), std::string("LPAK10-F.LBR") + '\0');
    FixtureLibrary layout;
    layout.members.push_back({dir_form("A.TXT"), "alpha\r\n"});
    ASSERT_EQ(::mkdir((dir / "all").c_str(), 0755), 0);
    write_file(dir / "all/A.LBR", build_library(layout));
    write_file(dir / "all/B.BQS", squeezed);
    write_file(dir / "all/C.BQS", squeezed.substr(0, squeezed.size() / 2));
    write_file(dir / "all/D.LQR", squeezed_library.substr(0, 2000));
  }
  std::string squeezed, squeezed_library;
  TempDir dir;
};

TEST_F(Counting, ACompressedFileIsCountedAsOneWhetherOrNotItDecodes) {
  RunResult r = lbr(dir, {"test", "-r", "all"});
  EXPECT_EQ(r.out,
            "all/A.LBR: ok (1 member)\n"
            "all/B.BQS: ok (a squeezed file holding 555-IC.BAS)\n"
            "all/C.BQS: 1 problem (a squeezed file holding 555-IC.BAS, damaged)\n"
            "all/D.LQR: 1 problem (a squeezed file holding LPAK10-F.LBR, damaged)\n"
            "1 library and 3 compressed files, 2 sound, 2 with problems; "
            "0 compressed members decoded\n");
  EXPECT_EQ(r.status, 1);

  RunResult json = lbr(dir, {"test", "--json", "all/C.BQS", "all/D.LQR", "all/A.LBR"});
  auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["opened"], false);
  EXPECT_EQ(j[0]["compressed_file"], "squeezed");
  EXPECT_EQ(j[0]["problems"][0]["kind"], "damaged_data");
  EXPECT_EQ(j[1]["compressed_file"], "squeezed");
  EXPECT_TRUE(j[2]["compressed_file"].is_null());
}

// A compressed file that decodes to a library is that library.
TEST_F(Counting, ACompressedLibraryIsALibrary) {
  write_file(dir / "all/D.LQR", squeezed_library);
  RunResult r = lbr(dir, {"test", "-r", "all"});
  EXPECT_NE(r.out.find("\n2 libraries and 2 compressed files, 3 sound, 1 with problems; "),
            std::string::npos)
      << r.out;
}

TEST_F(Counting, AStandaloneCompressedFileIsGuardedByItsChecksumAlone) {
  RunResult listed = lbr(dir, {"list", "-l", "all/B.BQS"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("  555-IC.BAS  [checksum only]\n"), std::string::npos)
      << listed.out;
  RunResult json = lbr(dir, {"list", "--json", "all/B.BQS"});
  auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j[0]["checksum_only"], true);
  EXPECT_EQ(j[0]["compressed"]["method"], "squeeze");
}

}  // namespace
