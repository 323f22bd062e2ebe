#include "core/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/library.h"
#include "support/case_names.h"
#include "support/in_process.h"

namespace core {
namespace {

// The twelve bytes a conversion leaves in a field first filled with 0xAA,
// so that a byte the conversion must not write shows up as 0xAA.
std::string directory_form(const std::string& name) {
  uint8_t field[kDirectoryNameBytes];
  std::memset(field, 0xAA, sizeof field);
  to_directory_name(name.c_str(), field);
  return std::string(reinterpret_cast<char*>(field), sizeof field);
}

std::string display_form(const std::string& eleven) {
  EXPECT_EQ(eleven.size(), 11u);
  uint8_t field[kNameBytes];
  std::memcpy(field, eleven.data(), kNameBytes);
  char text[kDisplayNameBytes];
  std::memset(text, 'Z', sizeof text);
  to_display_name(field, text);
  EXPECT_EQ(std::memcmp(field, eleven.data(), kNameBytes), 0)
      << "the field is not changed";
  return text;
}

const std::string kTerm(1, '\0');
const std::string kZeros(11, '\0');
const std::string kUntouched(1, '\xAA');

struct NameCase {
  const char* typed;
  std::string directory;  // all twelve bytes
  const char* display;    // display form of the first eleven
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.typed));
}

class DirectoryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DirectoryNameTest, GivesDirectoryAndDisplayForm) {
  const NameCase& c = GetParam();
  std::string field = directory_form(c.typed);
  EXPECT_EQ(field, c.directory) << "name \"" << c.typed << "\"";
  EXPECT_EQ(display_form(field.substr(0, 11)), c.display);
}

INSTANTIATE_TEST_SUITE_P(
    TypedNames, DirectoryNameTest,
    ::testing::Values(
        NameCase{"foo.c", "FOO     C  " + kTerm, "FOO.C"},
        NameCase{"C:\\WORK\\foo.c", "FOO     C  " + kTerm, "FOO.C"},
        NameCase{"c:foo.c", "FOO     C  " + kTerm, "FOO.C"},
        NameCase{"B:FOO", "FOO        " + kTerm, "FOO"},
        // A name part of more than 8 runs on into the type.
        NameCase{"ABCDEFGHIJKL", "ABCDEFGHIJK" + kTerm, "ABCDEFGH.IJK"},
        // A dot at position 9 or 10 sends the type back to position 8.
        NameCase{"ABCDEFGHIJ.TXT", "ABCDEFGHTXT" + kTerm, "ABCDEFGH.TXT"},
        NameCase{"ABCDEFGHI.J", "ABCDEFGHJ  " + kTerm, "ABCDEFGH.J"},
        // A dot after 11 name characters is never reached.
        NameCase{"ABCDEFGHIJK.TXT", "ABCDEFGHIJK" + kTerm, "ABCDEFGH.IJK"},
        NameCase{"A.TEXT", "A       TEX" + kTerm, "A.TEX"},
        NameCase{"A.B.C", "A       C  " + kTerm, "A.C"},
        NameCase{"ABCDEFGH.IJK.L", "ABCDEFGHIJK" + kTerm, "ABCDEFGH.IJK"},
        // A leading dot: eleven bytes 0x00, the twelfth byte left alone.
        NameCase{".", kZeros + kUntouched, ""},
        NameCase{".X", kZeros + kUntouched, ""},
        NameCase{"B:\\SUB\\.X", kZeros + kUntouched, ""},
        NameCase{"C:", std::string(11, ' ') + kTerm, ""},
        NameCase{"SUB\\", std::string(11, ' ') + kTerm, ""},
        NameCase{"", std::string(11, ' ') + kTerm, ""},
        // The name of a new directory's entry 0.
        NameCase{"        .   ", std::string(11, ' ') + kTerm, ""},
        // The drive is looked at once, at the very start, whatever it is.
        NameCase{"C:D:FOO", "D:FOO      " + kTerm, "D:FOO"},
        NameCase{"1:FOO", "FOO        " + kTerm, "FOO"},
        NameCase{"A\\B\\C.D", "C       D  " + kTerm, "C.D"},
        // A forward slash is an ordinary character.
        NameCase{"ws0/ws15.izf", "WS0/WS15IZF" + kTerm, "WS0/WS15.IZF"},
        // Only a to z change case; other bytes stay as they are.
        NameCase{"\xE4{b}~.z`", "\xE4{B}~   Z` " + kTerm, "\xE4{B}~.Z`"}),
    testing_support::PrintedCaseName());

struct DisplayCase {
  std::string field;
  const char* display;
};
void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.field);
}

class DisplayNameTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayNameTest, GivesDisplayForm) {
  EXPECT_EQ(display_form(GetParam().field), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    StoredFields, DisplayNameTest,
    ::testing::Values(
        DisplayCase{std::string(11, ' '), ""},
        DisplayCase{"FOO     T X", "FOO.T"},
        // Blanks inside the name part are dropped, not only trailing ones.
        DisplayCase{"AB CD   TXT", "ABCD.TXT"},
        DisplayCase{"crunch23com", "CRUNCH23.COM"},
        DisplayCase{"@       CZM", "@.CZM"},
        DisplayCase{"-01-06-88##", "-01-06-8.8##"},
        DisplayCase{"WS0/WS15IZF", "WS0/WS15.IZF"},
        // A blank first type position means no type at all.
        DisplayCase{"FOO      XY", "FOO"},
        DisplayCase{kZeros, ""},
        // A 0x00 byte ends the text.
        DisplayCase{std::string("AB\0CD   TXT", 11), "AB"}),
    testing_support::PrintedCaseName());

TEST(Printable, ShowsEveryByteOutsidePrintableAsciiAsQuestionMark) {
  EXPECT_EQ(printable("FOO.C"), "FOO.C");
  EXPECT_EQ(printable(" !~"), " !~");
  EXPECT_EQ(printable("\x1B[2J"), "?[2J");
  EXPECT_EQ(printable("A\x01\x1F\x7F\x80\xFF" "B"), "A?????B");
  EXPECT_EQ(printable(""), "");
}

// A directory image for the look-ups: entry 0 and the given members, the
// remaining entries of the entry count empty.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.entry_count = 8;
    set(0, kStatusActive, "           ");
    for (int i = 1; i < kMaxEntries; ++i) set(i, kStatusEmpty, kZeros);
  }
  Library& library() { return lib_; }
  void set(int i, uint8_t status, const std::string& name) {
    DirectoryEntry& e = lib_.directory[i];
    std::memset(&e, 0, sizeof e);
    e.status = status;
    std::memcpy(e.name, name.data(), kNameBytes);
    e.index = uint16_t(10 + i);
    e.length = 3;
  }

  platform::SystemClock clock_;
  Library lib_{testing_support::real_files(), clock_};
};

TEST_F(LookupTest, FindsActiveMemberByDisplayForm) {
  set(1, kStatusActive, "BAR     TXT");
  set(2, kStatusActive, "FOO     C  ");
  set(3, kStatusActive, "AB CD   TXT");
  set(4, kStatusActive, "crunch23com");
  set(5, kStatusActive, "ABCDEFGHIJK");
  for (const char* name : {"foo.c", "FOO.C", "C:\\WORK\\foo.c", "c:foo.c"})
    EXPECT_EQ(find_entry(lib_, name), 2) << name;
  EXPECT_EQ(find_entry(lib_, "ABCD.TXT"), 3);
  EXPECT_EQ(find_entry(lib_, "crunch23.com"), 4);
  EXPECT_EQ(find_entry(lib_, "CRUNCH23.COM"), 4);
  EXPECT_EQ(find_entry(lib_, "ABCDEFGHIJKL"), 5);
  EXPECT_EQ(find_entry(lib_, "ABCDEFGH.IJK"), 5);
  EXPECT_EQ(find_entry(lib_, "FOO"), -1);
  EXPECT_EQ(find_entry(lib_, "FOO.CC"), -1);
  EXPECT_EQ(find_entry(lib_, "FO.C"), -1);
}

// On this system "/" separates directories in a typed name as "\" does; a
// stored name that holds a "/" itself is still found when typed in full.
TEST_F(LookupTest, TypedNameLosesItsDirectoryAtEitherSeparator) {
  set(1, kStatusActive, "FOO     C  ");
  set(2, kStatusActive, "WS0/WS15IZF");
  for (const char* name : {"src/foo.c", "A:src/sub/FOO.C", "a\\b/foo.c",
                           "/tmp/x/foo.c"})
    EXPECT_EQ(find_entry(lib_, name), 1) << name;
  EXPECT_EQ(find_entry(lib_, "ws0/ws15.izf"), 2);
  EXPECT_EQ(find_entry(lib_, "WS15.IZF"), -1);
  EXPECT_EQ(find_entry(lib_, "src/"), -1);
  EXPECT_STREQ(typed_member_name("src/sub/foo.c"), "foo.c");
  EXPECT_STREQ(typed_member_name("B:\\SUB\\FOO"), "B:\\SUB\\FOO");
  EXPECT_STREQ(typed_member_name("dir/"), "");
}

TEST_F(LookupTest, PassesOverEveryStatusButActive) {
  set(1, kStatusDeleted, "FOO     C  ");
  set(2, 0x7F, "FOO     C  ");
  set(3, 0x01, "FOO     C  ");
  set(4, kStatusEmpty, "FOO     C  ");
  EXPECT_EQ(find_entry(lib_, "FOO.C"), -1);
  set(6, kStatusActive, "FOO     C  ");
  EXPECT_EQ(find_entry(lib_, "FOO.C"), 6);
}

TEST_F(LookupTest, LooksOnlyAtEntriesOfTheEntryCount) {
  set(8, kStatusActive, "FOO     C  ");
  EXPECT_EQ(find_entry(lib_, "FOO.C"), -1);
  library().entry_count = 12;
  EXPECT_EQ(find_entry(lib_, "FOO.C"), 8);
}

TEST_F(LookupTest, NeverReturnsEntryZero) {
  set(1, kStatusActive, "FOO     C  ");
  for (const char* name : {".", "C:", "", "        .   ", "SUB\\"})
    EXPECT_EQ(find_entry(lib_, name), -1) << "\"" << name << "\"";
  // An active member whose display form is empty is found, entry 0 never.
  set(5, kStatusActive, kZeros);
  EXPECT_EQ(find_entry(lib_, "."), 5);
  EXPECT_EQ(find_entry(lib_, "C:"), 5);
}

TEST_F(LookupTest, DeleteMarksTheLowerOfTwoAndChangesNothingElse) {
  set(3, kStatusActive, "FOO     C  ");
  set(7, kStatusActive, "FOO     C  ");
  EXPECT_EQ(find_entry(lib_, "foo.c"), 3);
  DirectoryEntry before = library().directory[3];
  delete_entry(lib_, "foo.c");
  DirectoryEntry after = library().directory[3];
  EXPECT_EQ(after.status, kStatusDeleted);
  after.status = before.status;
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(find_entry(lib_, "foo.c"), 7);
  delete_entry(lib_, "FOO.C");
  EXPECT_EQ(library().directory[7].status, kStatusDeleted);
  EXPECT_EQ(find_entry(lib_, "FOO.C"), -1);
}

TEST_F(LookupTest, DeleteOfAMissingNameChangesNothing) {
  set(1, kStatusActive, "FOO     C  ");
  set(2, kStatusDeleted, "BAR     C  ");
  Directory before = library().directory;
  delete_entry(lib_, "BAR.C");
  delete_entry(lib_, ".");
  EXPECT_EQ(std::memcmp(&before, &library().directory, sizeof before), 0);
}

TEST_F(LookupTest, FreeSlotIsTheFirstEmptyEntryNeverADeletedOne) {
  set(1, kStatusActive, "FOO     C  ");
  set(2, kStatusDeleted, "BAR     C  ");
  set(3, 0x7F, "BAZ     C  ");
  EXPECT_EQ(find_free_slot(lib_), 4);
  for (int i = 1; i < 8; ++i) set(i, kStatusDeleted, "OLD     C  ");
  EXPECT_EQ(find_free_slot(lib_), -1) << "entry 8 lies past the entry count";
  set(6, kStatusEmpty, kZeros);
  EXPECT_EQ(find_free_slot(lib_), 6);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

struct FitCase {
  const char* name;
  bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class FitsMemberNameTest : public ::testing::TestWithParam<FitCase> {};

// A name fits when its directory form keeps all of it but the case: the
// same text comes back from the directory form, upper-cased.
TEST_P(FitsMemberNameTest, TellsWhetherTheDirectoryFormKeepsAllOfIt) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fits_member_name(c.name), c.fits);
  if (!c.fits) return;
  std::string upper = c.name;
  upper_case(upper);
  uint8_t field[kDirectoryNameBytes];
  to_directory_name(c.name, field);
  char display[kDisplayNameBytes];
  to_display_name(field, display);
  EXPECT_EQ(std::string(display), upper);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FitsMemberNameTest,
    ::testing::Values(FitCase{"foo.c", true}, FitCase{"FOO", true},
                      FitCase{"abcdefgh.txt", true}, FitCase{"a.b", true},
                      FitCase{"x~1!.$$$", true}, FitCase{"abcdefghi", false},
                      FitCase{"abcdefgh.text", false}, FitCase{"foo.", false},
                      FitCase{".foo", false}, FitCase{"", false},
                      FitCase{"a.b.c", false}, FitCase{"a b.c", false},
                      FitCase{"c:foo", false}, FitCase{"a\\b", false},
                      FitCase{"a/b", false}, FitCase{"tab\t.c", false},
                      FitCase{"caf\xc3\xa9", false}));

NameField field_of(const char* name) {
  NameField f{};
  to_directory_name(name, f.data());
  return f;
}

TEST(EarlierSameNameTest, FindsTheFirstEarlierNameOfTheSameMember) {
  std::vector<NameField> names = {field_of("one.c"), field_of("TWO.C"),
                                  field_of("two.c"), field_of("ONE.C"),
                                  field_of("three")};
  EXPECT_EQ(earlier_same_name(names, 0), -1);
  EXPECT_EQ(earlier_same_name(names, 1), -1);
  EXPECT_EQ(earlier_same_name(names, 2), 1);
  EXPECT_EQ(earlier_same_name(names, 3), 0);
  EXPECT_EQ(earlier_same_name(names, 4), -1);
}

// Names are compared by display form, as find_entry compares them: a
// blank inside the name part does not make another member.
TEST(EarlierSameNameTest, ComparesDisplayForms) {
  NameField spaced{};
  std::memcpy(spaced.data(), "AB CD   TXT", kNameBytes);
  std::vector<NameField> names = {field_of("abcd.txt"), spaced};
  EXPECT_EQ(earlier_same_name(names, 1), 0);
}

TEST(MemberNameOfPathTest, TakesTheNameAfterTheLastSlash) {
  uint8_t field[kDirectoryNameBytes];
  member_name_of_path("some/dir.x/foo.c", field);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), kNameBytes), "FOO     C  ");
  member_name_of_path("plain.txt", field);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), kNameBytes), "PLAIN   TXT");
}

}  // namespace
TEST(NameMatches, StarsAndQuestionMarksWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.TXT", "toolongname.txt", true}, {"*.txt", "A.TXT", true},
      {"*.TXT", "A.TX", false},           {"A?C", "abc", true},
      {"A?C", "ac", false},               {"*", "", true},
      {"", "", true},                     {"", "A", false},
      {"*A*B*", "xxAyyBzz", true},        {"*A*B", "xxAyyBzzC", false},
      {"[AB]", "A", false},               {"[AB]", "[ab]", true},
      {"\xE4", "\xC4", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

}  // namespace core
