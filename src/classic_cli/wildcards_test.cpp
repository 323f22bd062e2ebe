// Wildcard arguments and "!" exclusions: the search pattern, the search
// record, the names the search delivers, the exclusion match, and the whole
// expansion over a faked directory listing.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "classic_cli/wildcards.h"
#include "platform/file_ops.h"
#include "support/listing_ops.h"

namespace classic_cli {
namespace {

using platform::DirectoryItem;
using Words = std::vector<std::string>;

using testing_support::ListingOps;

// ---------------------------------------------------------------- pattern

struct PatternCase {
  const char* argument;
  const char* pattern;
  const char* argument_after;
};

TEST(SearchPattern, FillsFieldsMovesFieldEndAndStopsAtFifteen) {
  const PatternCase cases[] = {
      {"*.*", "????????.???", "*.*"},
      {"*", "????????", "*"},
      {"FOO*", "FOO?????", "FOO*"},
      {"foo*.c", "foo?????.c", "foo*.c"},
      {"?.C", "?.C", "?.C"},
      // "*" fills to the field end only; what follows lands past the field.
      {"A*B.C", "A???????B.C", "A*B.C"},
      {"*.C*", "????????.C??", "*.C*"},
      // At or past the field end a "*" adds nothing.
      {"ABCDEFGH*.C", "ABCDEFGH.C", "ABCDEFGH*.C"},
      {"ABCDEFGHIJ*", "ABCDEFGHIJ", "ABCDEFGHIJ*"},
      // Each "." moves the field end 4 on, wherever it stands.
      {"FOO.*", "FOO.????????", "FOO.*"},
      {".*", ".???????????", ".*"},
      {"A.B.*", "A.B." "???????????", "A.B.*"},  // 15 in all
      // Never more than 15 characters, by copying or by filling.
      {"*.*.*", "????????.???.??", "*.*.*"},
      {"ABCDEFGHIJKLMNOPQR?", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOPQR?"},
      // A drive prefix moves the first field end to 10 and is upper-cased
      // in the argument itself.
      {"A:*.C", "A:????????.C", "A:*.C"},
      {"a:*.c", "A:????????.c", "A:*.c"},
      {"b:FOO?.C", "B:FOO?.C", "B:FOO?.C"},
      {"A:*.*", "A:????????.???", "A:*.*"},
      {"A:*.*.*", "A:????????.???.", "A:*.*.*"},
      {"1:*", "1:????????", "1:*"},
      {"x*", "x???????", "x*"},
      // A directory part is copied as it stands and counts for nothing.
      {"src/*.c", "src/????????.c", "src/*.c"},
      {"a:Sub\\*.*", "A:Sub\\????????.???", "A:Sub\\*.*"},
      {"../x/*", "../x/????????", "../x/*"},
      {"longdirectoryname/*.*.*", "longdirectoryname/????????.???.??",
       "longdirectoryname/*.*.*"},
  };
  for (const PatternCase& c : cases) {
    std::string argument = c.argument;
    EXPECT_EQ(to_search_pattern(argument), c.pattern) << c.argument;
    EXPECT_EQ(argument, c.argument_after) << c.argument;
  }
}

TEST(SearchPattern, HasWildcard) {
  EXPECT_TRUE(has_wildcard("*.C"));
  EXPECT_TRUE(has_wildcard("FOO?"));
  EXPECT_TRUE(has_wildcard("src/*"));
  EXPECT_FALSE(has_wildcard("FOO.C"));
  EXPECT_FALSE(has_wildcard("!TEST.ASM"));
  EXPECT_FALSE(has_wildcard(""));
}

// ---------------------------------------------------------------- record

struct RecordCase {
  std::string pattern;
  int drive;
  const char* fields;  // 11 characters
  const char* directory;
};

TEST(SearchRecord, DriveFieldsAndDirectory) {
  const RecordCase cases[] = {
      {"????????.???", 0, "???????????", ""},
      {"foo.c", 0, "FOO     C  ", ""},
      {"README", 0, "README     ", ""},
      {"A:????????.C", 1, "????????C  ", ""},
      {"p:x", 16, "X          ", ""},
      // Characters past a field are dropped; a second "." ends the type.
      {"A???????B.C", 0, "A???????C  ", ""},
      {"FOO.????????", 0, "FOO     ???", ""},
      {"FOO.C.D", 0, "FOO     C  ", ""},
      {".???", 0, "        ???", ""},
      // Bit 7 is cleared before upper-casing.
      {"\xC6oo.\xE3", 0, "FOO     C  ", ""},
      // The directory part is set aside for the search.
      {"src/????????.c", 0, "????????C  ", "src/"},
      {"A:Sub\\x\\FOO.C", 1, "FOO     C  ", "Sub\\x\\"},
  };
  for (const RecordCase& c : cases) {
    SearchRecord record;
    ASSERT_TRUE(build_search_record(c.pattern, record)) << c.pattern;
    EXPECT_EQ(record.fcb[0], c.drive) << c.pattern;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.fcb + 1), 11),
              c.fields)
        << c.pattern;
    EXPECT_EQ(record.directory, c.directory) << c.pattern;
  }
}

TEST(SearchRecord, RefusesBadDrivesBlanksAndControlCharacters) {
  const std::string refused[] = {
      "Q:*.C", "q:X", "@:X", "1:????????", "Z:FOO",
      "FO O.C", "FOO. C", "\tFOO", std::string("FOO\x01.C"), "FOO.C\x1F",
      // Dropped characters are looked at too.
      "ABCDEFGHI J.C",
  };
  for (const std::string& pattern : refused) {
    SearchRecord record;
    EXPECT_FALSE(build_search_record(pattern, record)) << pattern;
  }
}

// ---------------------------------------------------------------- names

TEST(SearchEntryName, NameThenTypeEachUpToItsFirstBlank) {
  struct Case {
    const char* entry;  // drive byte and 11 characters
    const char* text;
  };
  const Case cases[] = {
      {"\x01" "FOO     C  ", "FOO.C"},
      {"\x01" "FOO        ", "FOO"},
      {"\x01" "ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {"\x01" "A B     C D", "A.C"},
      {"\x01" "FOO      X ", "FOO"},
      {"\x01" "        C  ", ".C"},
      {"\x01" "\xC6OO     \xC3  ", "FOO.C"},
      {"\x01" "x-1!    a~ ", "x-1!.a~"},
  };
  for (const Case& c : cases) {
    uint8_t entry[12];
    for (int i = 0; i < 12; ++i) entry[i] = uint8_t(c.entry[i]);
    EXPECT_EQ(search_entry_to_name(entry), c.text) << c.entry + 1;
  }
}

// ---------------------------------------------------------------- match

struct MatchCase {
  const char* pattern;
  const char* name;
  int drive;
  bool match;
};

TEST(MatchPattern, ExamplesAndEdges) {
  const MatchCase cases[] = {
      {"*.*", "FOO.C", 0, true},
      {"*.*", "LIB", 0, true},
      {"*.*", "-u", 0, true},
      {"*", "-u", 0, true},
      {"*", "LIB", 0, true},
      {"*", "FOO.C", 0, false},
      {"*", "", 0, true},
      {"*.C", "FOO.C", 0, true},
      {"*.C", "FOO.CC", 0, false},
      {"*.C", "FOO", 0, false},
      {"FOO?.C", "FOO.C", 0, false},
      {"FOO?.C", "FOOX.C", 0, true},
      {"A*B.C", "AXX.C", 0, true},
      {"A*.C", "AXX.C", 0, true},
      {"A*B.C", "A.C", 0, true},
      {"A*B.C", "B.C", 0, false},
      {"TEST*.ASM", "TEST1.ASM", 0, true},
      {"TEST*.ASM", "MAIN.ASM", 0, false},
      {"*.LBR", "LIB.LBR", 0, true},
      {"*.BAK", "FOO.BAK", 0, true},
      {"*.bak", "FOO.BAK", 0, false},
      {"foo.c", "FOO.C", 0, false},
      {"FOO.C", "FOO.C", 0, true},
      {"*X", "FOO", 0, true},
      {"FOO*", "FOOBAR", 0, true},
      {"FOO*", "FOO.C", 0, false},
      {"F??", "FOO", 0, true},
      {"???", "FO", 0, false},
      {"?", "", 0, false},
      {"", "", 0, true},
      {"", "X", 0, false},
      {"FO", "FOO", 0, false},
      {"*.*", "src/FOO.C", 0, true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(match_pattern(c.pattern, c.name, c.drive), c.match)
        << c.pattern << " vs " << c.name;
}

TEST(MatchPattern, DrivePrefixes) {
  const MatchCase cases[] = {
      // A prefix on one side only must name the saved drive.
      {"*.C", "B:FOO.C", 0, false},
      {"*.C", "B:FOO.C", 1, true},
      {"*.C", "A:FOO.C", 0, true},
      {"*.C", "A:FOO.C", 1, false},
      {"A:*.C", "FOO.C", 0, true},
      {"A:*.C", "FOO.C", 1, false},
      {"B:*.C", "FOO.C", 1, true},
      {"B:*.C", "FOO.C", 2, false},
      {"*.*", "A:FOO.C", 0, true},
      {"*.*", "A:FOO.C", 3, false},
      // The letter is taken as typed: a lower-case one names no drive.
      {"a:*.C", "FOO.C", 0, false},
      {"*.C", "a:FOO.C", 0, false},
      // On both sides the prefixes are compared as text, whatever the drive.
      {"B:*.C", "B:FOO.C", 0, true},
      {"B:*.C", "B:FOO.C", 1, true},
      {"A:*.C", "B:FOO.C", 0, false},
      {"a:*.C", "A:FOO.C", 0, false},
      {"?:*.C", "B:FOO.C", 0, true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(match_pattern(c.pattern, c.name, c.drive), c.match)
        << c.pattern << " vs " << c.name << " on drive " << c.drive;
}

// ---------------------------------------------------------------- expansion

std::vector<DirectoryItem> files(const Words& names) {
  std::vector<DirectoryItem> items;
  for (const std::string& n : names) items.push_back(DirectoryItem{n, true});
  return items;
}

class Expand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listed in no particular order, in mixed case, with a directory and a
    // hidden file that the search passes over.
    ops_.dirs[""] = files({"test1.asm", "README", "old.bak", "Foo.c",
                           "main.asm", "B.LBR", "Test2.ASM", "bar.C", "a.lbr",
                           ".hidden.c"});
    ops_.dirs[""].push_back(DirectoryItem{"sub.c", false});
    ops_.dirs["src/"] = files({"one.c", "Two.C", "three.h"});
  }

  // The words after the program, expanded; the program word must survive.
  Words expand(const Words& typed, int expect_result = 0) {
    Words args{"pamu"};
    args.insert(args.end(), typed.begin(), typed.end());
    Words before = args;
    int result = expand_wildcards(args, ops_);
    EXPECT_EQ(result, expect_result);
    if (result != 0) {
      EXPECT_EQ(args, before);
    }
    EXPECT_EQ(args.at(0), "pamu");
    return Words(args.begin() + 1, args.end());
  }

  ListingOps ops_;
};

TEST_F(Expand, PlainWordsPassThroughAndMissesVanish) {
  EXPECT_EQ(expand({"-u", "LIB", "FOO.C"}), (Words{"-u", "LIB", "FOO.C"}));
  EXPECT_EQ(expand({"-u", "LIB", "*.XYZ"}), (Words{"-u", "LIB"}));
  EXPECT_EQ(expand({}), Words{});
}

TEST_F(Expand, FoundNamesAreUpperCaseInNameOrder) {
  EXPECT_EQ(expand({"-u", "LIB", "*.ASM", "!TEST*.ASM"}),
            (Words{"-u", "LIB", "MAIN.ASM"}));
  EXPECT_EQ(expand({"-u", "LIB", "*.c"}),
            (Words{"-u", "LIB", "BAR.C", "FOO.C"}));
  EXPECT_EQ(expand({"-u", "LIB", "*.*"}),
            (Words{"-u", "LIB", "A.LBR", "B.LBR", "BAR.C", "FOO.C", "MAIN.ASM",
                   "OLD.BAK", "README", "TEST1.ASM", "TEST2.ASM"}));
  EXPECT_EQ(expand({"-u", "LIB", "FOO?.C"}), (Words{"-u", "LIB", "FOO.C"}));
}

TEST_F(Expand, TheLibraryArgumentExpandsToo) {
  EXPECT_EQ(expand({"-l", "*.LBR"}), (Words{"-l", "A.LBR", "B.LBR"}));
  EXPECT_EQ(expand({"-l", "*.XYZ", "next"}), (Words{"-l", "next"}));
}

TEST_F(Expand, LeadingExclusionAddsEverythingLast) {
  EXPECT_EQ(expand({"!*.BAK", "-u", "LIB"}),
            (Words{"-u", "LIB", "A.LBR", "B.LBR", "BAR.C", "FOO.C", "MAIN.ASM",
                   "README", "TEST1.ASM", "TEST2.ASM"}));
  // Not first: it only removes.
  EXPECT_EQ(expand({"-u", "LIB", "!*.BAK"}), (Words{"-u", "LIB"}));
  EXPECT_EQ(expand({"-u", "LIB", "OLD.BAK", "!*.BAK"}), (Words{"-u", "LIB"}));
}

TEST_F(Expand, ExclusionsRemoveCommandWordAndLibraryName) {
  EXPECT_EQ(expand({"-u", "LIB.LBR", "*.*", "!*.LBR"}),
            (Words{"-u", "BAR.C", "FOO.C", "MAIN.ASM", "OLD.BAK", "README",
                   "TEST1.ASM", "TEST2.ASM"}));
  // "*" is every word without a dot: -u, LIB and README.
  EXPECT_EQ(expand({"-u", "LIB", "*.*", "!*"}),
            (Words{"A.LBR", "B.LBR", "BAR.C", "FOO.C", "MAIN.ASM", "OLD.BAK",
                   "TEST1.ASM", "TEST2.ASM"}));
}

TEST_F(Expand, ExclusionsKeepTheirCase) {
  Words all{"-u", "LIB", "A.LBR", "B.LBR", "BAR.C", "FOO.C", "MAIN.ASM",
            "OLD.BAK", "README", "TEST1.ASM", "TEST2.ASM"};
  EXPECT_EQ(expand({"-u", "LIB", "*.*", "!*.bak"}), all);
  all.erase(all.begin() + 7);
  EXPECT_EQ(expand({"-u", "LIB", "*.*", "!*.BAK"}), all);
  // A typed word keeps its case, so a lower-case exclusion can hit it.
  EXPECT_EQ(expand({"-u", "lib", "x.bak", "!*.bak"}), (Words{"-u", "lib"}));
}

TEST_F(Expand, SeveralExclusionsApplyInTurn) {
  EXPECT_EQ(expand({"-u", "LIB", "*.*", "!*.ASM", "!*.LBR", "!README"}),
            (Words{"-u", "LIB", "BAR.C", "FOO.C", "OLD.BAK"}));
  // Only the first word brings in "*.*", once.
  EXPECT_EQ(expand({"!X", "!Y", "-u"}),
            (Words{"-u", "A.LBR", "B.LBR", "BAR.C", "FOO.C", "MAIN.ASM",
                   "OLD.BAK", "README", "TEST1.ASM", "TEST2.ASM"}));
}

TEST_F(Expand, NamesTwiceStandTwice) {
  EXPECT_EQ(expand({"-u", "LIB", "FOO.C", "FOO.C", "*.C"}),
            (Words{"-u", "LIB", "FOO.C", "FOO.C", "BAR.C", "FOO.C"}));
  EXPECT_EQ(expand({"-u", "LIB", "*.C", "*.C"}),
            (Words{"-u", "LIB", "BAR.C", "FOO.C", "BAR.C", "FOO.C"}));
}

TEST_F(Expand, DrivePrefixes) {
  EXPECT_EQ(expand({"-u", "LIB", "a:*.c"}),
            (Words{"-u", "LIB", "A:BAR.C", "A:FOO.C"}));
  // A: is the only drive: a pattern on another finds nothing.
  EXPECT_EQ(expand({"-u", "LIB", "B:*.C"}), (Words{"-u", "LIB"}));
  // An exclusion without a drive applies to names on the current drive.
  EXPECT_EQ(expand({"-u", "LIB", "A:*.C", "!*.C"}), (Words{"-u", "LIB"}));
  EXPECT_EQ(expand({"-u", "LIB", "B:FOO.C", "!*.C"}),
            (Words{"-u", "LIB", "B:FOO.C"}));
  EXPECT_EQ(expand({"-u", "LIB", "B:FOO.C", "!B:*.C"}), (Words{"-u", "LIB"}));
  EXPECT_EQ(expand({"-u", "LIB", "*.C", "!A:*.C"}), (Words{"-u", "LIB"}));
  EXPECT_EQ(expand({"-u", "LIB", "A:*.C", "!B:*.C"}),
            (Words{"-u", "LIB", "A:BAR.C", "A:FOO.C"}));
}

TEST_F(Expand, DirectoryPartIsSearchedAndKept) {
  EXPECT_EQ(expand({"-u", "LIB", "src/*.c"}),
            (Words{"-u", "LIB", "src/ONE.C", "src/TWO.C"}));
  EXPECT_EQ(expand({"-u", "LIB", "a:src/*.*", "!*.H"}),
            (Words{"-u", "LIB", "A:src/ONE.C", "A:src/TWO.C"}));
  EXPECT_EQ(ops_.asked, (Words{"src/", "src/"}));
  // A directory that cannot be listed finds nothing.
  EXPECT_EQ(expand({"-u", "LIB", "nodir/*.c"}), (Words{"-u", "LIB"}));
}

TEST_F(Expand, ArgumentsWithoutASearchRecordStandAsTyped) {
  EXPECT_EQ(expand({"-u", "LIB", "q:*.c", "Z:FOO?", "my *.c", "\t*.c", "*.c"}),
            (Words{"-u", "LIB", "q:*.c", "Z:FOO?", "my *.c", "\t*.c", "BAR.C",
                   "FOO.C"}));
  EXPECT_EQ(ops_.asked.size(), 1u);
}

TEST_F(Expand, AtMost511ArgumentsElseNothingChanges) {
  Words many;
  for (int i = 0; i < 509; ++i) many.push_back("F" + std::to_string(1000 + i) + ".X");
  ops_.dirs[""] = files(many);
  Words got = expand({"-u", "LIB", "*.X"});
  ASSERT_EQ(got.size(), 511u);
  EXPECT_EQ(got[2], "F1000.X");
  EXPECT_EQ(got[510], "F1508.X");
  // One more found name is a 512th argument: the typed words stay.
  many.push_back("F1509.X");
  ops_.dirs[""] = files(many);
  EXPECT_EQ(expand({"-u", "LIB", "*.X"}, -1), (Words{"-u", "LIB", "*.X"}));
  // The limit counts before exclusions take names out again.
  EXPECT_EQ(expand({"-u", "LIB", "*.X", "!F1*.X"}, -1),
            (Words{"-u", "LIB", "*.X", "!F1*.X"}));
  // Plain words after a full vector fail the same way.
  many.pop_back();
  ops_.dirs[""] = files(many);
  EXPECT_EQ(expand({"-u", "LIB", "*.X", "Y"}, -1),
            (Words{"-u", "LIB", "*.X", "Y"}));
}

// The notes beside the words: which words a pattern found, kept in step
// while exclusions take words out, and the files passed over for names
// that do not fit, judged by the name cut to the directory form.
TEST_F(Expand, NotesTellFoundWordsAndFilesPassedOver) {
  ops_.dirs[""] = files({"main.asm", "old.bak", "notes.txt", "report2026.txt",
                         "a.b.c", "long-name.bak", ".hidden-long.txt"});
  ops_.dirs["src/"] = files({"one.c", "long-name.c"});
  struct Case {
    Words typed;
    Words words;
    std::vector<bool> found;
    Words passed_over;
  };
  const Case cases[] = {
      {{"-u", "LIB", "X.C", "*.*", "Y.C", "!*.BAK"},
       {"-u", "LIB", "X.C", "MAIN.ASM", "NOTES.TXT", "Y.C"},
       {false, false, false, false, true, true, false},
       {"a.b.c", "report2026.txt"}},
      {{"!*.ASM", "-u", "LIB"},
       {"-u", "LIB", "NOTES.TXT", "OLD.BAK"},
       {false, false, false, true, true},
       {"a.b.c", "long-name.bak", "report2026.txt"}},
      {{"-u", "LIB", "*.TXT", "report*.*", "src/*.c"},
       {"-u", "LIB", "NOTES.TXT", "src/ONE.C"},
       {false, false, false, true, true},
       {"report2026.txt", "src/long-name.c"}},
      {{"-u", "LIB", "*.C"}, {"-u", "LIB"}, {false, false, false}, {"a.b.c"}},
  };
  for (const Case& c : cases) {
    Words args{"pamu"};
    args.insert(args.end(), c.typed.begin(), c.typed.end());
    ExpansionNotes notes;
    ASSERT_EQ(expand_wildcards(args, ops_, &notes), 0);
    EXPECT_EQ(Words(args.begin() + 1, args.end()), c.words) << c.typed[2];
    EXPECT_EQ(notes.found, c.found) << c.typed[2];
    EXPECT_EQ(notes.passed_over, c.passed_over) << c.typed[2];
  }
}

TEST_F(Expand, NoNotesWhenTheExpansionGivesUp) {
  Words many;
  for (int i = 0; i < 510; ++i) many.push_back("F" + std::to_string(1000 + i) + ".X");
  many.push_back("report2026.x");
  ops_.dirs[""] = files(many);
  Words args{"pamu", "-u", "LIB", "*.X"};
  ExpansionNotes notes;
  EXPECT_EQ(expand_wildcards(args, ops_, &notes), -1);
  EXPECT_TRUE(notes.found.empty());
  EXPECT_TRUE(notes.passed_over.empty());
}

}  // namespace
}  // namespace classic_cli
