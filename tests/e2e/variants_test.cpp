// The two programs side by side. Every case runs through pamu and pemi and
// says where their outputs part; a case that says "nowhere" expects the
// same of both. Cases that need a failing file operation run the command
// inside the test process with each program's build settings; the rest run
// the built programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fault_ops.h"
#include "support/expected_usage.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

using Files = std::vector<std::pair<std::string, std::string>>;

// LIB.LBR: one directory sector with its CRC, FOO.C and BAR.C behind it,
// no dates.
std::string two_members() {
  FixtureLibrary layout;
  // Each member fits in one sector of its own after the directory, so FOO.C starts at sector 1 and
  // BAR.C at sector 2. two_members_listing() states these places and sizes as numbers, so a change
  // here has to be made there too.
  layout.members = {{dir_form("FOO.C"), "hello", 0, 0, 0, 0},
                    {dir_form("BAR.C"), "bar\n", 0, 0, 0, 0}};
  return build_library(layout);
}

// The same, last written back on 1 January 2000 at 12:34:56.
std::string dated_members() {
  FixtureLibrary layout;
  layout.members = {{dir_form("FOO.C"), "hello", 0, 0, 0, 0}};
  // Days are counted with 1 January 1978 as day 1: 22 years of 365 days are 8030, the five leap
  // days from 1980 to 1996 make 8035, and the first day itself makes 8036.
  layout.changed_date = 8036;
  // Hours sit above bit 11, minutes above bit 5, and seconds are kept halved in the low five bits:
  // 24576 + 1088 + 28 = 25692. An odd second would lose its last unit.
  layout.changed_time = (12 << 11) | (34 << 5) | (56 / 2);
  return build_library(layout);
}

// A file that begins with a member's entry where the directory's belongs.
std::string not_a_library() {
  FixtureEntry e;
  e.name = dir_form("FOO.C");
  e.index = 1;
  e.length = 1;
  // After a 32-byte entry, 96 filler bytes complete the 128-byte directory sector; the other 128
  // are the data sector that index 1 points to.
  return entry_bytes(e) + std::string(96 + 128, '\x1A');
}

// Names are in directory form, not as typed, because members_after() returns the entry names
// unchanged and the two are compared directly.
const Files kOneMember = {{dir_form("FOO.C"), "hello"}};
const Files kTwoMembers = {{dir_form("FOO.C"), "hello"},
                           {dir_form("BAR.C"), "bar\n"}};

// A folder name that makes the member name D\FOO.C exactly 60 characters.
const std::string kDeep = "deep_" + std::string(49, 'x');
// Messages about a member show its name in capitals, so the expected texts need this second
// spelling; the folder on disk keeps the lower-case one.
const std::string kDeepUpper = "DEEP_" + std::string(49, 'X');
// The folder has 5 + 49 = 54 characters, the backslash is 1 and foo.c is 5, which gives the 60.
const std::string kLong = kDeep + "\\foo.c";
const std::string kLongUpper = kDeepUpper + "\\FOO.C";
// The refusal quotes the word as it was typed, in lower case, unlike the messages that use
// kLongUpper.
const std::string kLongRefused =
    "pamu: Name too long: " + kLong + " (at most 29 characters).\n";

// f000.c, f001.c, ...: each holds its own name.
Files numbered(int count) {
  Files files;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Three digits keep the names in numeric order when sorted as text, the order in which
    // not_in_library() expects them to be reported.
    std::snprintf(name, sizeof name, "f%03d.c", i);
    files.emplace_back(name, name);
  }
  return files;
}

void write_all(const TempDir& dir, const Files& files) {
  for (const auto& f : files) write_file(dir / f.first, f.second);
}

void plain(const TempDir& dir) { write_file(dir / "LIB.LBR", two_members()); }
void dated(const TempDir& dir) { write_file(dir / "LIB.LBR", dated_members()); }
void bad(const TempDir& dir) { write_file(dir / "BAD.LBR", not_a_library()); }
void nothing(const TempDir&) {}
void deep_files(const TempDir& dir) {
  ::mkdir((dir / kDeep).c_str(), 0755);
  // The host path needs a forward slash, while the argument kLong reaches the same file with a
  // backslash.
  write_file(dir / (kDeep + "/foo.c"), "deep foo\n");
  write_file(dir / "bar.c", "bar file\n");
}
void plain_and_deep_folder(const TempDir& dir) {
  // The library comes from plain(), and the folder is made beforehand because the extraction is
  // expected to write FOO.C into it.
  plain(dir);
  ::mkdir((dir / kDeep).c_str(), 0755);
}
void plain_and_a_txt(const TempDir& dir) {
  plain(dir);
  write_file(dir / "A.TXT", "a");
}
void plain_and_126(const TempDir& dir) {
  plain(dir);
  // With the command word and the library name, 126 found names make exactly 128 words, the most
  // that are accepted.
  write_all(dir, numbered(126));
}
void plain_and_127(const TempDir& dir) {
  plain(dir);
  // One file more gives 127 + 2 = 129 words, the smallest count that is refused.
  write_all(dir, numbered(127));
}

std::string illegal_type(const std::string& program) {
  return program + ":\tError- illegal filetype for library file.\n"
         "\tIf a filetype is supplied, it must be \".LBR\".\n"
         "\tIf no filetype is supplied, \".LBR\" is assumed.\n";
}

// The count covers all words, the command and the library included, so 127 found files are
// reported as 129.
std::string word_limit(const std::string& program, int words) {
  return program + ": Program only allows 128 input names,\n"
         "      and " + std::to_string(words) +
         " names are present.  Please cut\n"
         "      down on size of input list.\n";
}

std::string not_in_library(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char line[32];
    // The files on disk are f000.c and so on; the capital F and C reflect that names found by a
    // pattern are reported in upper case.
    std::snprintf(line, sizeof line, "F%03d.C not in library\n", i);
    out += line;
  }
  return out;
}

// One listing line: name, size, first sector and CRC, as the list
// command lays them out.
std::string line(const char* name, unsigned size, unsigned index, uint16_t crc) {
  char text[64];
  // The name column is 12 wide, enough for eight characters, a dot and a type of three. The line
  // starts with its newline, so the caller has to end the last one.
  std::snprintf(text, sizeof text, "\n%-12s %8u %8u  %04x", name, size, index,
                unsigned(crc));
  return text;
}

// The listing of two_members(), its CRCs read back by the fixture.
std::string two_members_listing() {
  // The checksums are taken from the built library, so only sizes and sectors are fixed in the
  // text below. The directory's own entry is in lib.head, which leaves FOO.C as active[0] and
  // BAR.C as active[1].
  ReadLibrary lib = read_library(two_members());
  // The total is 128 + 5 + 4 = 137 bytes, real lengths and not whole sectors. The directory counts
  // as an active entry, so three of the sector's four slots are in use and one is empty.
  return "\nLibrary: LIB.LBR\nFilename        Bytes    Index   CRC" +
         line("directory", 128, 0, lib.head.crc) +
         line("FOO.C", 5, 1, lib.active[0].entry.crc) +
         line("BAR.C", 4, 2, lib.active[1].entry.crc) +
         "\n\n    137 bytes used;    3 active entries;     0 deleted;     "
         "1 empty.\n";
}

// There is no newline at the end, because the typed answer is not part of the captured output and
// the next message follows directly.
const char* kPrompt = "Number of slots (3 - 255, 0 to abort): ";

// kNone selects a run of the built program; any other value moves the case into the test process,
// where that operation can be made to fail.
enum class Fault { kNone, kGetStamp, kSetStamp, kWrite };

struct Outcome {
  std::string out;
  int status;
  Files files;    // every file but LIB.LBR afterwards, with its bytes
  // An empty {} here means that no library may exist, while Files{} means a library with no active
  // members, as after deleting both. Swapping them changes what the case demands.
  std::optional<Files> members;  // LIB.LBR's active members; none: no LIB.LBR
  std::string err = "";
};

struct Case {
  const char* what;
  // The text has to begin with "nowhere" exactly when output, error text and status agree; the
  // VariantsTable test checks this.
  const char* differs;  // where the two outputs part, or "nowhere"
  void (*setup)(const TempDir&);
  std::vector<std::string> args;
  std::optional<std::string> input;
  Fault fault;
  Outcome pamu, pemi;
};

// The table is built on the first call and then shared, so an index stands for the same row in the
// test, in its name and in the table check.
const std::vector<Case>& cases() {
  static const Files kDeepFiles = {{kDeep + "/foo.c", "deep foo\n"},
                                   {"bar.c", "bar file\n"}};
  static const Files kA = {{"A.TXT", "a"}};
  // These are 19 typed words: the command, the library and 17 numbers. Names found by a pattern
  // are not held to this limit, as the case with 126 of them shows.
  static const std::vector<std::string> k19 = {
      "-l", "LIB", "1", "2", "3", "4", "5", "6", "7", "8",
      "9", "10", "11", "12", "13", "14", "15", "16", "17"};
  // Each row gives the title, the difference, the setup, the arguments, the input, the fault, then
  // pamu's outcome and pemi's. Rows with a failed write expect the files and members that the
  // setup made, so a half-written FOO.C or an altered library left behind fails the case. Titles
  // must stay distinct after case_name() has dropped their punctuation.
  static const std::vector<Case> kCases = {
      {"no words: the usage text",
       "banner name, version, date, the name in the usage line",
       nothing, {}, std::nullopt, Fault::kNone,
       {expected_usage("PAMU Ver 5.00, 25 May 85", "pamu"), 1, {}, {}},
       {expected_usage("PEMI Ver 4.01, 10 Sep 84", "pemi"), 1, {}, {}}},
      {"a library type other than .LBR", "the name on the first line",
       plain, {"-l", "lib.txt"}, std::nullopt, Fault::kNone,
       {illegal_type("pamu"), 1, {}, kTwoMembers},
       {illegal_type("pemi"), 1, {}, kTwoMembers}},
      {"no command word", "the name",
       plain, {"l", "lib"}, std::nullopt, Fault::kNone,
       {"pamu: No command given.\n", 1, {}, kTwoMembers},
       {"pemi: No command given.\n", 1, {}, kTwoMembers}},
      {"not a command", "the name",
       plain, {"-Z", "lib"}, std::nullopt, Fault::kNone,
       {"pamu: Not a command: Z.\n", 1, {}, kTwoMembers},
       {"pemi: Not a command: Z.\n", 1, {}, kTwoMembers}},
      {"127 names found by a pattern make 129 words", "the name",
       plain_and_127, {"-u", "LIB", "*.C"}, std::nullopt, Fault::kNone,
       {word_limit("pamu", 129), 1, numbered(127), kTwoMembers},
       {word_limit("pemi", 129), 1, numbered(127), kTwoMembers}},
      {"126 names found by a pattern are all taken", "nowhere",
       plain_and_126, {"-d", "LIB", "*.C"}, std::nullopt, Fault::kNone,
       {not_in_library(126), 1, numbered(126), kTwoMembers},
       {not_in_library(126), 1, numbered(126), kTwoMembers}},
      {"stamp of a missing library", "the whole text",
       nothing, {"-s", "lib"}, std::nullopt, Fault::kNone,
       {"File not found, or not a Library.\n", 1, {}, {}},
       {"Libray not found.\n", 1, {}, {}}},
      {"stamp of a file that is not a library", "stamp's own line",
       bad, {"-s", "bad"}, std::nullopt, Fault::kNone,
       {"BAD.LBR is not a Library.\nFile not found, or not a Library.\n", 1,
        {{"BAD.LBR", not_a_library()}}, {}},
       {"BAD.LBR is not a Library.\nLibray not found.\n", 1,
        {{"BAD.LBR", not_a_library()}}, {}}},
      {"add a 60-character name and one after it",
       "pamu refuses the name, pemi adds both files",
       deep_files, {"-u", "LIB", kLong, "bar.c"}, "3\n", Fault::kNone,
       {kLongRefused, 1, kDeepFiles, {}},
       {std::string(kPrompt) + "Adding new file " + kLongUpper +
            "\nAdding new file BAR.C\n",
        0, kDeepFiles,
        Files{{dir_form("FOO.C"), "deep foo\n"},
              {dir_form("BAR.C"), "bar file\n"}}}},
      {"extract a 60-character name and one after it",
       "pamu refuses the name, pemi writes both files",
       plain_and_deep_folder, {"-e", "LIB", kLong, "bar.c"}, std::nullopt,
       Fault::kNone,
       {kLongRefused, 1, {}, kTwoMembers},
       {"Extracting: " + kLongUpper + "\nExtracting: BAR.C\n", 0,
        {{kDeep + "/FOO.C", "hello"}, {"BAR.C", "bar\n"}}, kTwoMembers}},
      {"delete a 60-character name and one after it",
       "pamu refuses the name, pemi deletes both members",
       plain, {"-d", "LIB", kLong, "bar.c"}, std::nullopt, Fault::kNone,
       {kLongRefused, 1, {}, kTwoMembers},
       {"Deleting " + kLongUpper + "\nDeleting BAR.C\n", 0, {}, Files{}}},
      {"a file date that cannot be read while adding", "the name",
       plain_and_a_txt, {"-u", "LIB", "A.TXT"}, std::nullopt, Fault::kGetStamp,
       {"Adding new file A.TXT\npamu: Error getting filestamp.\n", 1, kA,
        kTwoMembers},
       {"Adding new file A.TXT\npemi: Error getting filestamp.\n", 1, kA,
        kTwoMembers}},
      {"a failed write while adding", "nowhere: pemi in both",
       plain_and_a_txt, {"-u", "LIB", "A.TXT"}, std::nullopt, Fault::kWrite,
       {"Adding new file A.TXT\n"
        "pemi: Error during file write to LIB.LBR,\n"
        "      disk is full, or no directory space.\n",
        1, kA, kTwoMembers},
       {"Adding new file A.TXT\n"
        "pemi: Error during file write to LIB.LBR,\n"
        "      disk is full, or no directory space.\n",
        1, kA, kTwoMembers}},
      {"a failed write while extracting", "nowhere: pemi in both",
       plain, {"-e", "LIB", "FOO.C"}, std::nullopt, Fault::kWrite,
       {"Extracting: FOO.C\npemi: Error during file write to FOO.C\n"
        "      Disk is full, or no directory space\n",
        1, {}, kTwoMembers},
       {"Extracting: FOO.C\npemi: Error during file write to FOO.C\n"
        "      Disk is full, or no directory space\n",
        1, {}, kTwoMembers}},
      {"a file date that cannot be set while stamping", "nowhere: pemi in both",
       dated, {"-s", "LIB"}, std::nullopt, Fault::kSetStamp,
       {"pemi: Error setting filestamp\n", 1, {}, kOneMember},
       {"pemi: Error setting filestamp\n", 1, {}, kOneMember}},
      {"a stamp that works", "nowhere",
       dated, {"-s", "LIB"}, std::nullopt, Fault::kNone,
       {"Library file set to internal time and date.\n", 0, {},
        kOneMember},
       {"Library file set to internal time and date.\n", 0, {},
        kOneMember}},
      {"a listing", "nowhere",
       plain, {"-l", "lib"}, std::nullopt, Fault::kNone,
       {two_members_listing(), 0, {}, kTwoMembers},
       {two_members_listing(), 0, {}, kTwoMembers}},
      {"a name not in the library", "nowhere",
       plain, {"-e", "lib", "NONE.C"}, std::nullopt, Fault::kNone,
       {"NONE.C not in library\n", 1, {}, kTwoMembers},
       {"NONE.C not in library\n", 1, {}, kTwoMembers}},
      {"a 19th typed word", "nowhere",
       plain, k19, std::nullopt, Fault::kNone,
       {"", 130, {}, kTwoMembers, "\nTOO MANY ARGS"},
       {"", 130, {}, kTwoMembers, "\nTOO MANY ARGS"}},
  };
  return kCases;
}

struct Seen {
  std::string out, err;
  int status = -1;
};

Seen run_case(const Case& c, bool pemi, const TempDir& dir) {
  if (c.fault == Fault::kNone) {
    RunResult r = run(pemi ? pemi_path() : pamu_path(), c.args,
                      RunOptions{dir.path(), c.input, "", {}});
    // Seen takes the error text before the status, while Outcome has the status second and the
    // error text last.
    return {r.out, r.err, r.status};
  }
  FaultyFileOps faults(testing_support::real_files());
  // Only the first operation of the chosen kind fails; the others go through to the real files.
  if (c.fault == Fault::kGetStamp) faults.fail_nth(Op::kGetStamp, 1);
  if (c.fault == Fault::kSetStamp) faults.fail_nth(Op::kSetStamp, 1);
  if (c.fault == Fault::kWrite) faults.fail_nth(Op::kWrite, 1);
  InProcessOptions options;
  options.cwd = dir.path();
  options.input = c.input;
  // The options hold a pointer to the local wrapper, so the run has to finish before this function
  // returns, as it does.
  options.ops = &faults;
  // The settings decide which program the shared command code acts as, which is how one test
  // process can play both.
  options.build = pemi ? &classic_cli::pemi_settings() : &classic_cli::pamu_settings();
  InProcessRun r = run_in_process(c.args, options);
  return {r.out, r.err, r.status};
}

Files files_after(const TempDir& dir) {
  Files files;
  // The refused extraction expects no files although its empty folder is still there, so this
  // relies on list_tree() giving files and not folders.
  for (const std::string& path : list_tree(dir.path()))
    if (path != "LIB.LBR") files.emplace_back(path, read_file(dir / path));
  return files;
}

std::optional<Files> members_after(const TempDir& dir) {
  if (!file_exists(dir / "LIB.LBR")) return std::nullopt;
  Files members;
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  // These are EXPECT checks, so a damaged library is reported and its members are still compared
  // afterwards.
  EXPECT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  // Directory order is kept and never sorted, so the expected members must be listed in the order
  // in which they were added.
  for (const ReadMember& m : lib.active) {
    EXPECT_TRUE(m.crc_ok) << m.entry.name;
    members.emplace_back(m.entry.name, m.data);
  }
  return members;
}

// The argument is a copy, which lets the constant expected lists be sorted without changing the
// table.
Files sorted(Files f) {
  std::sort(f.begin(), f.end());
  return f;
}

class Variants : public ::testing::TestWithParam<size_t> {};

TEST_P(Variants, EachProgramGivesItsOwnOutcome) {
  const Case& c = cases()[GetParam()];
  for (bool pemi : {false, true}) {
    const Outcome& want = pemi ? c.pemi : c.pamu;
    SCOPED_TRACE(std::string(pemi ? "pemi: " : "pamu: ") + c.what);
    // Each program gets a new folder with its own setup, so nothing the first one writes or
    // deletes can affect the second.
    TempDir dir;
    c.setup(dir);
    Seen seen = run_case(c, pemi, dir);
    EXPECT_EQ(seen.out, want.out);
    EXPECT_EQ(seen.err, want.err);
    EXPECT_EQ(seen.status, want.status);
    // Both sides are sorted because the order in which the folder is listed says nothing about the
    // program.
    EXPECT_EQ(sorted(files_after(dir)), sorted(want.files));
    EXPECT_EQ(members_after(dir), want.members);
  }
}

// A case's test name: its words run together, each capitalised.
std::string case_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  bool word_start = true;
  for (const char* p = cases()[info.param].what; *p != '\0'; ++p) {
    // Anything but a letter or digit is dropped and starts a new word, since test names may not
    // contain it: "a library type other than .LBR" becomes ALibraryTypeOtherThanLBR.
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
      word_start = true;
      continue;
    }
    name += word_start ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
    word_start = false;
  }
  return name;
}

// The range leaves out its end, so the last index is size() - 1. Both bounds must have the same
// type, hence size_t(0).
INSTANTIATE_TEST_SUITE_P(BothPrograms, Variants,
                         ::testing::Range(size_t(0), cases().size()),
                         case_name);

// What a case says of the two programs holds of what it expects of them.
TEST(VariantsTable, ACaseThatSaysNowhereExpectsTheSameOfBoth) {
  for (const Case& c : cases()) {
    // Files and members are left out of this comparison, so a row that differs only there would
    // still have to say "nowhere".
    bool same = c.pamu.out == c.pemi.out && c.pamu.status == c.pemi.status &&
                c.pamu.err == c.pemi.err;
    // Searching backwards from position 0 can match only at the start, so "nowhere: pemi in both"
    // counts too. Comparing two truth values also catches a row that names a difference but
    // expects equal results.
    EXPECT_EQ(std::string(c.differs).rfind("nowhere", 0) == 0, same) << c.what;
  }
}

}  // namespace
