// The naming rules every writing command shares: the attribute bits of an
// original name, the hex of stored bytes, and a MEMBER argument matched by
// either name (the numbered name: members/claims_test.cpp).
#include "lbr_tool/naming.h"
#include "lbr_tool/member_info.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace lbr_tool {
namespace {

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
