// Extract all (-a) and extract named (-e), end to end, on libraries built
// byte by byte: exact bytes out, CRC warnings, dates, and output names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/expect_dates.h"
#include "support/lbr_fixture.h"

namespace {
using namespace testing_support;

// Output is compared as a whole string, so the twelve leading blanks, the two blanks after the
// full stop, the bell and the newline all count. A run that prints this text is expected to end
// with status 1.
const char kBadCrc[] =
    "            ^ Warning: Bad CRC value.  File is questionable.\a\n";

// The warning for a member whose sectors do not all lie in the file.
std::string past_end(const std::string& member) {
  // When a member runs past the end, this text comes before kBadCrc and does not replace it: both
  // follow the one "Extracting:" line.
  return "            ^ Warning: " + member +
         " runs past the end of the library.  File is incomplete.\a\n";
}

// The program gets cwd as its working folder, so library names and outputs in args are relative to
// it. The tests pass a temporary folder and then look there for the results.
RunResult run_in(const char* program, const std::string& cwd,
                 const std::vector<std::string>& args) {
  return run(program, args, RunOptions{cwd, std::nullopt, "", {}});
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on each run and a
// failure can be repeated. One draw makes one byte from its low 8 bits, and n of 0 gives an empty
// string.
std::string noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

// Stores v low byte first, as directory fields are kept: 0x1234 becomes 34 12. It overwrites two
// bytes in place, so at + 1 must lie inside lib. A directory that carries a CRC needs
// fix_directory_crc afterwards.
void put16(std::string& lib, size_t at, uint16_t v) {
  lib[at] = char(v & 0xFF);
  lib[at + 1] = char(v >> 8);
}

// Byte offset of a field of directory entry `slot`.
size_t field(int slot, size_t offset) { return size_t(slot) * 32 + offset; }

// Builds the whole expected output of a run without warnings or errors, in the order of the names.
// An empty list gives an empty string.
std::string extracting(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "Extracting: " + n + "\n";
  return out;
}


// ---------------------------------------------------------------------------
// Round trips: every size that meets a sector or WorkBuffer boundary.

struct SizeCase {
  // The member's true length. The other two fields follow from it: sectors is bytes / 128 rounded
  // up, and pad is sectors * 128 - bytes. For 50249 that is 393 sectors, 50304 stored bytes and a
  // pad of 55.
  size_t bytes;
  uint16_t sectors;
  uint8_t pad;
};
// The WorkBuffer holds 50248 bytes (392 sectors and 72 bytes): a member of
// 393 sectors ends in a piece of 56 bytes, shorter than a pad of 57 or more.
const SizeCase kSizes[] = {
    {0, 0, 0},       {1, 1, 127},       {127, 1, 1},       {128, 1, 0},
    {129, 2, 127},   {50248, 393, 56},  {50249, 393, 55},  {50247, 393, 57},
    {50177, 393, 127}, {130000, 1016, 48},
};

// The case of 50177 bytes is the hardest for trimming: of its 127 pad bytes, 56 fill the whole
// second piece and the other 71 end the first, so cutting only the last piece would leave 71 bytes
// too many. At 50248 the second piece is exactly the pad, and at 50249 it holds one byte of data.
TEST(ExtractRoundTrip, EverySizeComesOutExactWithBothCommandsAndPrograms) {
  FixtureLibrary plan;
  // A sector of 128 bytes holds four entries of 32. Ten members and entry 0 make 11 entries, so
  // two sectors would be too few.
  plan.directory_sectors = 3;
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    names.push_back("M" + std::to_string(i) + ".BIN");
    // A different seed for each member gives each its own bytes, so data taken from the wrong
    // member would not compare equal.
    plan.members.push_back(
        {dir_form(names.back()), noise(kSizes[i].bytes, uint32_t(i + 1))});
  }
  std::string lib = build_library(plan);
  ReadLibrary read = read_library(lib);
  ASSERT_EQ(read.active.size(), std::size(kSizes));
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    // Checks the fixture before any program runs: if the library does not have the lengths and
    // pads of the table, the boundaries named there are not being tested, and ASSERT stops the
    // test.
    ASSERT_EQ(read.active[i].entry.length, kSizes[i].sectors) << i;
    ASSERT_EQ(read.active[i].entry.pad_count, kSizes[i].pad) << i;
  }
  for (const char* program : {pamu_path(), pemi_path()}) {
    for (const char* command : {"-a", "-e"}) {
      SCOPED_TRACE(std::string(program) + " " + command);
      TempDir dir;
      write_file(dir / "LIB.LBR", lib);
      std::vector<std::string> args = {command, "LIB"};
      // Only -e gets the member names, in directory order, so both commands should print the same
      // lines. command[1] is the letter after the dash.
      if (command[1] == 'e') args.insert(args.end(), names.begin(), names.end());
      RunResult r = run_in(program, dir.path(), args);
      EXPECT_EQ(r.out, extracting(names));
      EXPECT_EQ(r.status, 0);
      // Comparing inside EXPECT_TRUE keeps a failure from printing up to 130000 bytes of noise;
      // the member's name and size are shown instead.
      for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(read_file(dir / names[i]) == plan.members[i].data)
            << names[i] << " of " << kSizes[i].bytes << " bytes";
      EXPECT_EQ(read_file(dir / "LIB.LBR"), lib) << "the library changed";
    }
  }
}

// Entries whose pad count or extent is out of the ordinary.
TEST(ExtractRoundTrip, OddPadCountsAndMembersPastTheEndOfTheFile) {
  FixtureLibrary plan;
  plan.directory_sectors = 2;
  // BIG.BIN is larger than the WorkBuffer and holds nothing but 'A', so bytes left over from it
  // would stand out where the later members are expected to be filled with 0x1A.
  plan.members = {{dir_form("BIG.BIN"), std::string(60000, 'A')},
                  {dir_form("PAD200.BIN"), noise(200, 7)},
                  {dir_form("EMPTY.BIN"), ""},
                  {dir_form("CUT.BIN"), noise(1000, 8)},
                  {dir_form("GONE.BIN"), noise(300, 9)}};
  std::string lib = build_library(plan);
  // A pad count above 127 is none: all 256 stored bytes are the member's.
  lib[field(2, 26)] = char(200);
  // Length 0 with a pad count: an empty file.
  lib[field(3, 26)] = char(5);
  // The file ends 100 bytes into CUT.BIN; GONE.BIN lies wholly past it.
  size_t cut_start = size_t(uint8_t(lib[field(4, 12)]) |
                            (uint8_t(lib[field(4, 13)]) << 8)) * 128;
  // Only the file gets shorter: the entries of CUT.BIN and GONE.BIN keep their start, length and
  // CRC, and so promise more than the file holds.
  lib.resize(cut_start + 100);
  // Must come after the pad counts are patched, because those bytes belong to the directory that
  // this CRC covers.
  fix_directory_crc(lib);
  ReadLibrary read = read_library(lib);
  ASSERT_EQ(read.active.size(), 5u);
  // 200 bytes take two sectors, 256 bytes. With the pad count ignored, the 56 fill bytes of 0x1A
  // come out as data.
  ASSERT_EQ(read.active[1].data, plan.members[1].data + std::string(56, '\x1A'));
  // The missing part is filled with 0x1A up to the length the entry gives: 8 sectors less a pad of
  // 24 are 1000 bytes, 100 from the file and 900 filled in.
  ASSERT_EQ(read.active[3].data,
            plan.members[3].data.substr(0, 100) + std::string(900, '\x1A'));
  ASSERT_EQ(read.active[4].data, std::string(300, '\x1A'));
  // The stored CRC still belongs to the full data, so the filled-up bytes do not match it. This is
  // why both members get the CRC warning as well.
  ASSERT_FALSE(read.active[3].crc_ok);
  ASSERT_FALSE(read.active[4].crc_ok);

  TempDir dir;
  write_file(dir / "ODD.LBR", lib);
  RunResult r = run_in(pamu_path(), dir.path(), {"-a", "ODD"});
  EXPECT_EQ(r.out, extracting({"BIG.BIN", "PAD200.BIN", "EMPTY.BIN"}) +
                       "Extracting: CUT.BIN\n" + past_end("CUT.BIN") + kBadCrc +
                       "Extracting: GONE.BIN\n" + past_end("GONE.BIN") + kBadCrc);
  // Neither warning stops the command: GONE.BIN is still handled after CUT.BIN, and both are
  // written at full length. The status alone carries the trouble to the caller.
  EXPECT_EQ(r.status, 1);
  const char* outputs[] = {"BIG.BIN", "PAD200.BIN", "EMPTY.BIN", "CUT.BIN",
                           "GONE.BIN"};
  // The outputs are held against what read_library made of the patched file, not against the plan,
  // since three of the five no longer match their planned data or have lost part of it.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_TRUE(read_file(dir / outputs[i]) == read.active[i].data) << outputs[i];
}

TEST(ExtractRoundTrip, AnOutputThatExistsIsReplaced) {
  FixtureLibrary plan;
  plan.members = {{dir_form("FOO.TXT"), "short\n"}};
  TempDir dir;
  write_file(dir / "LIB.LBR", build_library(plan));
  for (const char* command : {"-a", "-e"}) {
    // The old file is far longer than the six new bytes, so a write that did not cut it first
    // would leave a tail of 'x'. It is written anew for each command, as the first one leaves the
    // short file behind.
    write_file(dir / "FOO.TXT", std::string(5000, 'x'));
    RunResult r = run_in(pamu_path(), dir.path(), {command, "LIB", "FOO.TXT"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(read_file(dir / "FOO.TXT"), "short\n") << command;
  }
}

// ---------------------------------------------------------------------------
// The CRC test: extract all asks the member's own crc whether to test,
// extract named asks entry 0's.

enum class Stored { kTrue, kWrong, kZero };
// One row of the rule. The member's crc field is patched as stored says, and warned settles both
// the expected warning line and the expected status.
struct CrcCase {
  const char* command;
  // False leaves entry 0 without a CRC, which turns the test off for -e but has no effect on -a.
  bool directory_crc;
  Stored stored;
  std::string data;
  bool warned;
};

// The commands part ways at a stored crc of 0. For -a it means "not tested", whatever entry 0
// says. For -e with a directory CRC it is a value like any other, so "some text" draws a warning
// while an empty member, whose CRC is 0, does not. Without a directory CRC, -e lets even a wrong
// value pass.
TEST(ExtractCrc, TheWarningFollowsTheRuleOfEachCommand) {
  const std::string text = "some text\r\n";
  const CrcCase cases[] = {
      {"-a", true, Stored::kTrue, text, false},
      {"-a", true, Stored::kWrong, text, true},
      {"-a", true, Stored::kZero, text, false},
      {"-a", false, Stored::kWrong, text, true},
      {"-a", false, Stored::kZero, text, false},
      {"-e", true, Stored::kTrue, text, false},
      {"-e", true, Stored::kWrong, text, true},
      {"-e", true, Stored::kZero, text, true},
      {"-e", true, Stored::kZero, "", false},  // computes to 0 as well
      {"-e", false, Stored::kWrong, text, false},
      {"-e", false, Stored::kZero, text, false},
      {"-e", false, Stored::kTrue, text, false},
  };
  for (const CrcCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.directory_crc ? " dir crc" : " no dir crc") +
                 " stored " + std::to_string(int(c.stored)) + " size " +
                 std::to_string(c.data.size()));
    FixtureLibrary plan;
    plan.with_directory_crc = c.directory_crc;
    plan.members = {{dir_form("CHECK.TXT"), c.data},
                    {dir_form("NEXT.TXT"), "next\n"}};
    std::string lib = build_library(plan);
    uint16_t crc = read_library(lib).active[0].entry.crc;
    // Flipping one bit of the true CRC gives a wrong value whatever the data is. The first member
    // is in slot 1 and its crc at offset 16, so the bytes changed are 48 and 49.
    if (c.stored == Stored::kWrong) put16(lib, field(1, 16), uint16_t(crc ^ 0x0100));
    if (c.stored == Stored::kZero) put16(lib, field(1, 16), 0);
    // The member's crc field lies inside the directory, so this must follow the patch. It is left
    // out where the case needs entry 0 to have no CRC.
    if (c.directory_crc) fix_directory_crc(lib);
    TempDir dir;
    write_file(dir / "LIB.LBR", lib);
    RunResult r = run_in(pamu_path(), dir.path(),
                         {c.command, "LIB", "CHECK.TXT", "NEXT.TXT"});
    // NEXT.TXT shows that a bad CRC does not end the run, and the checks below show that the
    // questionable member is still written whole.
    EXPECT_EQ(r.out, std::string("Extracting: CHECK.TXT\n") +
                         (c.warned ? kBadCrc : "") + "Extracting: NEXT.TXT\n");
    EXPECT_EQ(r.status, c.warned ? 1 : 0);
    EXPECT_EQ(read_file(dir / "CHECK.TXT"), c.data);
    EXPECT_EQ(read_file(dir / "NEXT.TXT"), "next\n");
  }
}

// ---------------------------------------------------------------------------
// Dates: the output's modification time is the entry's creation date and
// time; with no creation date, or one that a DOS date cannot hold, it
// stays the time of writing.

struct DateCase {
  const char* name;
  // Day 1 is 1 Jan 1978, so 731 is 1 Jan 1980, the first date DOS can hold. The number is signed:
  // 65535 is -1, two days before day 1. Its year, 1977, is 3 below 1980, and in the seven bits of
  // a DOS year -3 would wrap to 125, giving 2105.
  uint16_t day_number;
  // A DOS time: five bits of hours, six of minutes, five of seconds halved. 0x6DAF is 13, 45 and
  // 15, which is 13:45:30.
  uint16_t time_word;
  int64_t expected;  // -1: the time of writing
};

TEST(ExtractDates, OutputsCarryTheCreationDateOrTheirWriteTime) {
  const DateCase cases[] = {
      {"D1.TXT", 2252, 0x6DAF, utc_seconds(1984, 3, 1, 13, 45, 30)},
      {"D2.TXT", 731, 0x0000, utc_seconds(1980, 1, 1, 0, 0, 0)},
      {"D3.TXT", 8095, 0xBF7D, utc_seconds(2000, 2, 29, 23, 59, 58)},
      // Every year divisible by 4 is a leap year in the directory's
      // calendar: 1 Jan 1965 to 31 Dec 2107 are 52230 days, less 4748.
      {"D4.TXT", 47482, 0x0001, utc_seconds(2107, 12, 31, 0, 0, 2)},
      {"W1.TXT", 0, 0x6DAF, -1},      // no date: the time alone is not used
      {"W2.TXT", 730, 0x6DAF, -1},    // 31 Dec 1979
      {"W3.TXT", 65535, 0x6DAF, -1},  // 30 Dec 1977, never 2105
      {"W4.TXT", 47483, 0x6DAF, -1},  // 1 Jan 2108
  };
  FixtureLibrary plan;
  // Eight members and entry 0 are nine entries, one more than two sectors hold.
  plan.directory_sectors = 3;
  std::vector<std::string> names;
  for (const DateCase& c : cases) {
    names.push_back(c.name);
    FixtureMember m{dir_form(c.name), std::string("dated ") + c.name};
    m.created_date = c.day_number;
    m.created_time = c.time_word;
    m.changed_date = 4000;  // never used for the output
    m.changed_time = 0x1234;
    plan.members.push_back(m);
  }
  std::string lib = build_library(plan);
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "LIB.LBR", lib);
    std::vector<std::string> args = {command, "LIB"};
    if (command[1] == 'e') args.insert(args.end(), names.begin(), names.end());
    // The two marker files bracket the run. An output that keeps its write time must fall between
    // their modification times, which come from the same file system as its own, so no other clock
    // is involved.
    write_file(dir / "before", "");
    RunResult r = run_in(pamu_path(), dir.path(), args);
    write_file(dir / "after", "");
    EXPECT_EQ(r.out, extracting(names));
    EXPECT_EQ(r.status, 0);
    for (const DateCase& c : cases) {
      int64_t mtime = mtime_of(dir / c.name);
      // The dates in the table lie in 1980 or later and are positive as seconds, so -1 cannot be
      // mistaken for one of them.
      if (c.expected >= 0) {
        EXPECT_EQ(mtime, c.expected) << c.name;
      } else {
        EXPECT_GE(mtime, mtime_of(dir / "before")) << c.name;
        EXPECT_LE(mtime, mtime_of(dir / "after")) << c.name;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Output names.

struct UnsafeName {
  // A std::string because one name contains NUL bytes; that one is built with an explicit length
  // of 11, since a plain literal would end at the first NUL.
  std::string stored;  // 11 bytes, directory form
  const char* output;
};

// Trailing blanks are dropped from the base of eight and the extension of three, and a dot joins
// them if an extension is left. Slashes, colons, control bytes and bytes from 0x7F up become "_",
// as does a leading dot. So "..\OUT" with TXT gives "_._OUT.TXT", and a blank base with TXT gives
// ".TXT" and then "_TXT". An empty result becomes "_".
TEST(ExtractNames, ExtractAllWritesEveryMemberAsAPlainNameInTheCurrentFolder) {
  // Where a hex escape is followed by D or F the literal is split in two, because the letter would
  // otherwise be read as another hex digit.
  const UnsafeName cases[] = {
      {"WS0/WS15IZF", "WS0_WS15.IZF"},
      {"/TMP/X  TXT", "_TMP_X.TXT"},
      {"//ROOT  TXT", "__ROOT.TXT"},
      {"..\\OUT  TXT", "_._OUT.TXT"},
      {"..\\..\\X TXT", "_._.._X.TXT"},
      {"A\\B     TXT", "A_B.TXT"},
      {"C:FOO   TXT", "C_FOO.TXT"},
      {".PROFILE   ", "_PROFILE"},
      {".          ", "_"},
      {"..         ", "_."},
      {"..      TXT", "_..TXT"},
      {"           ", "_"},
      {"        TXT", "_TXT"},
      {std::string("AB\x01" "D    TXT"), "AB_D.TXT"},
      {std::string("E\x7F" "F     TXT"), "E_F.TXT"},
      {std::string("G\xE9H     TXT"), "G_H.TXT"},
      {std::string("Z\0\0\0\0\0\0\0TXT", 11), "Z_______.TXT"},
      {"lower   txt", "LOWER.TXT"},
  };
  FixtureLibrary plan;
  // 18 members and entry 0 make 19 entries, and five sectors hold 20.
  plan.directory_sectors = 5;
  std::vector<std::string> shown;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Two members both become "_": the second replaces the first.
    plan.members.push_back({cases[i].stored, "member " + std::to_string(i)});
    // The "Extracting:" line is expected to show the name that is written, not the one stored in
    // the directory.
    shown.push_back(cases[i].output);
  }
  // The run takes place two folders down, so that a name that climbed out
  // would show up in the tree.
  TempDir root;
  ::mkdir((root / "work").c_str(), 0755);
  ::mkdir((root / "work/sub").c_str(), 0755);
  std::string lib = build_library(plan);
  write_file(root / "work/sub/NAMES.LBR", lib);
  RunResult r = run_in(pamu_path(), root / "work/sub", {"-a", "NAMES"});
  EXPECT_EQ(r.out, extracting(shown));
  EXPECT_EQ(r.status, 0);
  // The expected tree holds files only and starts at root, two levels above the run. A path is
  // added once, because the two members that become "_" leave one file.
  std::vector<std::string> expected = {"work/sub/NAMES.LBR"};
  for (const UnsafeName& c : cases) {
    std::string path = std::string("work/sub/") + c.output;
    if (std::find(expected.begin(), expected.end(), path) == expected.end())
      expected.push_back(path);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_tree(root.path()), expected);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Skips the member stored as ".", whose data is gone: the blank-named member comes later in
    // the directory and has replaced the file "_".
    if (std::string(cases[i].output) == "_" && cases[i].stored[0] == '.') continue;
    EXPECT_EQ(read_file(root / "work/sub/" + cases[i].output),
              "member " + std::to_string(i))
        << cases[i].output;
  }
  EXPECT_EQ(read_file(root / "work/sub/NAMES.LBR"), lib);
}

struct NamedPath {
  // Passed to -e as it stands; any drive, folder or lower-case letters in it are the program's to
  // sort out.
  std::string typed;
  const char* out;
  const char* written;  // relative to the test folder; nullptr: nothing
  int status;
};

// Unlike extract all, this command follows a path, even out of the working folder, because the
// user typed it. The member is still found as FOO.TXT. Drive A: stands for the current folder and
// B: cannot be written. The typed SUB reaches the folder "sub", while the file itself gets its
// name in capitals.
TEST(ExtractNames, ExtractNamedWritesWhereTheTypedNamePoints) {
  const NamedPath cases[] = {
      {"foo.txt", "Extracting: FOO.TXT\n", "work/FOO.TXT", 0},
      {"A:FOO.TXT", "Extracting: A:FOO.TXT\n", "work/FOO.TXT", 0},
      {"SUB\\FOO.TXT", "Extracting: SUB\\FOO.TXT\n", "work/sub/FOO.TXT", 0},
      {"..\\FOO.TXT", "Extracting: ..\\FOO.TXT\n", "FOO.TXT", 0},
      {"B:FOO.TXT", "Extracting: B:FOO.TXT\nError: cant create B:FOO.TXT\n",
       nullptr, 1},
      // On this system "/" separates folders as "\\" does.
      {"sub/foo.txt", "Extracting: SUB/FOO.TXT\n", "work/sub/FOO.TXT", 0},
  };
  FixtureLibrary plan;
  plan.members = {{dir_form("FOO.TXT"), "foo data\n"}};
  std::string lib = build_library(plan);
  for (const NamedPath& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh tree for each case, so that a file from an earlier case cannot pass for the result
    // of this one.
    TempDir root;
    ::mkdir((root / "work").c_str(), 0755);
    ::mkdir((root / "work/sub").c_str(), 0755);
    write_file(root / "work/LIB.LBR", lib);
    RunResult r = run_in(pamu_path(), root / "work", {"-e", "LIB", c.typed});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> expected = {"work/LIB.LBR"};
    if (c.written != nullptr) expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    // Comparing the whole tree also catches a copy written to a second place, or an empty file
    // left by the case that fails.
    EXPECT_EQ(list_tree(root.path()), expected);
    if (c.written != nullptr) {
      EXPECT_EQ(read_file(root / c.written), "foo data\n");
    }
  }
}

// A forward slash is an ordinary character in a member name, so the typed
// name WS0/WS15.IZF finds that member; the path then needs its folder.
TEST(ExtractNames, ANamedMemberWithASlashGoesIntoTheTypedFolder) {
  FixtureLibrary plan;
  // The slash is the fourth of the eight base characters, and IZF is the extension. Extract all
  // would write the same member as WS0_WS15.IZF, without a folder.
  plan.members = {{"WS0/WS15IZF", "slash\n"}};
  TempDir dir;
  write_file(dir / "LIB.LBR", build_library(plan));
  ::mkdir((dir / "WS0").c_str(), 0755);
  RunResult r = run_in(pamu_path(), dir.path(), {"-e", "LIB", "ws0/ws15.izf"});
  EXPECT_EQ(r.out, "Extracting: WS0/WS15.IZF\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "WS0/WS15.IZF"), "slash\n");
}

// ---------------------------------------------------------------------------
// Choosing members by name.

TEST(ExtractNamed, NamesAreTakenInOrderMissesReportedAndTheWorkGoesOn) {
  FixtureLibrary plan;
  plan.directory_sectors = 2;
  // The members take slots 1 to 5 in this order, so TWICE.TXT is in slots 2 and 4.
  plan.members = {{dir_form("OLD.TXT"), "deleted\n"},
                  {dir_form("TWICE.TXT"), "first\n"},
                  {dir_form("ONE.TXT"), "one\n"},
                  {dir_form("TWICE.TXT"), "second\n"},
                  {"AB CD   TXT", "blank inside\n"}};
  std::string lib = build_library(plan);
  // The first byte of an entry is its status. The name and data of OLD.TXT stay in the library, so
  // only the status can keep it from being found.
  lib[field(1, 0)] = char(0xFE);  // OLD.TXT deleted
  fix_directory_crc(lib);
  TempDir dir;
  write_file(dir / "LIB.LBR", lib);
  write_file(dir / "ONE.TXT", "stale");
  // The names are not in directory order, and TWICE.TXT is asked for twice. The second request
  // starts the search afresh and writes the slot 2 member again, not the one in slot 4.
  RunResult r = run_in(pamu_path(), dir.path(),
                       {"-e", "LIB", "old.txt", "twice.txt", "MISSING.C",
                        "one.txt", "TWICE.TXT", "abcd.txt"});
  // abcd.txt finds the member stored as "AB CD" because blanks inside a name do not count in the
  // comparison. The output is called ABCD.TXT, after the typed name.
  EXPECT_EQ(r.out,
            "OLD.TXT not in library\n"
            "Extracting: TWICE.TXT\n"
            "MISSING.C not in library\n"
            "Extracting: ONE.TXT\n"
            "Extracting: TWICE.TXT\n"
            "Extracting: ABCD.TXT\n");
  EXPECT_EQ(r.status, 1);
  // A name that is not found leaves no file behind, not even an empty one.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"ABCD.TXT", "LIB.LBR", "ONE.TXT", "TWICE.TXT"}));
  EXPECT_EQ(read_file(dir / "TWICE.TXT"), "first\n");  // the lower index
  EXPECT_EQ(read_file(dir / "ONE.TXT"), "one\n");
  EXPECT_EQ(read_file(dir / "ABCD.TXT"), "blank inside\n");
}

TEST(ExtractNamed, OnlyMissingNamesStillEndWithStatusOne) {
  FixtureLibrary plan;
  plan.members = {{dir_form("A.TXT"), "a"}};
  TempDir dir;
  write_file(dir / "LIB.LBR", build_library(plan));
  RunResult r = run_in(pamu_path(), dir.path(), {"-e", "LIB", "B.TXT"});
  EXPECT_EQ(r.out, "B.TXT not in library\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
}

// ---------------------------------------------------------------------------
// Extract all picks every active entry, and only those.

TEST(ExtractAll, OnlyActiveEntriesInDirectoryOrder) {
  FixtureLibrary plan;
  plan.directory_sectors = 2;
  plan.members = {{dir_form("C.TXT"), "c"},
                  {dir_form("DEL.TXT"), "deleted"},
                  {dir_form("ODD.TXT"), "status 7F"},
                  {dir_form("A.TXT"), "a"},
                  {dir_form("EMPTY.TXT"), "status FF"}};
  std::string lib = build_library(plan);
  // Slots 2, 3 and 5 get three different statuses, none of them active. A.TXT in slot 4 must still
  // come out, so the scan may not stop at the first entry it passes over.
  lib[field(2, 0)] = char(0xFE);
  lib[field(3, 0)] = char(0x7F);
  lib[field(5, 0)] = char(0xFF);
  fix_directory_crc(lib);
  TempDir dir;
  write_file(dir / "LIB.LBR", lib);
  RunResult r = run_in(pamu_path(), dir.path(), {"-a", "LIB"});
  EXPECT_EQ(r.out, "Extracting: C.TXT\nExtracting: A.TXT\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"A.TXT", "C.TXT", "LIB.LBR"}));
}

// Entry 0 describes the directory itself and must not be taken for a member. With nothing else to
// extract, the run counts as a success.
TEST(ExtractAll, ALibraryWithoutMembersPrintsNothing) {
  FixtureLibrary plan;
  TempDir dir;
  write_file(dir / "LIB.LBR", build_library(plan));
  RunResult r = run_in(pamu_path(), dir.path(), {"-a", "LIB"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"LIB.LBR"});
}

// ---------------------------------------------------------------------------
// Failures.

TEST(ExtractFailures, ALibraryThatCannotBeUsedIsReportedByBothCommands) {
  FixtureLibrary plan;
  std::string not_lib = build_library(plan);
  // Byte 0 is the status of entry 0, the directory's own entry. Changing it is enough for the file
  // to be refused as a library.
  not_lib[0] = char(0xFF);
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "NOT.LBR", not_lib);
    RunResult r = run_in(pamu_path(), dir.path(), {command, "nope", "X.TXT"});
    EXPECT_EQ(r.out, "Error: LBR file: NOPE.LBR, not found\n");
    EXPECT_EQ(r.status, 1);
    // A file that exists but is refused gives two lines, the reason and then the same "not found"
    // error as a missing file. The typed name appears in capitals with .LBR added.
    r = run_in(pamu_path(), dir.path(), {command, "not", "X.TXT"});
    EXPECT_EQ(r.out,
              "NOT.LBR is not a Library.\nError: LBR file: NOT.LBR, not found\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"NOT.LBR"});
  }
}

// A missing name or a bad CRC lets the command go on, but a failed create ends it: A.TXT, already
// written, stays, and C.TXT is not tried. The "Extracting:" line for B.TXT comes out before the
// attempt to create it.
TEST(ExtractFailures, AnOutputThatCannotBeCreatedStopsTheCommand) {
  FixtureLibrary plan;
  plan.members = {{dir_form("A.TXT"), "a\n"},
                  {dir_form("B.TXT"), "b\n"},
                  {dir_form("C.TXT"), "c\n"}};
  std::string lib = build_library(plan);
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "LIB.LBR", lib);
    ::mkdir((dir / "B.TXT").c_str(), 0755);  // a folder stands in the way
    RunResult r = run_in(pamu_path(), dir.path(),
                         {command, "LIB", "A.TXT", "B.TXT", "C.TXT"});
    EXPECT_EQ(r.out,
              "Extracting: A.TXT\nExtracting: B.TXT\nError: cant create B.TXT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "A.TXT"), "a\n");
    EXPECT_FALSE(file_exists(dir / "C.TXT"));
  }
}

// Under a member's name stands something that is not a regular file: a
// symbolic link (to a file outside the folder, to the library, to
// nowhere), a FIFO, a folder. Nothing is written through it or waited on:
// the command ends there as for any output it cannot create.
TEST(ExtractFailures, OnlyARegularFileOrANewOneIsAnOutput) {
  FixtureLibrary plan;
  plan.members = {{dir_form("A.TXT"), "a\n"},
                  {dir_form("B.TXT"), "b\n"},
                  {dir_form("C.TXT"), "c\n"}};
  std::string lib = build_library(plan);
  struct InTheWay {
    const char* what;
    // Puts the obstacle at work/B.TXT. An ASSERT that fails inside it leaves only the lambda, not
    // the test; the lstat made before the run then stops the test if nothing is there.
    std::function<void(const TempDir&)> make;
  };
  const InTheWay cases[] = {
      {"a link outside the folder",
       [](const TempDir& root) {
         ASSERT_EQ(::symlink((root / "victim").c_str(),
                             (root / "work/B.TXT").c_str()), 0);
       }},
      {"a relative link", [](const TempDir& root) {
         ASSERT_EQ(::symlink("../victim", (root / "work/B.TXT").c_str()), 0);
       }},
      {"a link to the library", [](const TempDir& root) {
         ASSERT_EQ(::symlink("LIB.LBR", (root / "work/B.TXT").c_str()), 0);
       }},
      {"a dangling link", [](const TempDir& root) {
         ASSERT_EQ(::symlink("../nowhere", (root / "work/B.TXT").c_str()), 0);
       }},
      {"a FIFO", [](const TempDir& root) {
         ASSERT_EQ(::mkfifo((root / "work/B.TXT").c_str(), 0644), 0);
       }},
      {"a folder", [](const TempDir& root) {
         ASSERT_EQ(::mkdir((root / "work/B.TXT").c_str(), 0755), 0);
       }},
  };
  for (const InTheWay& c : cases)
    for (const char* command : {"-a", "-e"}) {
      SCOPED_TRACE(std::string(c.what) + " " + command);
      TempDir root;
      ASSERT_EQ(::mkdir((root / "work").c_str(), 0755), 0);
      write_file(root / "work/LIB.LBR", lib);
      write_file(root / "victim", "someone else's\n");
      c.make(root);
      struct stat before;
      // lstat looks at the link itself. stat would follow it, and would fail on the dangling one.
      ASSERT_EQ(::lstat((root / "work/B.TXT").c_str(), &before), 0);
      // Opening a FIFO for writing normally blocks until a reader comes, and there is none here,
      // so a program that simply opened B.TXT would hang.
      RunResult r = run_in(pamu_path(), root / "work",
                           {command, "LIB", "A.TXT", "B.TXT", "C.TXT"});
      EXPECT_EQ(r.out,
                "Extracting: A.TXT\nExtracting: B.TXT\nError: cant create B.TXT\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(root / "victim"), "someone else's\n");
      EXPECT_EQ(read_file(root / "work/LIB.LBR"), lib);
      // Creating a file through the dangling link would have made this one.
      EXPECT_FALSE(file_exists(root / "nowhere"));
      struct stat after;
      ASSERT_EQ(::lstat((root / "work/B.TXT").c_str(), &after), 0);
      // The mode includes the file type, and together with the inode number it shows that the
      // obstacle was not removed and replaced by a new file.
      EXPECT_EQ(after.st_mode, before.st_mode) << "still what it was";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(list_dir(root / "work"),
                (std::vector<std::string>{"A.TXT", "B.TXT", "LIB.LBR"}));
    }
}

// A member that bears the library's own name must not empty the library
// while it is being read.
TEST(ExtractFailures, TheLibraryItselfIsNeverAnOutput) {
  FixtureLibrary plan;
  // SELF.LBR comes first, so the command ends before AFTER.TXT and the folder must hold nothing
  // but the unchanged library.
  plan.members = {{dir_form("SELF.LBR"), "inner library\n"},
                  {dir_form("AFTER.TXT"), "after\n"}};
  std::string lib = build_library(plan);
  for (const char* command : {"-a", "-e"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    write_file(dir / "SELF.LBR", lib);
    RunResult r = run_in(pamu_path(), dir.path(),
                         {command, "SELF", "SELF.LBR", "AFTER.TXT"});
    EXPECT_EQ(r.out, "Extracting: SELF.LBR\nError: cant create SELF.LBR\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "SELF.LBR"), lib);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"SELF.LBR"});
  }
}

}  // namespace
