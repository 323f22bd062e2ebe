// The one scheme by which an output whose name is taken gets another, the
// cut of a name too long for a file system, and what a run records of the
// names it took.
#include "members/claims.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/case_names.h"

namespace members {
namespace {

using testing_support::PrintedCaseName;

struct Numbered {
  std::string file;
  int n;
  std::string expected;
};
void PrintTo(const Numbered& c, std::ostream* os) { *os << c.file << " " << c.n; }

class NumberedName : public ::testing::TestWithParam<Numbered> {};

// The mark ends the name before its last dot, the name cut so that both
// keep to eight characters; the type stays whole.
TEST_P(NumberedName, StaysAnEightDotThreeName) {
  const Numbered& c = GetParam();
  EXPECT_EQ(numbered_name(c.file, c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NumberedName,
    ::testing::Values(Numbered{"YAM5.C", 1, "YAM5~1.C"},
                      Numbered{"LONGNAME.DOC", 1, "LONGNA~1.DOC"},
                      Numbered{"LONGNAME.DOC", 12, "LONGN~12.DOC"},
                      Numbered{"README", 2, "README~2"},
                      Numbered{"yam5.c", 3, "yam5~3.c"},
                      Numbered{"A.B.C", 1, "A.B~1.C"},
                      Numbered{".HIDDEN", 1, ".HIDDE~1"},
                      // never inside a character: "ÄÄÄÄ" is 8 bytes
                      Numbered{"\xC3\x84\xC3\x84\xC3\x84\xC3\x84.TXT", 1,
                               "\xC3\x84\xC3\x84\xC3\x84~1.TXT"},
                      // a salvaged piece's folder, numbered as a file is
                      Numbered{"LIB", 1, "LIB~1"}),
    PrintedCaseName());

struct Fitted {
  std::string label;
  std::string file;
  size_t most;
  std::string expected;
};
void PrintTo(const Fitted& c, std::ostream* os) { *os << c.label; }

class FittedName : public ::testing::TestWithParam<Fitted> {};

TEST_P(FittedName, IsCutToWhatAFileSystemTakes) {
  const Fitted& c = GetParam();
  std::string fitted = fitted_name(c.file, c.most);
  EXPECT_EQ(fitted, c.expected);
  EXPECT_LE(fitted.size(), c.most);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FittedName,
    ::testing::Values(
        Fitted{"fits", "README.TXT", 255, "README.TXT"},
        Fitted{"exactly", std::string(255, 'a'), 255, std::string(255, 'a')},
        Fitted{"the type kept", std::string(300, 'a') + ".TXT", 255,
               std::string(251, 'a') + ".TXT"},
        Fitted{"a long type cut with the rest", "a." + std::string(300, 't'), 255,
               "a." + std::string(253, 't')},
        Fitted{"no type", std::string(1000, 'x'), 255, std::string(255, 'x')},
        // 2-byte characters: 127 of them fill 254 bytes, the 128th would
        // pass 255
        Fitted{"whole characters", std::string() + [] {
                 std::string s;
                 for (int i = 0; i < 200; ++i) s += "\xC3\x84";
                 return s;
               }(),
               255, [] {
                 std::string s;
                 for (int i = 0; i < 127; ++i) s += "\xC3\x84";
                 return s;
               }()},
        Fitted{"room for a mark", std::string(260, 'b') + ".DAT", 255 - 8,
               std::string(243, 'b') + ".DAT"}),
    PrintedCaseName());

// The names a run took, found again for the path, and for the name each
// output asked for, in order.
TEST(Claims, RecordWhatEachOutputAskedForAndTook) {
  Claims claims;
  EXPECT_EQ(claims.claim_on("out/SAME.TXT"), nullptr);
  claims.record("out/SAME.TXT", "out/SAME.TXT", "L.LBR: A.TXT", true);
  claims.record("out/SAME.TXT", "out/SAME~1.TXT", "L.LBR: B.TXT", true);
  claims.record("out/OTHER.TXT", "out/OTHER.TXT", "L.LBR: C.TXT", false);
  ASSERT_NE(claims.claim_on("out/SAME~1.TXT"), nullptr);
  EXPECT_EQ(claims.claim_on("out/SAME~1.TXT")->source, "L.LBR: B.TXT");
  EXPECT_FALSE(claims.claim_on("out/OTHER.TXT")->holds_file);
  EXPECT_EQ(claims.taken_for("out/SAME.TXT"),
            (std::vector<std::string>{"out/SAME.TXT", "out/SAME~1.TXT"}));
  EXPECT_TRUE(claims.taken_for("out/NONE.TXT").empty());
  // Names differing only in case are other names on Linux.
  EXPECT_EQ(claims.claim_on("out/same.txt"), nullptr);
}

}  // namespace
}  // namespace members
