// Writes that fail under the program: standard output on a full device or
// a pipe whose reader has gone, and files that grow past the file-size
// limit. Each ends the run with status 1, told once, never killed by a
// signal half-way through its work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

// A library of `count` members, M000.TXT on, each holding its own name.
std::string library_of(int count) {
  FixtureLibrary layout;
  layout.directory_sectors = 64;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%03d.TXT", i);
    layout.members.push_back({dir_form(name), name, 0, 0, 0, 0});
  }
  return build_library(layout);
}

struct OutputCase {
  const char* what;
  bool pemi;
  Output output;
  int members;  // 200 members list to more than the console's buffer
  std::string err;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

class StandardOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutput, AFailedWriteEndsWithStatusOneAndTellsItOnce) {
  const OutputCase& c = GetParam();
  TempDir dir;
  const std::string before = library_of(c.members);
  write_file(dir / "LIB.LBR", before);
  RunOptions options;
  options.cwd = dir.path();
  options.output = c.output;
  RunResult r = run(c.pemi ? pemi_path() : pamu_path(), {"-l", "LIB"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "LIB.LBR"), before);
}

const std::string kFull = "pamu: Error writing standard output: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(
    List, StandardOutput,
    ::testing::Values(
        OutputCase{"full device, short listing", false, Output::kFullDevice, 2, kFull},
        OutputCase{"full device, long listing", false, Output::kFullDevice, 200, kFull},
        OutputCase{"full device, pemi", true, Output::kFullDevice, 2,
                   "pemi: Error writing standard output: No space left on device\n"},
        OutputCase{"closed pipe, short listing", false, Output::kClosedPipe, 2, ""},
        OutputCase{"closed pipe, long listing", false, Output::kClosedPipe, 200, ""}),
    [](const ::testing::TestParamInfo<OutputCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

// The work is done whatever becomes of the messages: the add stores its
// member, and only the status tells that its messages were lost.
TEST(StandardOutput, AnAddWhoseMessagesAreLostStillStoresTheMember) {
  for (Output output : {Output::kFullDevice, Output::kClosedPipe}) {
    TempDir dir;
    write_file(dir / "LIB.LBR", library_of(2));
    write_file(dir / "NEW.TXT", "new member\n");
    RunOptions options;
    options.cwd = dir.path();
    options.output = output;
    RunResult r = run(pamu_path(), {"-u", "LIB", "NEW.TXT"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, output == Output::kFullDevice ? kFull : "");
    ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
    ASSERT_TRUE(lib.valid);
    ASSERT_EQ(lib.active.size(), 3u);
    EXPECT_EQ(lib.active[2].data, "new member\n");
  }
}

// ---- the file-size limit ----

// An add whose member would take the library past the limit: the write
// fails, the run says so and ends with status 1, and the library is cut
// back to what it was.
TEST(FileSizeLimit, AnAddPastTheLimitFailsAndLeavesTheLibraryAsItWas) {
  TempDir dir;
  const std::string before = library_of(2);
  write_file(dir / "LIB.LBR", before);
  write_file(dir / "BIG.DAT", std::string(100000, 'b'));
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = 64 * 1024;  // ulimit -f 128
  RunResult r = run(pamu_path(), {"-u", "LIB", "BIG.DAT"}, options);
  EXPECT_EQ(r.out,
            "Adding new file BIG.DAT\n"
            "pemi: Error during file write to LIB.LBR,\n"
            "      disk is full, or no directory space.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "LIB.LBR"), before);
}

// An extracted file that would grow past the limit fails like any write
// that fails, and no part of it is left under the member's name.
TEST(FileSizeLimit, AnExtractPastTheLimitFailsThatMember) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("BIG.DAT"), std::string(100000, 'b'), 0, 0, 0, 0}};
  write_file(dir / "LIB.LBR", build_library(layout));
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = 64 * 1024;
  RunResult r = run(pamu_path(), {"-e", "LIB", "BIG.DAT"}, options);
  EXPECT_NE(r.out.find("Error during file write to BIG.DAT"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "BIG.DAT"));
}

}  // namespace

// ---- lbr under a real `ulimit -f` ----

namespace lbr_limit {

using namespace testing_support;

constexpr int kLimitBlocks = 128;  // 64 KiB

// lbr run by a shell that set the limit first, as a user's would.
RunResult lbr_under_limit(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> shell = {
      "-c", "ulimit -f " + std::to_string(kLimitBlocks) + " && exec \"$0\" \"$@\"",
      LBR_PATH};
  shell.insert(shell.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = dir.path();
  return run("/bin/sh", shell, options);
}

std::string big_data() {
  std::string s(100000, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 31 + 7) & 0xFF);
  return s;
}

struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  const char* told;  // the file the message names ("qo" for the temporary)
  std::vector<std::string> left;  // every name in the folder afterwards
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LbrFileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// Each write that would pass the limit fails with "File too large": the
// run names the file, ends with status 1, leaves the library byte for byte
// as it was and no temporary file behind.
TEST_P(LbrFileSizeLimit, FailsTheWriteNamesTheFileAndLeavesNothingBehind) {
  const LimitCase& c = GetParam();
  TempDir dir;
  FixtureLibrary small;
  small.members = {{dir_form("ONE.TXT"), "first one\n", 0, 0, 0, 0}};
  const std::string small_bytes = build_library(small);
  FixtureLibrary holding_big;
  holding_big.members = {{dir_form("BIG.DAT"), big_data(), 0, 0, 0, 0}};
  const std::string big_bytes = build_library(holding_big);
  write_file(dir / "SMALL.LBR", small_bytes);
  write_file(dir / "BIG.DAT", big_data());
  write_file(dir / "BIG.DQT", squeezed("BIG.DAT", big_data()));
  // A library over the limit can be read, not rewritten.
  write_file(dir / "HOLDS.LBR", big_bytes);
  ASSERT_GT(big_bytes.size(), size_t(kLimitBlocks) * 512);
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);

  RunResult r = lbr_under_limit(dir, c.args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string start = "lbr: " + std::string(c.told);
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  const std::string end = ": cannot write: File too large\n";
  // What a command that writes files out says last: its total, when it
  // left anything out.
  std::string told = r.err;
  size_t total = told.rfind("total: 0 written, 1 not written\n");
  if (total != std::string::npos) told.resize(told.rfind("lbr: ", total));
  ASSERT_GE(told.size(), end.size()) << r.err;
  EXPECT_EQ(told.substr(told.size() - end.size()), end) << r.err;
  EXPECT_EQ(read_file(dir / "SMALL.LBR"), small_bytes) << "the library was changed";
  EXPECT_EQ(read_file(dir / "HOLDS.LBR"), big_bytes) << "the library was changed";
  EXPECT_EQ(list_dir(dir.path()), c.left);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{}) << "a part left";
}

const std::vector<std::string> kStart = {"BIG.DAT", "BIG.DQT", "HOLDS.LBR", "SMALL.LBR",
                                         "out"};

INSTANTIATE_TEST_SUITE_P(
    Commands, LbrFileSizeLimit,
    ::testing::Values(
        LimitCase{"add", {"add", "SMALL.LBR", "BIG.DAT"}, "SMALL.LBR", kStart},
        LimitCase{"pack", {"pack", "HOLDS.LBR"}, "qo", kStart},
        LimitCase{"extract", {"extract", "-C", "out", "HOLDS.LBR"}, "out/BIG.DAT", kStart},
        LimitCase{"expand", {"expand", "-C", "out", "BIG.DQT"}, "out/BIG.DAT", kStart}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace lbr_limit
