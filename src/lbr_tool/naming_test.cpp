// The naming rules every writing command shares: the numbered name that
// keeps both of two outputs, the attribute bits of an original name, the
// hex of stored bytes, and a MEMBER argument matched by either name.
#include "lbr_tool/naming.h"
#include "lbr_tool/member_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace lbr_tool {
namespace {

struct Numbered {
  const char* file;
  int n;
  const char* expected;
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
                      Numbered{"A.B.C", 1, "A.B~1.C"}),
    [](const ::testing::TestParamInfo<Numbered>& info) {
      std::string name;
      for (const char* p = info.param.file; *p != '\0'; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
      return name + "_" + std::to_string(info.param.n);
    });

TEST(OriginalName, AttributeBitsAreTheTypesBitSeven) {
  Attributes a = attributes_of_original("COMMONLZ.\xCCI\xC2");
  EXPECT_TRUE(a.read_only);
  EXPECT_FALSE(a.system);
  EXPECT_TRUE(a.archived);
  Attributes none = attributes_of_original("README");
  EXPECT_FALSE(none.read_only || none.system || none.archived);
}

TEST(OriginalName, IsShownAsWrittenAndKeptInHex) {
  EXPECT_EQ(shown_original_name("COMMONLZ.LI\xC2"), "COMMONLZ.LIB");
  EXPECT_EQ(hex_of_bytes("LI\xC2"), "4c49c2");
  // A name that gives no file name is shown as stored, escaped.
  EXPECT_EQ(shown_original_name("\x01"), "\\x01");
}

TEST(MemberArgument, MatchesTheStoredOrTheExpandedName) {
  EXPECT_TRUE(member_named("notes20.doc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_TRUE(member_named("*.dzc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_TRUE(member_named("*.doc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_FALSE(member_named("*.txt", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_FALSE(member_named("", "NOTES20.DZC", ""));
}

}  // namespace
}  // namespace lbr_tool
