// Names of this system in lbr's lines, one rule for every message: a name
// the user typed and a path are shown as they are where they are text
// (valid UTF-8 too: "Ä" is "Ä"), and only what is no text, or what a
// terminal would act on, is escaped as \xNN; lines written to standard
// output follow the rule as standard error's do.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

std::string library() {
  FixtureLibrary layout;
  layout.members.push_back({dir_form("ONE.TXT"), "one\r\n"});
  return build_library(layout);
}

const std::string kUmlaut = "\xC3\x84";  // Ä in UTF-8

struct Typed {
  const char* what;
  std::vector<std::string> args;
  std::string err;
};
void PrintTo(const Typed& t, std::ostream* os) { *os << t.what; }

class TypedNames : public ::testing::TestWithParam<Typed> {};

TEST_P(TypedNames, AreShownAsTheyWereTyped) {
  TempDir dir;
  write_file(dir / "L.LBR", library());
  RunResult r = lbr(dir, GetParam().args);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TypedNames,
    ::testing::Values(
        Typed{"extract", {"extract", "L.LBR", kUmlaut + ".TXT"},
              "lbr: L.LBR: " + kUmlaut + ".TXT: no such member\n"},
        Typed{"cat", {"cat", "L.LBR", kUmlaut + "*"},
              "lbr: L.LBR: " + kUmlaut + "*: no such member\n"},
        Typed{"undelete", {"undelete", "L.LBR", kUmlaut + ".TXT"},
              "lbr: L.LBR: " + kUmlaut + ".TXT: no such deleted member\n"
              "lbr: L.LBR: nothing undeleted\n"},
        Typed{"rename", {"rename", "L.LBR", "ONE.TXT", kUmlaut + ".TXT"},
              "lbr: L.LBR: " + kUmlaut +
                  ".TXT: not an 8.3 member name (1 to 8 characters, optionally '.' and 1 to 3 "
                  "more)\n"},
        // No text: escaped, as before.
        Typed{"a byte that is no UTF-8", {"extract", "L.LBR", "\xC4.TXT"},
              "lbr: L.LBR: \\xC4.TXT: no such member\n"}),
    PrintedCaseName());

// salvage's report on standard output: a folder's name that is UTF-8 as
// it is, one that holds an escape sequence escaped.
TEST(ShownPaths, SalvageReportLinesFollowTheRule) {
  TempDir dir;
  const std::string text_folder = kUmlaut + "st menu";
  const std::string hostile_folder = "e\x1B]0;x\x07";
  ASSERT_EQ(::mkdir((dir / text_folder).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / hostile_folder).c_str(), 0755), 0);
  write_file(dir / (text_folder + "/L.LBR"), library());
  write_file(dir / (hostile_folder + "/L.LBR"), library());
  RunResult r = lbr(dir, {"salvage", "-C", "out", text_folder + "/L.LBR", hostile_folder + "/L.LBR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            text_folder + "/L.LBR: ONE.TXT: exact, 5 bytes -> out/L/ONE.TXT\n" +
                text_folder + "/L.LBR: 1 member: 1 exact, 0 unverified, 0 partial, 0 lost "
                "(directory sound)\n"
                "e\\x1B]0;x\\x07/L.LBR: ONE.TXT: exact, 5 bytes -> out/L~1/ONE.TXT\n"
                "e\\x1B]0;x\\x07/L.LBR: 1 member: 1 exact, 0 unverified, 0 partial, 0 lost "
                "(directory sound)\n"
                "total: 2 libraries, 2 members: 2 exact, 0 unverified, 0 partial, 0 lost\n");
}

}  // namespace
