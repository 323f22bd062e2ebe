// The habits Linux users bring, end to end: list's member patterns, the
// names it shows and --paths; -x on list, cat, extract and expand; cat of
// a whole library; -q and -v on the commands that write; the short names
// and the suggestions for a mistyped command or option; the completion
// scripts, run by bash and zsh; SOURCE_DATE_EPOCH in lbr add. Libraries
// and squeezed files come from the test support's own writers and are
// read back with its own reader; the expected text is written from them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using namespace testing_support;

std::string lbr() { return LBR_PATH; }

// ---- the files -------------------------------------------------------------

const std::string kHello = "Hello, world\n";
const std::string kAsm = "; KMD23: a keyboard macro driver\n\tORG 100H\n\tRET\n";
// Has CR LF line ends where the other texts have a bare line feed, so a command that converted
// line ends while expanding would be caught.
const std::string kDoc = "How to use it.\r\nPress a key.\r\n";
const std::string kFoo = "\tJMP 0\n";
const std::string kSolo = "\tLXI H,0\n\tRET\n";
const std::string kReadme = "Read me first.\n";

// Bytes that are not text, from zero up and no two alike, since 11 is odd and there are fewer than
// 256. Byte 142 is 0x1A (142 * 11 = 1562 = 6 * 256 + 26), the character that ends a CP/M text
// file, so output that stopped there would come out short.
std::string data_bytes() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += char((i * 11) & 0xFF);
  return s;
}

FixtureMember member(const std::string& display, const std::string& data) {
  FixtureMember m;
  m.name = dir_form(display);
  m.data = data;
  return m;
}

// A squeezed file carries its original name, and that is the name list, cat and extract work with
// beside the stored one. Constants of one source file are initialised in the order they stand, so
// these have to follow the texts they are made from.
const std::string kKmdSqueezed = squeezed("KMD23.ASM", kAsm);
const std::string kDocSqueezed = squeezed("NOTES.DOC", kDoc);
const std::string kFooSqueezed = squeezed("FOO.ASM", kFoo);
const std::string kSoloSqueezed = squeezed("SOLO.ASM", kSolo);

// HELLO.TXT, KMD23.AZM (KMD23.ASM squeezed), NOTES.DQC (NOTES.DOC
// squeezed), DATA.BIN.
FixtureLibrary games_layout() {
  FixtureLibrary layout;
  // The directory takes 256 bytes, eight entries with the directory's own, so HELLO.TXT's data
  // starts at byte 256. The salvage test below damages that byte, and the long -v test needs six
  // of the seven slots.
  layout.directory_sectors = 2;  // 7 slots
  layout.members = {member("HELLO.TXT", kHello), member("KMD23.AZM", kKmdSqueezed),
                    member("NOTES.DQC", kDocSqueezed), member("DATA.BIN", data_bytes())};
  return layout;
}
std::string games() { return build_library(games_layout()); }

// README.TXT and FOO.AQM (FOO.ASM squeezed).
std::string other() {
  FixtureLibrary layout;
  layout.members = {member("README.TXT", kReadme), member("FOO.AQM", kFooSqueezed)};
  return build_library(layout);
}

// "    SIZE  NAME\n", as list's short form has it.
std::string short_line(size_t size, const std::string& name) {
  char head[32];
  std::snprintf(head, sizeof head, "%8zu  ", size);
  return head + name + "\n";
}

// The second line of every usage error tested here; the command is given by its full name even
// where a short one was typed.
std::string usage_hint(const std::string& command) {
  return "Try '" + command + " --help' for more information.\n";
}

// Serves both for what a case starts with and for what it should leave. For a folder the bytes are
// not used.
struct File {
  std::string path;  // ending in "/": a folder
  std::string bytes;
};

// Built once and shared by the tables below. A test that changes a library calls games() for its
// own copy.
const File kGames{"GAMES.LBR", games()};
const File kOther{"OTHER.LBR", other()};

// One run of the command. The tables fill the fields by position, so a new field belongs at the
// end, and adding one elsewhere means going through every row.
struct Case {
  std::string label;
  std::vector<std::string> args;
  std::vector<File> given;
  std::string out;
  std::string err;
  int status = 0;
  // Files new or changed afterwards; every other file is as given.
  std::vector<File> after;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Runs the case in a fresh folder and checks its output, status and every
// file there afterwards.
void run_case(const Case& c, const std::map<std::string, std::string>& env = {}) {
  TempDir dir;
  // Keyed by path, which gives the names in sorted order for the comparison with list_tree further
  // down.
  std::map<std::string, std::string> expected;
  for (const File& f : c.given) {
    if (!f.path.empty() && f.path.back() == '/') {
      // Makes one level at a time, so a case has to give "tree/" before "tree/a/", and both before
      // the files in them.
      ASSERT_EQ(::mkdir((dir / f.path).c_str(), 0755), 0) << f.path;
      // Folders do not go into the expected list; what list_tree returns is compared as files
      // alone.
      continue;
    }
    write_file(dir / f.path, f.bytes);
    expected[f.path] = f.bytes;
  }
  // Laid over the given files: a path in both, such as the library that repair rewrites, is
  // expected with its new bytes. A file that should vanish cannot be expressed this way.
  for (const File& f : c.after) expected[f.path] = f.bytes;
  RunOptions options{dir.path(), std::nullopt, "", env};
  RunResult r = run(lbr(), c.args, options);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  std::vector<std::string> names;
  for (const auto& kv : expected) names.push_back(kv.first);
  // The whole list is compared, so a stray temporary file or an output the case does not name
  // fails it, as does a given file that has gone.
  EXPECT_EQ(list_tree(dir.path()), names);
  for (const auto& kv : expected)
    EXPECT_TRUE(read_file(dir / kv.first) == kv.second) << kv.first << ": bytes differ";
}

// ---- list: names, patterns, exclusions, --paths ----------------------------

std::string games_expanded() {
  // The four members in directory order under the names list shows by default. The two squeezed
  // ones keep their squeezed size.
  return short_line(kHello.size(), "HELLO.TXT") + short_line(kKmdSqueezed.size(), "KMD23.ASM") +
         short_line(kDocSqueezed.size(), "NOTES.DOC") + short_line(200, "DATA.BIN");
}

// Expected lines are put together from the sizes of the fixtures, so a change of text or of the
// squeezer does not ask for new numbers here.
std::vector<Case> list_cases() {
  const std::string kmd = short_line(kKmdSqueezed.size(), "KMD23.ASM");
  const std::string hello = short_line(kHello.size(), "HELLO.TXT");
  const std::string notes = short_line(kDocSqueezed.size(), "NOTES.DOC");
  const std::string data = short_line(200, "DATA.BIN");
  const std::string foo = short_line(kFooSqueezed.size(), "FOO.ASM");
  const std::string readme = short_line(kReadme.size(), "README.TXT");
  // A pattern or exclusion may fit either name of a member: "*.asm" and "*.AZM" both choose KMD23.
  // Everything excluded is an empty list with status 0, while a pattern that fits nothing is an
  // error. Arguments after the first are sorted into libraries and patterns: a file there that
  // holds no library, or a name such as NOPE.TXT, is a pattern, while NOPE.LBR and old/NOPE are
  // told as missing files.
  return {
      {"ExpandedNamesByDefault", {"list", "GAMES.LBR"}, {kGames}, games_expanded(), "", 0, {}},
      {"StoredNames", {"list", "--stored", "GAMES.LBR"}, {kGames},
       hello + short_line(kKmdSqueezed.size(), "KMD23.AZM") +
           short_line(kDocSqueezed.size(), "NOTES.DQC") + data,
       "", 0, {}},
      {"PatternByExpandedNameAnyCase", {"list", "GAMES.LBR", "*.asm"}, {kGames}, kmd, "", 0, {}},
      {"PatternByStoredName", {"list", "GAMES.LBR", "*.AZM"}, {kGames}, kmd, "", 0, {}},
      {"PatternsInDirectoryOrder", {"list", "GAMES.LBR", "notes.doc", "h*"}, {kGames},
       hello + notes, "", 0, {}},
      {"ExclusionsRepeated", {"list", "-x", "*.doc", "GAMES.LBR", "--exclude", "data.bin"},
       {kGames}, hello + kmd, "", 0, {}},
      {"ExclusionByStoredName", {"list", "GAMES.LBR", "-x", "*.?ZM"}, {kGames},
       hello + notes + data, "", 0, {}},
      {"ExcludedWinsOverAPattern", {"list", "GAMES.LBR", "*.TXT", "-x", "hello.txt"}, {kGames},
       "", "", 0, {}},
      {"PatternThatNamesNothing", {"list", "GAMES.LBR", "NOPE.TXT", "d*"}, {kGames}, data,
       "lbr: GAMES.LBR: NOPE.TXT: no such member\n", 1, {}},
      {"PatternOverSeveralLibraries", {"list", "GAMES.LBR", "OTHER.LBR", "*.ASM"},
       {kGames, kOther}, "GAMES.LBR:\n" + kmd + "\nOTHER.LBR:\n" + foo, "", 0, {}},
      {"ALibraryWithNoMatchIsLeftOut", {"list", "GAMES.LBR", "OTHER.LBR", "read*"},
       {kGames, kOther}, "OTHER.LBR:\n" + readme, "", 0, {}},
      {"APatternNoLibraryMatchesIsToldOnce", {"list", "GAMES.LBR", "OTHER.LBR", "zz*"},
       {kGames, kOther}, "", "lbr: zz*: no such member in the libraries listed\n", 1, {}},
      {"PathsOnEveryLine", {"list", "--paths", "GAMES.LBR", "OTHER.LBR", "*.asm"},
       {kGames, kOther}, "GAMES.LBR: KMD23.ASM\nOTHER.LBR: FOO.ASM\n", "", 0, {}},
      {"PathsWithStoredNames", {"list", "--paths", "--stored", "OTHER.LBR"}, {kOther},
       "OTHER.LBR: README.TXT\nOTHER.LBR: FOO.AQM\n", "", 0, {}},
      {"PathsRecursiveWithAFileOfItsOwn", {"list", "-r", "--paths", "tree", "*.ASM"},
       {{"tree/", ""}, {"tree/a/", ""}, {"tree/a/GAMES.LBR", games()}, {"tree/b/", ""},
        {"tree/b/OTHER.LBR", other()}, {"tree/b/SOLO.AQM", kSoloSqueezed},
        {"tree/b/NOTES.TXT", "not a library\n"}},
       "tree/a/GAMES.LBR: KMD23.ASM\ntree/b/OTHER.LBR: FOO.ASM\ntree/b/SOLO.AQM: SOLO.ASM\n", "",
       0, {}},
      // A member's name that is also a file there (one extracted before)
      // is a pattern still.
      {"AFileThereThatHoldsNoLibraryIsAPattern", {"list", "GAMES.LBR", "KMD23.ASM"},
       {kGames, {"KMD23.ASM", kAsm}}, kmd, "", 0, {}},
      {"ALibraryThereIsALibrary", {"list", "GAMES.LBR", "OTHER.LBR"}, {kGames, kOther},
       "GAMES.LBR:\n" + games_expanded() + "\nOTHER.LBR:\n" + readme + foo, "", 0, {}},
      {"AMissingLibraryIsToldMissing", {"list", "GAMES.LBR", "NOPE.LBR"}, {kGames},
       "GAMES.LBR:\n" + games_expanded(), "lbr: NOPE.LBR: no such file\n", 1, {}},
      {"AMissingPathIsToldMissing", {"list", "GAMES.LBR", "old/NOPE"}, {kGames},
       "GAMES.LBR:\n" + games_expanded(), "lbr: old/NOPE: no such file\n", 1, {}},
      {"StoredDoesNotGoWithJson", {"list", "--stored", "--json", "GAMES.LBR"}, {kGames}, "",
       "lbr: --json excludes --stored\n" + usage_hint("lbr list"), 2, {}},
  };
}

class LbrListHabits : public ::testing::TestWithParam<Case> {};
TEST_P(LbrListHabits, ListsWhatIsChosen) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, LbrListHabits, ::testing::ValuesIn(list_cases()),
                         PrintedCaseName());

// For tests that run several commands in one folder or check more than a table row can say. The
// folder is the caller's, so files stay from one run to the next.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
  return run(lbr(), args, RunOptions{dir.path(), std::nullopt, "", env});
}

// With -l, --paths puts the path before every line of the library, the
// summary's too, and drops the column heads.
TEST(LbrListPaths, LongLinesTooWithoutHeads) {
  TempDir dir;
  write_file(dir / "OTHER.LBR", other());
  // The expected text is made from a run without --paths, so this test holds whatever the columns
  // of the long form look like.
  RunResult plain = run_in(dir, {"list", "-l", "OTHER.LBR"});
  RunResult paths = run_in(dir, {"list", "-l", "--paths", "OTHER.LBR"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(paths.status, 0) << paths.err;
  std::istringstream lines(plain.out);
  std::string heads, expected;
  std::getline(lines, heads);
  // The first word of the line has to be "bytes", which proves that the line dropped here is the
  // column heads and not a member.
  EXPECT_EQ(heads.find("bytes"), heads.find_first_not_of(' ')) << heads;
  for (std::string line; std::getline(lines, line);) expected += "OTHER.LBR: " + line + "\n";
  EXPECT_EQ(paths.out, expected);
  // Without this count, both runs giving nothing after the heads would pass as equal.
  EXPECT_EQ(std::count(paths.out.begin(), paths.out.end(), '\n'), 3);  // 2 members, 1 summary
}

// --json lists only the members the patterns name, and every library.
TEST(LbrListPatterns, JsonHoldsTheChosenMembers) {
  TempDir dir;
  write_file(dir / "GAMES.LBR", games());
  write_file(dir / "OTHER.LBR", other());
  // "*.asm" chooses KMD23.AZM and FOO.AQM by their original names, and "foo*" takes the second out
  // again. OTHER.LBR then has no member left but still gets its object, where the short form
  // leaves such a library out.
  RunResult r = run_in(dir, {"list", "--json", "GAMES.LBR", "OTHER.LBR", "*.asm", "-x", "foo*"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Counts how often a text occurs in the output. It looks for the exact spacing after the colon,
  // so a change in the JSON's layout would show here as counts of 0.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"library\": \"GAMES.LBR\""), 1u) << r.out;
  EXPECT_EQ(count("\"library\": \"OTHER.LBR\""), 1u) << r.out;
  EXPECT_EQ(count("\"name\": \"KMD23.AZM\""), 1u) << r.out;
  for (const char* left_out : {"HELLO.TXT", "NOTES.DQC", "DATA.BIN", "README.TXT", "FOO.AQM"})
    EXPECT_EQ(count(std::string("\"name\": \"") + left_out + "\""), 0u) << left_out;
}

// ---- -x and MEMBER on cat, extract and expand --------------------------------

std::vector<Case> choosing_cases() {
  // cat writes the members one after another in directory order, squeezed ones expanded. An
  // exclusion that leaves nothing is still status 0. JUNK.TXT holds no compressed data, so the
  // clean status of its row shows that the exclusion is decided before the file is opened. -x at
  // the end of the line has no pattern to take and is a usage error, status 2.
  return {
      {"CatWithoutMemberWritesEveryMember", {"cat", "GAMES.LBR"}, {kGames},
       kHello + kAsm + kDoc + data_bytes(), "", 0, {}},
      {"CatExcludes", {"cat", "GAMES.LBR", "-x", "*.asm", "-x", "NOTES.DQC"}, {kGames},
       kHello + data_bytes(), "", 0, {}},
      {"CatPatternLessExclusion", {"cat", "GAMES.LBR", "*", "-x", "h*"}, {kGames},
       kAsm + kDoc + data_bytes(), "", 0, {}},
      {"ExtractExcludes", {"extract", "-C", "out", "GAMES.LBR", "-x", "*.doc"}, {kGames}, "", "",
       0, {{"out/DATA.BIN", data_bytes()}, {"out/HELLO.TXT", kHello}, {"out/KMD23.ASM", kAsm}}},
      {"ExtractAllOfTheNamedExcluded", {"extract", "-C", "out", "GAMES.LBR", "*.ASM", "-x", "k*"},
       {kGames}, "", "", 0, {}},
      {"ExpandExcludesByOriginalName",
       {"expand", "SOLO.AQM", "FOO.AQM", "-x", "solo.asm"},
       {{"SOLO.AQM", kSoloSqueezed}, {"FOO.AQM", kFooSqueezed}}, "", "", 0,
       {{"FOO.ASM", kFoo}}},
      {"ExpandExcludesByItsOwnName", {"expand", "SOLO.AQM", "FOO.AQM", "-x", "*.AQM"},
       {{"SOLO.AQM", kSoloSqueezed}, {"FOO.AQM", kFooSqueezed}}, "", "", 0, {}},
      {"ExpandExcludedIsNotEvenRead", {"expand", "JUNK.TXT", "FOO.AQM", "-x", "junk*"},
       {{"JUNK.TXT", "no compressed file\n"}, {"FOO.AQM", kFooSqueezed}}, "", "", 0,
       {{"FOO.ASM", kFoo}}},
      {"ExcludeNeedsAPattern", {"cat", "GAMES.LBR", "-x"}, {kGames}, "",
       "lbr: --exclude needs a value (PATTERN)\n" + usage_hint("lbr cat"), 2, {}},
  };
}

class LbrChoosing : public ::testing::TestWithParam<Case> {};
TEST_P(LbrChoosing, WritesWhatIsChosen) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, LbrChoosing, ::testing::ValuesIn(choosing_cases()),
                         PrintedCaseName());

// ---- -q and -v -------------------------------------------------------------

// GAMES.LBR with a directory CRC that no longer matches.
std::string games_stale_crc() {
  std::string lib = games();
  // Changes the low byte of the directory entry's CRC and nothing else. Repair can therefore give
  // back exactly the bytes of games(), which the quiet repair case expects.
  lib[16] = char(lib[16] ^ 0x55);
  return lib;
}

// What lbr pack, rename, undelete and delete leave is checked by the
// tests of those commands; here, what they say.
std::vector<Case> verbosity_cases() {
  // A file already there under the member's name, with other bytes. It is not in any row's list of
  // changes, so each row also checks that it was left alone.
  const File hello_there{"HELLO.TXT", "mine\n"};
  // -v writes the names of the files to standard output, while notes and errors go to standard
  // error. -q takes away the notes and the total but not an error or its status: the refusal to
  // replace HELLO.TXT is told with --quiet too.
  return {
      {"ExtractVerboseNamesEachFile", {"extract", "-v", "-C", "out", "GAMES.LBR", "*.TXT", "k*"},
       {kGames}, "out/HELLO.TXT\nout/KMD23.ASM\n", "", 0,
       {{"out/HELLO.TXT", kHello}, {"out/KMD23.ASM", kAsm}}},
      {"ExtractQuietTellsNoNote", {"extract", "-q", "-k", "GAMES.LBR", "HELLO.TXT"},
       {kGames, hello_there}, "", "", 0, {{"HELLO~1.TXT", kHello}}},
      {"ExtractWithoutQuietTellsTheNote", {"extract", "-k", "GAMES.LBR", "HELLO.TXT"},
       {kGames, hello_there}, "",
       "lbr: GAMES.LBR: HELLO.TXT: written as HELLO~1.TXT (HELLO.TXT is taken)\n"
       "lbr: GAMES.LBR: total: 1 written, 1 renamed\n",
       0, {{"HELLO~1.TXT", kHello}}},
      {"ExtractQuietStillTellsErrors", {"extract", "--quiet", "GAMES.LBR", "HELLO.TXT"},
       {kGames, hello_there}, "", "lbr: HELLO.TXT: exists; not replaced (-f replaces it)\n", 1,
       {}},
      {"ExpandVerbose", {"expand", "--verbose", "FOO.AQM"}, {{"FOO.AQM", kFooSqueezed}},
       "FOO.ASM\n", "", 0, {{"FOO.ASM", kFoo}}},
      {"QuietAndVerboseTogether", {"delete", "-q", "-v", "GAMES.LBR", "DATA.BIN"}, {kGames}, "",
       "lbr: --quiet excludes --verbose\n" + usage_hint("lbr delete"), 2, {}},
      {"RepairQuietSaysNothing", {"repair", "-q", "GAMES.LBR"}, {{"GAMES.LBR", games_stale_crc()}},
       "", "", 0, {kGames}},
      {"RepairQuietOfASoundLibrary", {"repair", "-q", "GAMES.LBR"}, {kGames}, "", "", 0, {}},
      {"SalvageQuietOfASoundLibrary", {"salvage", "-q", "-C", "out", "OTHER.LBR"}, {kOther}, "",
       "", 0, {{"out/README.TXT", kReadme}, {"out/FOO.ASM", kFoo}}},
  };
}

class LbrVerbosity : public ::testing::TestWithParam<Case> {};
TEST_P(LbrVerbosity, SaysWhatItIsAskedTo) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, LbrVerbosity, ::testing::ValuesIn(verbosity_cases()),
                         PrintedCaseName());

// The commands that change a library name what they did with -v, and say
// nothing beside their errors with -q.
TEST(LbrVerbosity, TheChangingCommandsNameWhatTheyDid) {
  // One library goes through all the commands, and each step builds on the one before, so a step
  // put in or moved changes what the later ones should say.
  TempDir dir;
  write_file(dir / "GAMES.LBR", games());
  write_file(dir / "a.txt", "new\n");
  write_file(dir / "hello.txt", kHello);
  // The second is even because a DOS time counts in steps of two. The member can then hold the
  // file's time exactly, and the -u step finds the file not newer.
  set_mtime(dir / "a.txt", utc_seconds(2020, 1, 2, 3, 4, 6));
  set_mtime(dir / "hello.txt", utc_seconds(2020, 1, 2, 3, 4, 6));
  // A.TXT takes slot 5. The new HELLO.TXT takes slot 6 and the old one in slot 1 is deleted, which
  // is why pack later copies HELLO.TXT last.
  RunResult r = run_in(dir, {"add", "-v", "GAMES.LBR", "a.txt", "hello.txt"});
  EXPECT_EQ(r.out, "GAMES.LBR: A.TXT: added from a.txt\nGAMES.LBR: HELLO.TXT: replaced from "
                   "hello.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // HELLO.TXT's member is as new as the file now.
  r = run_in(dir, {"add", "-v", "-u", "GAMES.LBR", "hello.txt"});
  EXPECT_EQ(r.out, "GAMES.LBR: HELLO.TXT: kept (hello.txt is not newer)\n");
  EXPECT_EQ(r.status, 0);
  r = run_in(dir, {"delete", "-v", "GAMES.LBR", "*.bin", "a.txt"});
  EXPECT_EQ(r.out, "GAMES.LBR: DATA.BIN: deleted\nGAMES.LBR: A.TXT: deleted\n");
  EXPECT_EQ(r.status, 0);
  r = run_in(dir, {"undelete", "-v", "GAMES.LBR", "DATA.BIN"});
  // The entry told is the slot: DATA.BIN was the fourth member and has kept its place through the
  // deletion.
  EXPECT_EQ(r.out, "GAMES.LBR: DATA.BIN: undeleted (entry 4)\n");
  EXPECT_EQ(r.status, 0);
  r = run_in(dir, {"rename", "-v", "GAMES.LBR", "data.bin", "stuff.dat"});
  EXPECT_EQ(r.out, "GAMES.LBR: DATA.BIN: renamed STUFF.DAT\n");
  EXPECT_EQ(r.status, 0);
  // The old HELLO.TXT and A.TXT are deleted: pack copies the rest in
  // directory order, the new HELLO.TXT last.
  r = run_in(dir, {"pack", "-v", "GAMES.LBR"});
  EXPECT_EQ(r.out, "GAMES.LBR: KMD23.AZM: copied\nGAMES.LBR: NOTES.DQC: copied\n"
                   "GAMES.LBR: STUFF.DAT: copied\nGAMES.LBR: HELLO.TXT: copied\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ReadLibrary after = read_library(read_file(dir / "GAMES.LBR"));
  ASSERT_TRUE(after.valid);
  std::vector<std::string> names;
  for (const ReadMember& m : after.active) names.push_back(m.entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{dir_form("KMD23.AZM"), dir_form("NOTES.DQC"),
                                             dir_form("STUFF.DAT"), dir_form("HELLO.TXT")}));
  // Quiet: a file dated before 1980 is added without its note.
  write_file(dir / "old.txt", "old\n");
  set_mtime(dir / "old.txt", utc_seconds(1975, 1, 1));
  // Run first without -q to show that the note exists; otherwise the silence of the next run would
  // prove nothing.
  r = run_in(dir, {"add", "GAMES.LBR", "old.txt"});
  EXPECT_EQ(r.err, "lbr: old.txt: dated 1975, before 1980: its member is dated 1980-01-01\n");
  r = run_in(dir, {"add", "-q", "GAMES.LBR", "old.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Errors are told all the same.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"delete", "NOPE.LBR", "X"},
           {"pack", "NOPE.LBR"},
           {"rename", "NOPE.LBR", "X", "Y"},
           {"undelete", "NOPE.LBR", "X"},
           {"add", "GAMES.LBR", "nope.txt"}}) {
    // Puts -q right after the command's name. The loop works on a copy of each list, so it may be
    // changed.
    args.insert(args.begin() + 1, "-q");
    r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // add is given a sound library and a missing file, so its message starts with the file; the
    // others start with the missing library.
    EXPECT_NE(r.err.find(args[0] == "add" ? "lbr: nope.txt: " : "lbr: NOPE.LBR: "),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
}

TEST(LbrVerbosity, SalvageQuietTellsOnlyWhatDidNotComeOutExact) {
  TempDir dir;
  std::string bad = games();
  // The directory fills the first 256 bytes, so this turns the 'H' into an 'I'.
  bad[256] = char(bad[256] ^ 1);  // HELLO.TXT's first byte, its CRC kept
  write_file(dir / "BAD.LBR", bad);
  RunResult loud = run_in(dir, {"salvage", "-C", "loud", "BAD.LBR"});
  RunResult quiet = run_in(dir, {"salvage", "-q", "-C", "quiet", "BAD.LBR"});
  EXPECT_EQ(loud.status, 1);
  EXPECT_EQ(quiet.status, 1);
  // Without -q a line for each of the four members and one for the library.
  EXPECT_EQ(std::count(loud.out.begin(), loud.out.end(), '\n'), 5) << loud.out;
  // With it, HELLO.TXT's alone, the same words, into its own folder.
  std::string hello_line = loud.out.substr(0, loud.out.find('\n') + 1);
  // A search backwards from position 0 can match only at the start, so this tests a prefix. The 13
  // bytes are the text's own length, without the rest of its sector.
  EXPECT_EQ(hello_line.rfind("BAD.LBR: HELLO.TXT: partial, 13 bytes -> loud/", 0), 0u)
      << hello_line;
  std::string expected = hello_line;
  // The two runs write to different folders, so the folder's name is the one part of the line
  // allowed to differ.
  expected.replace(expected.find("loud/"), 5, "quiet/");
  EXPECT_EQ(quiet.out, expected);
  EXPECT_EQ(quiet.err, loud.err);
  // Quiet changes what is said and not what is written.
  EXPECT_EQ(list_dir(dir / "quiet"), list_dir(dir / "loud"));
}

// ---- short names and suggestions ---------------------------------------------

std::vector<Case> naming_cases() {
  // The hint where no command could be made out. Once a command is known, the hint names that
  // command.
  const std::string hint = usage_hint("lbr");
  // A suggestion is made for swapped or missing letters, capitals and the start of a name; "ex"
  // fits three commands and names them all. Nothing is suggested for "frobnicate", which is near
  // no command, nor for the single letter "z". An option is compared without its "=now", but the
  // message repeats it as typed. Each of these mistakes is a usage error, status 2, and changes no
  // file.
  return {
      {"ShortList", {"l", "OTHER.LBR"}, {kOther},
       short_line(kReadme.size(), "README.TXT") + short_line(kFooSqueezed.size(), "FOO.ASM"), "",
       0, {}},
      {"ShortTest", {"t", "OTHER.LBR"}, {kOther}, "OTHER.LBR: ok (2 members)\n", "", 0, {}},
      {"ShortExtract", {"x", "OTHER.LBR", "foo.asm"}, {kOther}, "", "", 0, {{"FOO.ASM", kFoo}}},
      {"ShortDelete", {"d", "OTHER.LBR", "ZZZ"}, {kOther}, "",
       "lbr: OTHER.LBR: ZZZ: no such member\nlbr: OTHER.LBR: nothing deleted\n", 1, {}},
      {"ShortNameUsageHintNamesTheCommand", {"x", "--bogus", "OTHER.LBR"}, {kOther}, "",
       "lbr: unknown option '--bogus'\n" + usage_hint("lbr extract"), 2, {}},
      {"MistypedCommand", {"lst", "OTHER.LBR"}, {kOther}, "",
       "lbr: unknown subcommand 'lst'; did you mean 'list'?\n" + hint, 2, {}},
      {"SwappedLetters", {"expnad", "X"}, {}, "",
       "lbr: unknown subcommand 'expnad'; did you mean 'expand'?\n" + hint, 2, {}},
      {"TheStartOfSeveral", {"ex", "X"}, {}, "",
       "lbr: unknown subcommand 'ex'; did you mean 'extract', 'expand' or 'export'?\n" + hint, 2,
       {}},
      {"CapitalLetters", {"LIST", "X"}, {}, "",
       "lbr: unknown subcommand 'LIST'; did you mean 'list'?\n" + hint, 2, {}},
      {"NothingNear", {"frobnicate", "X"}, {}, "", "lbr: unknown subcommand 'frobnicate'\n" + hint,
       2, {}},
      {"OneLetterUnknown", {"z", "X"}, {}, "", "lbr: unknown subcommand 'z'\n" + hint, 2, {}},
      {"MistypedOption", {"list", "--jsn", "OTHER.LBR"}, {kOther}, "",
       "lbr: unknown option '--jsn'; did you mean '--json'?\n" + usage_hint("lbr list"), 2, {}},
      {"MistypedOptionWithAValue", {"extract", "--date-falback=now", "OTHER.LBR"}, {kOther}, "",
       "lbr: unknown option '--date-falback=now'; did you mean '--date-fallback'?\n" +
           usage_hint("lbr extract"),
       2, {}},
      {"OneDashTooFew", {"list", "-json", "OTHER.LBR"}, {kOther}, "",
       "lbr: unknown option '-json'; did you mean '--json'?\n" + usage_hint("lbr list"), 2, {}},
      {"MistypedOptionBeforeTheCommand", {"--hlep"}, {}, "",
       "lbr: unknown option '--hlep'; did you mean '--help'?\n" + hint, 2, {}},
  };
}

class LbrNames : public ::testing::TestWithParam<Case> {};
TEST_P(LbrNames, RunOrSuggest) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Cases, LbrNames, ::testing::ValuesIn(naming_cases()),
                         PrintedCaseName());

// ---- completion ------------------------------------------------------------

// The subcommands and short names lbr --help lists ("  extract, x   ...").
std::vector<std::string> helped_commands() {
  RunResult r = run(lbr(), {"--help"}, RunOptions{});
  std::vector<std::string> names;
  // The help has to contain this heading; without it substr throws and the calling test fails.
  std::istringstream lines(r.out.substr(r.out.find("Subcommands:")));
  std::string line;
  // Passes over the heading. The list then ends at the first line that is not indented by two
  // blanks.
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // A comma says that another name of the same command follows. "  extract, x   ..." gives
      // "extract", then "x", and stops there because "x" has no comma, before the words of the
      // description.
      bool more = word.back() == ',';
      if (more) word.pop_back();
      names.push_back(word);
      if (!more) break;
    }
  }
  return names;
}

// The options a command's --help lists: "  -C DIR", "  -k,--keep-both".
std::vector<std::string> helped_options(const std::string& command) {
  RunResult r = run(lbr(), {command, "--help"}, RunOptions{});
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Takes the lines that begin an option; wrapped description lines are indented further and do
    // not start with a dash there.
    if (line.rfind("  -", 0) != 0) continue;
    // From the dash to the next blank: "  -C DIR" gives "-C" and "  -k,--keep-both" gives both
    // names, split at the comma below. A line that ends with the name has no blank, and the count
    // is then large enough to take the rest of it.
    std::string names_given = line.substr(2, line.find(' ', 2) - 2);
    std::istringstream parts(names_given);
    for (std::string name; std::getline(parts, name, ',');) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The last line counts with or without its newline, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// What bash offers for the words typed (the last one being completed),
// the script sourced as bash-completion sources it.
std::vector<std::string> bash_offers(const TempDir& dir, const std::vector<std::string>& words) {
  // After -c and its script, "bash" becomes $0 and lbr.bash $1. The shift drops that, so
  // COMP_WORDS starts with the program's path. COMP_CWORD counts from 0 and points to the last
  // word: for "lbr", "x", "G" it is 2.
  std::vector<std::string> args = {"-c",
                                   "source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                                   "COMP_CWORD=$(( $# - 1 )); _lbr; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                   "bash", "lbr.bash", lbr()};
  // The first word is left out because the path of the program under test stands in its place. The
  // list must therefore hold at least one word.
  args.insert(args.end(), words.begin() + 1, words.end());
  RunResult r = run(in_path("bash"), args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.status, 0) << r.err;
  // A message during completion would land in the middle of the user's command line, so any output
  // on standard error fails the test.
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offered;
  // With an empty COMPREPLY, printf still writes one empty line. Dropping it makes "nothing
  // offered" an empty list.
  for (const std::string& line : lines_of(r.out))
    if (!line.empty()) offered.push_back(line);
  // Sorted, so the tests check which words are offered and not their order.
  return sorted(offered);
}

// A folder with the scripts, GAMES.LBR, a folder and a file.
class Completion : public ::testing::Test {
 protected:
  // The scripts are the program's own output. They lie in the folder the completions are run in,
  // so their names turn up among the files offered.
  void SetUp() override {
    RunResult bash = run(lbr(), {"completion", "bash"}, RunOptions{});
    ASSERT_EQ(bash.status, 0) << bash.err;
    write_file(dir_ / "lbr.bash", bash.out);
    RunResult zsh = run(lbr(), {"completion", "zsh"}, RunOptions{});
    ASSERT_EQ(zsh.status, 0) << zsh.err;
    write_file(dir_ / "_lbr", zsh.out);
    write_file(dir_ / "GAMES.LBR", games());
    ASSERT_EQ(::mkdir((dir_ / "out").c_str(), 0755), 0);
    write_file(dir_ / "notes.txt", "x");
  }
  std::vector<std::string> bash(const std::vector<std::string>& words) {
    return bash_offers(dir_, words);
  }
  TempDir dir_;
};

using Names = std::vector<std::string>;

TEST_F(Completion, BashCompletesEverySubcommandOfTheTable) {
  // The help text is the reference here: a command added to it but not to the completion script
  // fails this line.
  EXPECT_EQ(bash({"lbr", ""}), sorted(helped_commands()));
  EXPECT_EQ(bash({"lbr", "ex"}), (Names{"expand", "export", "extract"}));
  EXPECT_EQ(bash({"lbr", "--"}), (Names{"--help", "--version"}));
}

TEST_F(Completion, BashCompletesEveryOptionOfEachCommand) {
  std::vector<std::string> commands = helped_commands();
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(commands.empty());
  // The short names are in the list too, so "x" has to offer the same options as its own help
  // shows.
  for (const std::string& command : commands) {
    std::vector<std::string> options = helped_options(command);
    EXPECT_FALSE(options.empty()) << command;
    EXPECT_EQ(bash({"lbr", command, "-"}), options) << command;
  }
}

TEST_F(Completion, BashCompletesLibrariesAndTheirMembers) {
  // In byte order, as sorted() gives them: capitals, then the underscore, then small letters.
  const Names everything{"GAMES.LBR", "_lbr", "lbr.bash", "notes.txt", "out"};
  EXPECT_EQ(bash({"lbr", "extract", ""}), everything);
  EXPECT_EQ(bash({"lbr", "x", "G"}), Names{"GAMES.LBR"});
  // The names lbr list shows, any case typed; delete's by stored name.
  EXPECT_EQ(bash({"lbr", "x", "GAMES.LBR", ""}),
            (Names{"DATA.BIN", "HELLO.TXT", "KMD23.ASM", "NOTES.DOC"}));
  EXPECT_EQ(bash({"lbr", "cat", "GAMES.LBR", "km"}), Names{"KMD23.ASM"});
  // The value of -C must not be taken for the library: "out" is passed over and GAMES.LBR supplies
  // the members. The file notes.txt also starts with "n" but is not offered, since a library has
  // been named already.
  EXPECT_EQ(bash({"lbr", "x", "-C", "out", "GAMES.LBR", "HELLO.TXT", "n"}), Names{"NOTES.DOC"});
  EXPECT_EQ(bash({"lbr", "delete", "GAMES.LBR", "k"}), Names{"KMD23.AZM"});
  // After -x the words offered are members, since that is what the pattern is matched against.
  EXPECT_EQ(bash({"lbr", "x", "GAMES.LBR", "-x", "N"}), Names{"NOTES.DOC"});
  // list: more libraries, or members of the first.
  EXPECT_EQ(bash({"lbr", "list", "GAMES.LBR", "n"}), (Names{"NOTES.DOC", "notes.txt"}));
  EXPECT_EQ(bash({"lbr", "add", "NEW.LBR", "n"}), Names{"notes.txt"});
  // The third argument of rename is a new name, for which there is nothing to offer.
  EXPECT_EQ(bash({"lbr", "rename", "GAMES.LBR", "HELLO.TXT", ""}), Names{});
  // A library that is not there gives no members and, by the check in bash_offers, no message
  // either.
  EXPECT_EQ(bash({"lbr", "x", "NOPE.LBR", ""}), Names{});
}

TEST_F(Completion, BashCompletesOptionValues) {
  // Only the folder is offered, not the files beside it.
  EXPECT_EQ(bash({"lbr", "extract", "-C", ""}), Names{"out"});
  EXPECT_EQ(bash({"lbr", "extract", "--date-fallback", ""}), (Names{"library", "none", "now"}));
  // bash splits "--date-fallback=" at the "=".
  EXPECT_EQ(bash({"lbr", "extract", "--date-fallback", "=", "n"}), (Names{"none", "now"}));
  EXPECT_EQ(bash({"lbr", "export", "--format", "tar.x"}), Names{"tar.xz"});
  EXPECT_EQ(bash({"lbr", "completion", ""}), (Names{"bash", "zsh"}));
  // A number is wanted here, so nothing is offered, not even file names.
  EXPECT_EQ(bash({"lbr", "pack", "--slots", ""}), Names{});
}

// zsh runs the script with the completion system's functions standing in
// for it: each prints what it was given to offer, so that what the script
// chooses to offer is seen whatever zsh would draw.
std::vector<std::string> zsh_offers(const TempDir& dir, const std::vector<std::string>& words) {
  // compadd skips the options it knows, takes words directly or from the array named after -a, and
  // prints those that fit PREFIX in any case. _describe reads the array named by its fourth
  // argument and cuts each entry at the colon before its description. _files prints a marker
  // instead of real names, and compset cuts PREFIX after the "=". A script that uses another
  // function of the completion system, or another option that takes a value, needs the stub
  // extended.
  const std::string stubs =
      "compadd() { local -a items; local array=0; while (( $# )); do case $1 in "
      "-M|-J|-X|-t) shift 2 ;; -a) array=1; shift ;; --) shift; items+=(\"$@\"); break ;; "
      "-*) shift ;; *) if (( array )); then items+=(\"${(@P)1}\"); else items+=(\"$1\"); fi; "
      "shift ;; esac; done; local i; for i in $items; do [[ ${i:l} == ${PREFIX:l}* ]] && "
      "print -r -- $i; done; }\n"
      "_describe() { local i; for i in \"${(@P)4}\"; do i=${i%%:*}; "
      "[[ $i == $PREFIX* ]] && print -r -- $i; done; }\n"
      "_files() { if [[ $1 == -/ ]]; then print -r -- '(folders)'; else print -r -- "
      "'(files)'; fi; }\n"
      "compset() { PREFIX=${PREFIX#*=}; }\n"
      "compdef() { : }\n"
      "source ./_lbr\n"
      "words=(\"$@\"); CURRENT=$#; PREFIX=$words[-1]\n"
      "_lbr\n";
  write_file(dir / "zsh-stubs", stubs);
  // -f keeps zsh from reading the user's startup files, which could define these functions
  // themselves.
  std::vector<std::string> args = {"-f", "zsh-stubs"};
  args.insert(args.end(), words.begin(), words.end());
  // Index 2 is the first of the words, after the two arguments above; it becomes the path of the
  // program under test.
  args[2] = lbr();
  RunResult r = run(in_path("zsh"), args, RunOptions{dir.path(), std::nullopt, "", {}});
  EXPECT_EQ(r.err, "");
  return sorted(lines_of(r.out));
}

TEST_F(Completion, ZshOffersTheSameWords) {
  // A missing zsh fails the test instead of skipping it, so the script cannot go untested
  // unnoticed.
  ASSERT_FALSE(in_path("zsh").empty()) << "zsh is missing: .ci/deps test installs it";
  auto zsh = [&](const std::vector<std::string>& words) { return zsh_offers(dir_, words); };
  EXPECT_EQ(zsh({"lbr", ""}), sorted(helped_commands()));
  EXPECT_EQ(zsh({"lbr", "ex"}), (Names{"expand", "export", "extract"}));
  EXPECT_EQ(zsh({"lbr", "extract", "-"}), helped_options("extract"));
  EXPECT_EQ(zsh({"lbr", "x", ""}), Names{"(files)"});
  EXPECT_EQ(zsh({"lbr", "x", "GAMES.LBR", ""}),
            (Names{"DATA.BIN", "HELLO.TXT", "KMD23.ASM", "NOTES.DOC"}));
  EXPECT_EQ(zsh({"lbr", "x", "-C", "out", "GAMES.LBR", "k"}), Names{"KMD23.ASM"});
  EXPECT_EQ(zsh({"lbr", "delete", "GAMES.LBR", "n"}), Names{"NOTES.DQC"});
  EXPECT_EQ(zsh({"lbr", "extract", "-C", ""}), Names{"(folders)"});
  // zsh keeps "--date-fallback=n" as one word, where the bash test has to give the "=" as a word
  // of its own.
  EXPECT_EQ(zsh({"lbr", "extract", "--date-fallback=n"}), (Names{"none", "now"}));
  // Both kinds may follow a library here; "(files)" is the marker of the _files stub.
  EXPECT_EQ(zsh({"lbr", "list", "GAMES.LBR", "h"}), (Names{"(files)", "HELLO.TXT"}));
}

// ---- SOURCE_DATE_EPOCH -------------------------------------------------------

constexpr int64_t kEpoch = 1588748890;  // 2020-05-06 07:08:10 UTC

TEST(SourceDateEpoch, StampsTheDirectoryAndTheFilesDatedLater) {
  TempDir dir;
  write_file(dir / "old.txt", "old\n");
  write_file(dir / "new.txt", "new\n");
  // One file is older than the moment given and the other later. The first keeps its own date; the
  // second is brought back to that moment.
  set_mtime(dir / "old.txt", utc_seconds(2001, 2, 3, 4, 5, 6));
  set_mtime(dir / "new.txt", utc_seconds(2030, 1, 1));
  RunResult r = run_in(dir, {"add", "NEW.LBR", "old.txt", "new.txt"},
                       {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch)}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ReadLibrary lib = read_library(read_file(dir / "NEW.LBR"));
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.head.created_date, day_number(2020, 5, 6));
  EXPECT_EQ(lib.head.created_time, time_word(7, 8, 10));
  EXPECT_EQ(lib.head.changed_date, day_number(2020, 5, 6));
  EXPECT_EQ(lib.head.changed_time, time_word(7, 8, 10));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.created_date, day_number(2001, 2, 3));
  EXPECT_EQ(lib.active[0].entry.created_time, time_word(4, 5, 6));
  EXPECT_EQ(lib.active[1].entry.created_date, day_number(2020, 5, 6));
  EXPECT_EQ(lib.active[1].entry.created_time, time_word(7, 8, 10));
  // A member just created has not been changed, so its change date stays 0.
  EXPECT_EQ(lib.active[1].entry.changed_date, 0);
  // Added to later under another moment: its change is that one, its
  // creation kept.
  write_file(dir / "more.txt", "more\n");
  // Dated 2030 again, later than the second moment as well, so the member gets 2021-12-31.
  set_mtime(dir / "more.txt", utc_seconds(2030, 1, 1));
  r = run_in(dir, {"add", "NEW.LBR", "more.txt"},
             {{"SOURCE_DATE_EPOCH", std::to_string(utc_seconds(2021, 12, 31, 23, 59, 58))}});
  ASSERT_EQ(r.status, 0) << r.err;
  lib = read_library(read_file(dir / "NEW.LBR"));
  ASSERT_TRUE(lib.valid);
  EXPECT_EQ(lib.head.created_date, day_number(2020, 5, 6));
  EXPECT_EQ(lib.head.changed_date, day_number(2021, 12, 31));
  EXPECT_EQ(lib.head.changed_time, time_word(23, 59, 58));
  ASSERT_EQ(lib.active.size(), 3u);
  EXPECT_EQ(lib.active[2].entry.created_date, day_number(2021, 12, 31));
}

TEST(SourceDateEpoch, TheSameFilesMakeTheSameLibraryAtAnyTime) {
  // The clock is set for each run below, which needs faketime on the machine.
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  write_file(dir / "a.txt", "one\n");
  write_file(dir / "b.txt", "two\n");
  std::string made[2];
  const char* when[2] = {"2024-01-01 00:00:00", "2025-06-07 12:34:56"};
  for (int i = 0; i < 2; ++i) {
    // Files touched at each run's own time, as a checkout leaves them.
    set_mtime(dir / "a.txt", utc_seconds(2024 + i, 1, 1));
    // Both files are dated 2024 or 2025, after the 2020 moment, so both members should carry that
    // moment and the differing file times should leave no trace.
    set_mtime(dir / "b.txt", utc_seconds(2024 + i, 2, 2));
    RunOptions options{dir.path(), std::nullopt, when[i],
                       {{"SOURCE_DATE_EPOCH", std::to_string(kEpoch)}}};
    RunResult r = run(lbr(), {"add", "R.LBR", "a.txt", "b.txt"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    made[i] = read_file(dir / "R.LBR");
    // Removed so that the second run makes the library too; otherwise it would add to the first
    // one.
    ASSERT_EQ(::unlink((dir / "R.LBR").c_str()), 0);
  }
  EXPECT_TRUE(made[0] == made[1]) << "the two runs made different libraries";
  ReadLibrary lib = read_library(made[0]);
  ASSERT_TRUE(lib.valid);
  EXPECT_EQ(lib.head.changed_date, day_number(2020, 5, 6));
}

TEST(SourceDateEpoch, AMomentBeforeTheDosYearsIsTheirFirst) {
  TempDir dir;
  write_file(dir / "a.txt", "one\n");
  // Second 0 is in 1970, but a DOS date starts in 1980. The directory and the member both get
  // 1980-01-01 at midnight, whose time word is 0, and no note is given.
  RunResult r = run_in(dir, {"add", "Z.LBR", "a.txt"}, {{"SOURCE_DATE_EPOCH", "0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ReadLibrary lib = read_library(read_file(dir / "Z.LBR"));
  ASSERT_TRUE(lib.valid);
  EXPECT_EQ(lib.head.created_date, day_number(1980, 1, 1));
  EXPECT_EQ(lib.head.created_time, 0);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.created_date, day_number(1980, 1, 1));
  EXPECT_EQ(lib.active[0].entry.created_time, 0);
}

TEST(SourceDateEpoch, AValueThatIsNoMomentIsAUsageError) {
  TempDir dir;
  write_file(dir / "a.txt", "one\n");
  RunResult r = run_in(dir, {"add", "Z.LBR", "a.txt"}, {{"SOURCE_DATE_EPOCH", "soon"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lbr: SOURCE_DATE_EPOCH is not a whole number of seconds: 'soon'\n");
  // The value is refused before anything is written: the folder holds just the file it started
  // with.
  EXPECT_EQ(list_dir(dir.path()), Names{"a.txt"});
}

}  // namespace
