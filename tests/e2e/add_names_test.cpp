// The names add takes, end to end: files whose names reduce to one member
// name in the same run, files that a pattern passes over because their
// names do not fit the directory form, and the library itself among the
// names a pattern finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;
using Words = std::vector<std::string>;
using Members = std::vector<std::pair<std::string, std::string>>;

// Asked when the library does not exist yet; runs on an existing one expect output without it. No
// newline follows, so the first message stands on the same line in the captured output.
constexpr const char* kPrompt = "Number of slots (3 - 255, 0 to abort): ";

// The line expected on standard error for a passed-over file. The file is spelled as on the host,
// unlike the upper-case names in the messages on standard output.
std::string skipped(const std::string& program, const std::string& file) {
  return program + ": Skipped " + file +
         ": a pattern finds only names of up to 8 characters, a dot and up "
         "to 3\n";
}

class AddNames : public ::testing::Test {
 protected:
  // Each file holds a text naming it, so a member shows where it came from.
  void make(const Words& names) {
    for (const std::string& n : names) write_file(dir_ / n, "data of " + n + "\n");
  }
  // The default input answers the slot prompt with 20, which lies within the 3 to 255 it accepts.
  // Arguments can be plain file names because the run is given the fixture's folder.
  RunResult run_program(const char* program, const Words& args,
                        std::optional<std::string> input = "20\n") {
    return run(program, args, RunOptions{dir_.path(), std::move(input), "", {}});
  }
  RunResult pamu(const Words& args, std::optional<std::string> input = "20\n") {
    return run_program(pamu_path(), args, std::move(input));
  }
  // The active members: 11-byte name and data, in directory order.
  Members members(const std::string& lib = "LIB.LBR") {
    // An invalid library fails the test here but does not stop it, so the comparison in the caller
    // still reports what was read.
    ReadLibrary r = read_library(read_file(dir_ / lib));
    EXPECT_TRUE(r.valid) << lib;
    Members out;
    for (const ReadMember& m : r.active) out.emplace_back(m.entry.name, m.data);
    return out;
  }
  // The expected pair for a member: the blank-padded 11 characters without a dot, and the text
  // make wrote into the file it came from.
  static std::pair<std::string, std::string> member(const std::string& field,
                                                    const std::string& file) {
    return {field, "data of " + file + "\n"};
  }
  TempDir dir_;
};

// ---- two files, one member name ----

TEST_F(AddNames, ASecondFileReducedToAStoredNameIsRefusedAndTheRestAdded) {
  make({"report2026.txt", "report2027.txt", "notes.txt"});
  // Both report names are cut to eight characters, REPORT20, and so meet in REPORT20.TXT. The
  // third file shows that a refusal does not end the run, although the status becomes 1.
  RunResult r = pamu({"-u", "LIB", "report2026.txt", "report2027.txt", "notes.txt"});
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file REPORT2026.TXT\n"
                       "Cant add REPORT2027.TXT: REPORT2026.TXT was stored as "
                       "REPORT20.TXT in this run\n"
                       "Adding new file NOTES.TXT\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The data is that of report2026.txt: the refused file has not overwritten the member stored
  // before it.
  EXPECT_EQ(members(), (Members{member("REPORT20TXT", "report2026.txt"),
                                member("NOTES   TXT", "notes.txt")}));
}

TEST_F(AddNames, EveryReductionThatMeetsAStoredNameIsRefused) {
  // One way for two different files to reach the same member name. The second typed file is the
  // one refused, so the order in typed matters.
  struct Case {
    const char* what;
    Words files;       // made in the folder, the first also typed first
    Words typed;       // as typed after the library
    std::string out;   // after the prompt
    Members stored;
  };
  // Made before the loop, since one case writes sub/one.txt into it.
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  // Three reductions: the middle part between dots is dropped (a.b.c and a.x.c both give A.C), the
  // folder is dropped, and a type is cut to three characters (html and htmx both give HTM).
  const Case cases[] = {
      {"more dots than one", {"a.b.c", "a.x.c"}, {"a.b.c", "a.x.c"},
       "Adding new file A.B.C\n"
       "Cant add A.X.C: A.B.C was stored as A.C in this run\n",
       {member("A       C  ", "a.b.c")}},
      {"one name in two folders", {"sub/one.txt", "one.txt"},
       {"sub/one.txt", "one.txt"},
       "Adding new file SUB/ONE.TXT\n"
       "Cant add ONE.TXT: SUB/ONE.TXT was stored as ONE.TXT in this run\n",
       {member("ONE     TXT", "sub/one.txt")}},
      {"a long type", {"page.html", "page.htmx"}, {"page.html", "page.htmx"},
       "Adding new file PAGE.HTML\n"
       "Cant add PAGE.HTMX: PAGE.HTML was stored as PAGE.HTM in this run\n",
       {member("PAGE    HTM", "page.html")}},
  };
  for (const Case& c : cases) {
    // The library is removed before each case, so the prompt comes again and the members are those
    // of this case alone. Files left by earlier cases do no harm, as the names are typed in full
    // and no pattern is used.
    SCOPED_TRACE(c.what);
    ::unlink((dir_ / "LIB.LBR").c_str());
    make(c.files);
    Words args = {"-u", "LIB"};
    args.insert(args.end(), c.typed.begin(), c.typed.end());
    RunResult r = pamu(args);
    EXPECT_EQ(r.out, kPrompt + c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(members(), c.stored);
  }
}

TEST_F(AddNames, TheSameFileTwiceIsStillAnUpdate) {
  make({"main.asm"});
  // Three spellings of one file on disk. A stored name met again by the same file counts as an
  // update, even when the folder part or the case is written differently.
  RunResult r = pamu({"-u", "LIB", "main.asm", "./MAIN.ASM", "main.asm"});
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file MAIN.ASM\n" +
                       "Updating existing file ./MAIN.ASM\n" +
                       "Updating existing file MAIN.ASM\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members(), (Members{member("MAIN    ASM", "main.asm")}));
}

TEST_F(AddNames, AMemberFromAnEarlierRunIsReplacedAsBefore) {
  make({"report2026.txt", "report2027.txt"});
  ASSERT_EQ(pamu({"-u", "LIB", "report2026.txt"}).status, 0);
  // The refusal covers names stored in the same run. A new run starts without them, so
  // report2027.txt may replace the REPORT20.TXT that report2026.txt left in the library.
  RunResult r = pamu({"-u", "LIB", "report2027.txt"});
  EXPECT_EQ(r.out, "Updating existing file REPORT2027.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members(), (Members{member("REPORT20TXT", "report2027.txt")}));
}

TEST_F(AddNames, PemiRefusesTheSame) {
  make({"report2026.txt", "report2027.txt"});
  RunResult r = run_program(pemi_path(), {"-u", "LIB", "report2026.txt", "report2027.txt"});
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file REPORT2026.TXT\n"
                       "Cant add REPORT2027.TXT: REPORT2026.TXT was stored as "
                       "REPORT20.TXT in this run\n");
  EXPECT_EQ(r.status, 1);
}

// ---- names a pattern passes over ----

TEST_F(AddNames, APatternTellsEachFileItPassesOverAndAddsTheRest) {
  // Two names fit: notes.txt and README, which needs no type. Three are told: one with two dots,
  // one with a space, one longer than eight characters. The hidden file, like the folder made
  // below, is passed over without a message.
  make({"report2026.txt", "notes.txt", "a.b.c", ".hidden.txt", "has space.txt",
        "README"});
  ASSERT_EQ(::mkdir((dir_ / "folder.with.dots").c_str(), 0755), 0);
  RunResult r = pamu({"-u", "LIB", "*.*"});
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file NOTES.TXT\n" +
                       "Adding new file README\n");
  // The messages come in the byte order of the host names, not in the order in which the files
  // were made.
  EXPECT_EQ(r.err, skipped("pamu", "a.b.c") + skipped("pamu", "has space.txt") +
                       skipped("pamu", "report2026.txt"));
  // A file passed over makes the status 1 even though the others were added.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(members(), (Members{member("NOTES   TXT", "notes.txt"),
                                member("README     ", "README")}));
}

TEST_F(AddNames, WhatIsPassedOverFollowsThePatternsAndTheExclusions) {
  ASSERT_EQ(::mkdir((dir_ / "src").c_str(), 0755), 0);
  make({"report2026.txt", "a.b.c", "notes.txt", "old-backup.bak",
        "src/long-name.c", "src/main.c"});
  // The patterns of one run and the whole of its standard error; an empty err also means that
  // status 0 is expected.
  struct Case {
    Words patterns;
    std::string err;
  };
  // The reduced name decides: report2026.txt becomes REPORT20.TXT, which *.TXT and REPORT*.* find,
  // and old-backup.bak is caught by !*.BAK. Exclusions alone select whatever they do not exclude,
  // so a.b.c is still told. A pattern without a folder does not report src/long-name.c.
  const Case cases[] = {
      // Judged by the name reduced as add reduces it: a.b.c is A.C.
      {{"*.TXT"}, skipped("pamu", "report2026.txt")},
      {{"*.C"}, skipped("pamu", "a.b.c")},
      {{"REPORT*.*"}, skipped("pamu", "report2026.txt")},
      {{"*.ASM"}, ""},
      // Once per file, however many patterns pass it over.
      {{"*.*", "*.TXT", "report*.txt"},
       skipped("pamu", "a.b.c") + skipped("pamu", "old-backup.bak") +
           skipped("pamu", "report2026.txt")},
      // An exclusion of the reduced name leaves the file out quietly.
      {{"*.*", "!*.BAK"}, skipped("pamu", "a.b.c") + skipped("pamu", "report2026.txt")},
      {{"!*.BAK", "!*.TXT"}, skipped("pamu", "a.b.c")},
      // The pattern's folder part comes with the name.
      {{"src/*.c"}, skipped("pamu", "src/long-name.c")},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& p : c.patterns) label += p + " ";
    SCOPED_TRACE(label);
    ::unlink((dir_ / "LIB.LBR").c_str());
    Words args;
    // Patterns that begin with an exclusion go before -u, the others after the library name. Just
    // the first pattern is looked at, so "*.*" with "!*.BAK" is typed after LIB.
    if (c.patterns[0][0] == '!') {
      args = c.patterns;
      args.insert(args.end(), {"-u", "LIB"});
    } else {
      args = {"-u", "LIB"};
      args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    }
    RunResult r = pamu(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.out;
  }
}

// A long name that add would cut to another type is told as passed over
// when the pattern finds it as it stands.
TEST_F(AddNames, ALongNameThePatternFindsAsItStandsIsTold) {
  make({"toolongname.txt", "notes.txt", "averylongname", "other.doc"});
  struct Case {
    Words patterns;
    std::string err;
  };
  // The untyped averylongname is told for *.* but not for *.TXT. The last case finds other.doc,
  // which fits, so the long names lying beside it bring no message and the status stays 0.
  const Case cases[] = {
      {{"*.TXT"}, skipped("pamu", "toolongname.txt")},
      {{"TOOLONG*.TXT"}, skipped("pamu", "toolongname.txt")},
      {{"*.*"}, skipped("pamu", "averylongname") + skipped("pamu", "toolongname.txt")},
      {{"*.DOC"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    ::unlink((dir_ / "LIB.LBR").c_str());
    Words args = {"-u", "LIB"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    RunResult r = pamu(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.out;
  }
}

TEST_F(AddNames, OnlyAddTellsWhatAPatternPassedOver) {
  // The library has a member that *.TXT finds, while the folder has a file that add would report.
  // Deleting picks among the members, so the file must go unmentioned.
  FixtureLibrary lib;
  lib.members.push_back(FixtureMember{dir_form("NOTES.TXT"), "notes", 0, 0, 0, 0});
  const std::string before = build_library(lib);
  write_file(dir_ / "LIB.LBR", before);
  make({"report2026.txt"});
  RunResult r = pamu({"-d", "LIB", "*.TXT"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(AddNames, PemiTellsItInItsOwnName) {
  make({"report2026.txt", "notes.txt"});
  RunResult r = run_program(pemi_path(), {"-u", "LIB", "*.TXT"});
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file NOTES.TXT\n");
  // The wording is shared by both programs; just the name in front differs.
  EXPECT_EQ(r.err, skipped("pemi", "report2026.txt"));
  EXPECT_EQ(r.status, 1);
}

// ---- the library among what a pattern finds ----

TEST_F(AddNames, APatternNeverAddsTheLibraryItself) {
  make({"main.asm", "notes.txt", "old.bak"});
  // With an exclusion and no other pattern, the run takes the remaining files. It also creates
  // LIB.LBR, which the second run then meets in the folder.
  RunResult first = pamu({"!*.BAK", "-u", "LIB"});
  EXPECT_EQ(first.out, std::string(kPrompt) + "Adding new file MAIN.ASM\n" +
                           "Adding new file NOTES.TXT\n");
  EXPECT_EQ(first.status, 0);
  // LIB.LBR is found this time, and passed over without a word.
  RunResult again = pamu({"!*.BAK", "-u", "LIB"});
  EXPECT_EQ(again.out, "Updating existing file MAIN.ASM\n"
                       "Updating existing file NOTES.TXT\n");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.status, 0);
  // Still two members after the second run: the library has not become a member of itself.
  EXPECT_EQ(members(), (Members{member("MAIN    ASM", "main.asm"),
                                member("NOTES   TXT", "notes.txt")}));
  // The pattern *.LBR finds the library and drops it silently. The name typed in full is taken up
  // and then refused, so the messages appear once and the status is 1.
  RunResult typed = pamu({"-u", "LIB", "*.LBR", "LIB.LBR"});
  EXPECT_EQ(typed.out, "Adding new file LIB.LBR\n"
                       "Cant add LIB.LBR: it is the library itself\n");
  EXPECT_EQ(typed.status, 1);
}

TEST_F(AddNames, ALibraryWhoseNameDoesNotFitIsNotToldAsPassedOver) {
  make({"main.asm"});
  // my-library has ten characters, too many for the directory form. This run creates the library,
  // so it is the next one that finds it in the folder.
  RunResult first = pamu({"-u", "my-library", "*.*"});
  EXPECT_EQ(first.out, std::string(kPrompt) + "Adding new file MAIN.ASM\n");
  EXPECT_EQ(first.status, 0);
  RunResult again = pamu({"-u", "my-library", "*.*"});
  EXPECT_EQ(again.out, "Updating existing file MAIN.ASM\n");
  // Without an exception for the library itself, *.* would report it as skipped here and the
  // status would be 1.
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.status, 0);
}

}  // namespace
