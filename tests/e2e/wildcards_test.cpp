// Wildcard arguments and "!" exclusions, end to end: patterns passed as
// single words (as a shell passes quoted ones), files named in mixed case,
// and the words that reach the front end and the commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;
using Words = std::vector<std::string>;

constexpr const char* kPrompt = "Number of slots (3 - 255, 0 to abort): ";
constexpr const char* kIllegalType =
    "pamu:\tError- illegal filetype for library file.\n"
    "\tIf a filetype is supplied, it must be \".LBR\".\n"
    "\tIf no filetype is supplied, \".LBR\" is assumed.\n";

std::string word_limit(int count) {
  return "pamu: Program only allows 128 input names,\n      and " +
         std::to_string(count) +
         " names are present.  Please cut\n      down on size of input list.\n";
}

std::string added(const Words& names) {
  std::string out;
  for (const std::string& n : names) out += "Adding new file " + n + "\n";
  return out;
}

// NAME.EXT of an 11-byte directory name.
std::string display(const std::string& field) {
  std::string name = field.substr(0, 8), type = field.substr(8, 3);
  name.erase(name.find_last_not_of(' ') + 1);
  type.erase(type.find_last_not_of(' ') + 1);
  return type.empty() ? name : name + "." + type;
}

// A folder of files named in mixed case; each file holds its own name, so
// that a member shows which file it came from.
class Wild : public ::testing::Test {
 protected:
  void make(const Words& names) {
    for (const std::string& n : names) write_file(dir_ / n, "data of " + n + "\n");
  }
  void make_folder(const std::string& name) {
    ASSERT_EQ(::mkdir((dir_ / name).c_str(), 0755), 0);
  }
  RunResult pamu(const Words& args, std::optional<std::string> input = "20\n") {
    return run(pamu_path(), args, RunOptions{dir_.path(), std::move(input), "", {}});
  }
  // The active members of a library: name and data, in directory order.
  std::vector<std::pair<std::string, std::string>> members(const std::string& lib) {
    ReadLibrary r = read_library(read_file(dir_ / lib));
    EXPECT_TRUE(r.valid) << lib;
    std::vector<std::pair<std::string, std::string>> out;
    for (const ReadMember& m : r.active) {
      EXPECT_TRUE(m.crc_ok) << m.entry.name;
      out.emplace_back(display(m.entry.name), m.data);
    }
    return out;
  }
  // The members expected when each came from the host file of that name.
  std::vector<std::pair<std::string, std::string>> from_files(
      const Words& members, const Words& files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < members.size(); ++i)
      out.emplace_back(members[i], "data of " + files[i] + "\n");
    return out;
  }
  TempDir dir_;
};

// The usual folder: sources, backups, a name without a type, and entries
// the search passes over (a hidden file, a folder named like a source).
class Sources : public Wild {
 protected:
  void SetUp() override {
    make({"main.asm", "Test1.ASM", "TEST2.asm", "util.Asm", "notes.TXT",
          "old.bak", "Data.BAK", "README", ".hidden.asm"});
    make_folder("sub.asm");
  }
};

TEST_F(Sources, AddsEveryMatchButTheExcluded) {
  RunResult r = pamu({"-u", "LIB", "*.ASM", "!TEST*.ASM"});
  EXPECT_EQ(r.out, kPrompt + added({"MAIN.ASM", "UTIL.ASM"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members("LIB.LBR"),
            from_files({"MAIN.ASM", "UTIL.ASM"}, {"main.asm", "util.Asm"}));
}

TEST_F(Sources, PatternsIgnoreCaseExclusionsDoNot) {
  // The pattern finds the files whatever their case; the lower-case
  // exclusion meets only upper-case names and removes nothing.
  RunResult r = pamu({"-u", "LIB", "*.asm", "!test*.asm"});
  EXPECT_EQ(r.out, kPrompt + added({"MAIN.ASM", "TEST1.ASM", "TEST2.ASM",
                                    "UTIL.ASM"}));
  EXPECT_EQ(r.status, 0);
}

TEST_F(Sources, ExclusionCaseAgainstEverything) {
  struct Case {
    const char* exclusion;
    Words names;
  };
  const Case cases[] = {
      {"!*.bak", {"DATA.BAK", "MAIN.ASM", "NOTES.TXT", "OLD.BAK", "README",
                  "TEST1.ASM", "TEST2.ASM", "UTIL.ASM"}},
      {"!*.BAK", {"MAIN.ASM", "NOTES.TXT", "README", "TEST1.ASM", "TEST2.ASM",
                  "UTIL.ASM"}},
  };
  for (const Case& c : cases) {
    ::unlink((dir_ / "LIB.LBR").c_str());
    RunResult r = pamu({"-u", "LIB", "*.*", c.exclusion});
    EXPECT_EQ(r.out, kPrompt + added(c.names)) << c.exclusion;
    EXPECT_EQ(r.status, 0) << c.exclusion;
  }
}

TEST_F(Sources, PatternThatFindsNothingVanishes) {
  RunResult r = pamu({"-u", "LIB", "*.XYZ"});
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(members("LIB.LBR").empty());
}

TEST_F(Sources, LeadingExclusionTakesEveryFileLast) {
  RunResult r = pamu({"!*.BAK", "-u", "LIB"});
  EXPECT_EQ(r.out, kPrompt + added({"MAIN.ASM", "NOTES.TXT", "README",
                                    "TEST1.ASM", "TEST2.ASM", "UTIL.ASM"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members("LIB.LBR"),
            from_files({"MAIN.ASM", "NOTES.TXT", "README", "TEST1.ASM",
                        "TEST2.ASM", "UTIL.ASM"},
                       {"main.asm", "notes.TXT", "README", "Test1.ASM",
                        "TEST2.asm", "util.Asm"}));
}

TEST_F(Sources, ExclusionAfterTheLibraryOnlyRemoves) {
  RunResult r = pamu({"-u", "LIB", "!*.BAK"});
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.status, 0);
}

TEST_F(Sources, ExclusionCanRemoveTheLibraryName) {
  // LIB.LBR goes, so the first name found, DATA.BAK, is the library.
  RunResult r = pamu({"-u", "LIB.LBR", "*.*", "!*.LBR"});
  EXPECT_EQ(r.out, kIllegalType);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir_ / "LIB.LBR"));
}

TEST_F(Sources, NameTwiceIsAddedTwice) {
  RunResult r = pamu({"-u", "LIB", "MAIN.ASM", "main*.asm"});
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file MAIN.ASM\n" +
                       "Updating existing file MAIN.ASM\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir_ / "LIB.LBR"));
  ASSERT_TRUE(lib.valid);
  EXPECT_EQ(lib.entries.at(1).status, 0xFE);
  EXPECT_EQ(lib.entries.at(1).name, "MAIN    ASM");
  EXPECT_EQ(members("LIB.LBR"), from_files({"MAIN.ASM"}, {"main.asm"}));
}

TEST_F(Sources, DrivePrefixes) {
  struct Case {
    Words args;
    std::string out;
  };
  const Case cases[] = {
      {{"-u", "LIB", "a:main*.asm", "a:util*"},
       kPrompt + added({"A:MAIN.ASM"})},
      // A: is the only drive; names found there carry the prefix.
      {{"-u", "LIB", "B:*.ASM"}, kPrompt},
      // An exclusion without a drive applies to the current drive's names.
      {{"-u", "LIB", "A:*.ASM", "!*.ASM"}, kPrompt},
      {{"-u", "LIB", "A:M*.ASM", "!B:*.ASM"}, kPrompt + added({"A:MAIN.ASM"})},
  };
  for (const Case& c : cases) {
    ::unlink((dir_ / "LIB.LBR").c_str());
    RunResult r = pamu(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.status, 0) << c.args[2];
  }
}

TEST_F(Sources, UnsearchableArgumentsStandAsTyped) {
  // No search record can be made from these: they reach the command as
  // typed, and the add reports the file it cannot find.
  const char* cases[] = {"q:*.asm", "my *.asm"};
  for (const char* word : cases) {
    ::unlink((dir_ / "LIB.LBR").c_str());
    std::string upper = word;
    for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch;
    RunResult r = pamu({"-u", "LIB", word});
    EXPECT_EQ(r.out, kPrompt + added({upper}) + "Cant find " + upper + "\n")
        << word;
    EXPECT_EQ(r.status, 1) << word;
  }
}

TEST_F(Wild, ExclusionOfEveryDotlessWordReplacesCommandAndLibrary) {
  // "!*" removes -q and NOLIB (and README): the first two names found,
  // -U.X and LIB.LBR, become the command word and the library.
  make({"-u.x", "Main.asm", "notes.TXT", "README"});
  FixtureLibrary empty;
  empty.directory_sectors = 2;
  write_file(dir_ / "lib.lbr", build_library(empty));
  RunResult r = pamu({"-q", "NOLIB", "*.*", "!*"}, std::nullopt);
  EXPECT_EQ(r.out, added({"MAIN.ASM", "NOTES.TXT"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members("lib.lbr"),
            from_files({"MAIN.ASM", "NOTES.TXT"}, {"Main.asm", "notes.TXT"}));
  EXPECT_FALSE(file_exists(dir_ / "NOLIB.LBR"));
}

TEST_F(Wild, LibraryArgumentExpands) {
  FixtureLibrary lib;
  lib.members.push_back(FixtureMember{dir_form("FOO.C"), "hello", 0, 0, 0, 0});
  write_file(dir_ / "a.lbr", build_library(lib));
  write_file(dir_ / "B.LBR", build_library(lib));
  // The first name found is the library; the second is a member name.
  RunResult r = pamu({"-l", "*.lbr"});
  EXPECT_EQ(r.out.substr(0, 17), "\nLibrary: A.LBR\nF");
  EXPECT_EQ(r.status, 0);
  // Found nowhere, the word vanishes and the next word is the library.
  r = pamu({"-l", "*.ARC", "other"});
  EXPECT_EQ(r.out, "Error: LBR file: OTHER.LBR, not found\n");
  EXPECT_EQ(r.status, 1);
  r = pamu({"-l", "*.ARC"});
  EXPECT_EQ(r.out.substr(0, 26), "PAMU Ver 5.00, 25 May 85; ");
}

TEST_F(Wild, DirectoryPartIsSearchedAndKept) {
  make_folder("Src");
  make({"Src/one.c", "Src/Two.C", "Src/three.h", "top.c"});
  make_folder("Src/sub.c");
  // With "\" the member names leave the directory out.
  RunResult r = pamu({"-u", "LIB", "src\\*.c"});
  EXPECT_EQ(r.out, kPrompt + added({"SRC\\ONE.C", "SRC\\TWO.C"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members("LIB.LBR"),
            from_files({"ONE.C", "TWO.C"}, {"Src/one.c", "Src/Two.C"}));
  // With "/" the same files are found and added.
  r = pamu({"-u", "NEW", "SRC/*.c"});
  EXPECT_EQ(r.out, kPrompt + added({"SRC/ONE.C", "SRC/TWO.C"}));
  EXPECT_EQ(r.status, 0);
  auto found = members("NEW.LBR");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].second, "data of Src/one.c\n");
  EXPECT_EQ(found[1].second, "data of Src/Two.C\n");
}

// Many files named f000.x, f001.x, ...
Words numbered(int count) {
  Words names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.x", i);
    names.push_back(name);
  }
  return names;
}

TEST_F(Wild, FoundNamesHaveNoEighteenWordCeiling) {
  // 126 member names are accepted, 127 make 129 words and are refused.
  make(numbered(126));
  RunResult r = pamu({"-l", "LIB", "*.X"});
  EXPECT_EQ(r.out, "Error: LBR file: LIB.LBR, not found\n");
  EXPECT_EQ(r.status, 1);
  make({"f126.x"});
  r = pamu({"-u", "LIB", "*.X"});
  EXPECT_EQ(r.out, word_limit(129));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir_ / "LIB.LBR"));
}

TEST_F(Wild, UpTo511ArgumentsExpandAndTheWordLimitRefusesThem) {
  make(numbered(509));
  RunResult r = pamu({"-u", "LIB", "*.X"});
  EXPECT_EQ(r.out, word_limit(511));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir_ / "LIB.LBR"));
}

TEST_F(Wild, MoreThan511ArgumentsFallBackToTheTypedWords) {
  // The limit counts found names before any exclusion removes them.
  make(numbered(510));
  RunResult r = pamu({"-u", "LIB", "*.X", "!F0*.X"});
  EXPECT_EQ(r.out, kPrompt + added({"*.X"}) + "Cant find *.X\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(members("LIB.LBR").empty());
}

}  // namespace
