// The names of members and of what is written from them: the attribute
// bits of an original name, the original name as shown, the name a
// library's folder takes, and a MEMBER argument matched by either name.
#include "members/naming.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "members/select.h"
#include "support/case_names.h"

namespace members {
namespace {

TEST(OriginalName, AttributeBitsAreTheTypesBitSeven) {
  Attributes a = attributes_of_original("COMMONLZ.\xCCI\xC2");
  EXPECT_TRUE(a.read_only);
  EXPECT_FALSE(a.system);
  EXPECT_TRUE(a.archived);
  Attributes none = attributes_of_original("README");
  EXPECT_FALSE(none.read_only || none.system || none.archived);
}

TEST(OriginalName, IsShownAsWritten) {
  EXPECT_EQ(shown_original_name("COMMONLZ.LI\xC2"), "COMMONLZ.LIB");
  // A name that gives no file name is shown as stored, escaped.
  EXPECT_EQ(shown_original_name("\x01"), "\\x01");
}

struct Original {
  const char* stored;
  const char* file;  // written under
  bool made_safe;
};
void PrintTo(const Original& c, std::ostream* os) { *os << escaped(c.stored); }

class OriginalFileName : public ::testing::TestWithParam<Original> {};

// Bit 7 cleared, cut at a control byte, blanks trimmed, then made safe:
// the name never leaves the folder it is written in.
TEST_P(OriginalFileName, IsAPlainNameInTheFolder) {
  const Original& c = GetParam();
  bool made_safe = false;
  EXPECT_EQ(file_name_from_original(c.stored, made_safe), c.file);
  EXPECT_EQ(made_safe, c.made_safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OriginalFileName,
    ::testing::Values(Original{"NOTES.DOC", "NOTES.DOC", false},
                      Original{"COMMONLZ.LI\xC2", "COMMONLZ.LIB", false},
                      Original{"READ    .ME ", "READ.ME", false},
                      Original{"NOTES.   ", "NOTES", false},
                      Original{"../ETC/PASSWD", "_._ETC_PASSWD", true},
                      Original{"A:B.TXT", "A_B.TXT", true},
                      Original{"BAD\x01NAME.TXT", "BAD", true},
                      Original{"\x01", "", true}),
    testing_support::PrintedCaseName());

struct Stem {
  const char* file;
  const char* stem;
};
void PrintTo(const Stem& c, std::ostream* os) { *os << c.file; }

class LibraryStem : public ::testing::TestWithParam<Stem> {};

// A library's ending, or a compressed library's (the methods' letters),
// in any case; nothing else.
TEST_P(LibraryStem, DropsALibrarysEndingOnly) {
  EXPECT_EQ(library_stem(GetParam().file), GetParam().stem);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LibraryStem,
    ::testing::Values(Stem{"KMD23.LBR", "KMD23"}, Stem{"kmd23.lbr", "kmd23"},
                      Stem{"KMD23.LQR", "KMD23"}, Stem{"KMD23.LZR", "KMD23"},
                      Stem{"KMD23.lyr", "KMD23"}, Stem{"KMD23.LXR", "KMD23.LXR"},
                      Stem{"KMD23.DOC", "KMD23.DOC"}, Stem{".LBR", ".LBR"},
                      Stem{"LBR", "LBR"}),
    testing_support::PrintedCaseName());

// Where several libraries' files go: each its own folder, never one that
// is no folder of its own or looks like an option.
TEST(LibraryFolder, IsTheStemOfTheFileName) {
  EXPECT_EQ(library_folder("cpm/utils/KMD23.LBR"), "KMD23");
  EXPECT_EQ(library_folder("GOOD.LQR"), "GOOD");
  EXPECT_EQ(library_folder("-"), "stdin");
  EXPECT_EQ(library_folder("x/.."), "_");
  EXPECT_EQ(library_folder("dir/"), "_");
}

TEST(MemberArgument, MatchesTheStoredOrTheExpandedName) {
  EXPECT_TRUE(member_named("notes20.doc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_TRUE(member_named("*.dzc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_TRUE(member_named("*.doc", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_FALSE(member_named("*.txt", "NOTES20.DZC", "NOTES20.DOC"));
  EXPECT_FALSE(member_named("", "NOTES20.DZC", ""));
}

}  // namespace
}  // namespace members
