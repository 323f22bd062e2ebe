// A compressed file that stands on its own, damaged part-way: lbr expand
// writes what decodes before the damage as NAME.partial, lbr cat writes
// it to standard output, each telling the damage with status 1; nothing
// decoded, nothing written. Files are squeezed by the tests' own squeezer
// and cut here; what comes out is compared with the text that went in.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

RunResult lbr(const TempDir& dir, const std::vector<std::string>& args) {
  return run(LBR_PATH, args, RunOptions{dir.path(), std::nullopt, "", {}});
}

std::string lines() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 37 % 1009) + " of it\n";
  return text;
}

// The squeezed file cut to its first `keep` bytes.
std::string cut(size_t keep) { return squeezed("cut.txt", lines()).substr(0, keep); }

TEST(ExpandDamaged, WritesWhatDecodesBeforeTheDamageAsPartial) {
  TempDir dir;
  write_file(dir / "CUT.TQT", cut(900));
  RunResult r = lbr(dir, {"expand", "CUT.TQT"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      r.err, m,
      std::regex("lbr: CUT\\.TQT: damaged squeezed data at byte 900: no end code \\(data cut "
                 "short\\); the ([0-9]+) bytes decoded before it written as cut\\.txt\\.partial\n")))
      << r.err;
  std::string partial = read_file(dir / "cut.txt.partial");
  EXPECT_EQ(std::to_string(partial.size()), m[1].str());
  EXPECT_GT(partial.size(), 500u);
  EXPECT_LT(partial.size(), lines().size());
  EXPECT_EQ(partial, lines().substr(0, partial.size()));
  EXPECT_FALSE(file_exists(dir / "cut.txt"));
}

TEST(ExpandDamaged, NothingDecodedWritesNothing) {
  TempDir dir;
  write_file(dir / "CUT.TQT", cut(16));
  RunResult r = lbr(dir, {"expand", "CUT.TQT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("; not expanded\n"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"CUT.TQT"});
}

TEST(CatDamaged, WritesWhatDecodesBeforeTheDamage) {
  TempDir dir;
  write_file(dir / "CUT.TQT", cut(900));
  RunResult r = lbr(dir, {"cat", "CUT.TQT"});
  EXPECT_EQ(r.err, "lbr: CUT.TQT: damaged squeezed data at byte 900: no end code (data cut "
                   "short)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(r.out.size(), 500u);
  EXPECT_LT(r.out.size(), lines().size());
  EXPECT_EQ(r.out, lines().substr(0, r.out.size()));
  // The same bytes as expand writes.
  ASSERT_EQ(lbr(dir, {"expand", "CUT.TQT"}).status, 1);
  EXPECT_EQ(r.out, read_file(dir / "cut.txt.partial"));
}

TEST(CatDamaged, NothingDecodedWritesNothing) {
  TempDir dir;
  write_file(dir / "CUT.TQT", cut(16));
  RunResult r = lbr(dir, {"cat", "CUT.TQT"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
