// Delete, end to end: only the status of the named members changes, the
// directory is always written back, and names that match nothing say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// Each test builds a library image in memory, writes it into a fresh temporary folder, runs pamu
// there with -d, and reads the file back to compare it with the image or with the expected
// entries. Two tables of cases drive the parameterized tests, one for a library that can be
// changed and one for names that cannot be opened as a library. Two single tests cover wildcards
// and the listing made after a deletion. Tests that depend on the change stamp ask for faketime
// first and run pamu at the fixed time.
constexpr const char* kFixedTime = "2024-03-05 10:20:31";

// The temporary folder is the working directory, so bare names such as LIB, and patterns, resolve
// inside it.
RunResult pamu(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& fake_time = "") {
  RunOptions options;
  options.cwd = dir.path();
  options.fake_time = fake_time;
  return run(pamu_path(), args, options);
}

// ONE.TXT, TWO.BIN and a second ONE.TXT (as libraries made elsewhere may
// hold), in a two-sector directory.
std::string library_with_twins() {
  FixtureLibrary layout;
  // The directory entry and three members would fill one sector of four 32-byte entries; the
  // second sector moves the member data to byte 256.
  layout.directory_sectors = 2;
  layout.created_date = 2000;
  layout.created_time = 0x1234;
  layout.members = {{dir_form("ONE.TXT"), "first one", 10, 20, 0, 0},
                    {dir_form("TWO.BIN"), std::string(300, 'x'), 11, 21, 0, 0},
                    {dir_form("ONE.TXT"), "second one", 12, 22, 0, 0}};
  return build_library(layout);
}

// The label becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct Deletion {
  const char* label;
  std::vector<std::string> names;
  const char* out;
  // 0 is an active entry and 0xFE a deleted one; statuses[0] belongs to entry 1, since entry 0 is
  // the directory itself.
  std::vector<uint8_t> statuses;  // entries 1 to 3 afterwards
  int status;
};
void PrintTo(const Deletion& d, std::ostream* os) { *os << d.label; }

class Deletions : public ::testing::TestWithParam<Deletion> {};

TEST_P(Deletions, ChangeOnlyTheStatusOfTheMembersNamed) {
  const Deletion& d = GetParam();
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  const std::string before = library_with_twins();
  write_file(dir / "LIB.LBR", before);
  std::vector<std::string> args = {"-d", "LIB"};
  args.insert(args.end(), d.names.begin(), d.names.end());
  RunResult r = pamu(dir, args, kFixedTime);
  EXPECT_EQ(r.out, d.out);
  EXPECT_EQ(r.status, d.status);
  const std::string after = read_file(dir / "LIB.LBR");
  ASSERT_EQ(after.size(), before.size());
  // Past the two directory sectors nothing may differ: a deleted member's data stays in place.
  EXPECT_EQ(after.substr(256), before.substr(256));
  ReadLibrary lib = read_library(after);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.head.status, 0);
  EXPECT_EQ(lib.head.created_date, 2000);
  // Checked in every case, so the stamp moves even when no member was deleted.
  EXPECT_EQ(lib.head.changed_date, day_number(2024, 3, 5));
  EXPECT_EQ(lib.head.changed_time, time_word(10, 20, 31));
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lib.entries[size_t(i)].status, d.statuses[size_t(i - 1)]);
    // The status is the first byte of an entry, so the other 31 must match: for entry 2, bytes 65
    // to 95.
    EXPECT_EQ(after.substr(size_t(i) * 32 + 1, 31),
              before.substr(size_t(i) * 32 + 1, 31));
  }
}

// Each mention of a name uses up one active member, so ONE.TXT given twice deletes entries 1 and
// 3, while a second TWO.BIN finds nothing left. A drive or folder before the name is ignored in
// matching but kept in the message. A name not found makes the status 1 without stopping the names
// after it.
INSTANTIATE_TEST_SUITE_P(
    Delete, Deletions,
    ::testing::Values(
        Deletion{"One", {"TWO.BIN"}, "Deleting TWO.BIN\n", {0, 0xFE, 0}, 0},
        Deletion{"LowerCase", {"two.bin"}, "Deleting TWO.BIN\n", {0, 0xFE, 0}, 0},
        Deletion{"OneMentionOfTwins", {"ONE.TXT"}, "Deleting ONE.TXT\n",
                 {0xFE, 0, 0}, 0},
        Deletion{"TwoMentionsOfTwins", {"ONE.TXT", "ONE.TXT"},
                 "Deleting ONE.TXT\nDeleting ONE.TXT\n", {0xFE, 0, 0xFE}, 0},
        Deletion{"NameGivenOnceTooOften", {"TWO.BIN", "TWO.BIN"},
                 "Deleting TWO.BIN\nTWO.BIN not in library\n", {0, 0xFE, 0}, 1},
        Deletion{"OtherDrive", {"B:TWO.BIN"}, "Deleting B:TWO.BIN\n",
                 {0, 0xFE, 0}, 0},
        Deletion{"WithDirectory", {"A:\\SUB\\TWO.BIN"},
                 "Deleting A:\\SUB\\TWO.BIN\n", {0, 0xFE, 0}, 0},
        Deletion{"NotInLibraryThenOne", {"NOPE.TXT", "TWO.BIN"},
                 "NOPE.TXT not in library\nDeleting TWO.BIN\n", {0, 0xFE, 0}, 1},
        Deletion{"BareDrive", {"C:"}, "C: not in library\n", {0, 0, 0}, 1},
        Deletion{"TrailingBackslash", {"SUB\\"}, "SUB\\ not in library\n",
                 {0, 0, 0}, 1},
        Deletion{"LeadingDot", {".TXT"}, ".TXT not in library\n", {0, 0, 0}, 1},
        Deletion{"NoNames", {}, "", {0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<Deletion>& info) {
      return std::string(info.param.label);
    });

// The label is also the library name given to pamu.
struct Unusable {
  const char* label;
  const char* out;
};
void PrintTo(const Unusable& u, std::ostream* os) { *os << u.label; }

class UnusableLibraries : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableLibraries, AreReportedAndLeftAlone) {
  TempDir dir;
  std::string not_a_library = library_with_twins();
  // The first byte is the status of the directory's own entry, which is 0 in a valid library.
  not_a_library[0] = char(0xFF);
  write_file(dir / "BAD.LBR", not_a_library);
  ASSERT_EQ(::mkdir((dir / "DIR.LBR").c_str(), 0755), 0);
  const std::string which = GetParam().label;
  RunResult r = pamu(dir, {"-d", which, "ONE.TXT"});
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "BAD.LBR"), not_a_library);
  // A missing library must not be created by the attempt to delete from it.
  EXPECT_FALSE(file_exists(dir / "NOPE.LBR"));
}

INSTANTIATE_TEST_SUITE_P(
    Delete, UnusableLibraries,
    ::testing::Values(
        Unusable{"NOPE", "Error: LBR file: NOPE.LBR, not found\n"},
        Unusable{"BAD", "BAD.LBR is not a Library.\n"
                        "Error: LBR file: BAD.LBR, not found\n"},
        Unusable{"DIR", "Error: cannot open DIR.LBR: Is a directory\n"
                        "Error: LBR file: DIR.LBR, not found\n"}),
    [](const ::testing::TestParamInfo<Unusable>& info) {
      return std::string(info.param.label);
    });

// A pattern is matched against the files on disk, not the members.
TEST(Delete, AWildcardDeletesOnlyMembersNamedByFilesOnDisk) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("A.C"), "a", 0, 0, 0, 0},
                    {dir_form("B.C"), "b", 0, 0, 0, 0}};
  write_file(dir / "LIB.LBR", build_library(layout));
  write_file(dir / "A.C", "on disk");
  // A.C is the only file that *.C finds, so member B.C stays although the pattern would fit it.
  // *.Z finds no file and causes neither a message nor a failing status.
  RunResult r = pamu(dir, {"-d", "LIB", "*.C", "*.Z"});
  EXPECT_EQ(r.out, "Deleting A.C\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.name, dir_form("B.C"));
}

TEST(Delete, TheListCommandCountsTheDeletedEntry) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), "first", 0, 0, 0, 0},
                    {dir_form("TWO.TXT"), "second", 0, 0, 0, 0}};
  write_file(dir / "LIB.LBR", build_library(layout));
  ASSERT_EQ(pamu(dir, {"-d", "LIB", "TWO.TXT"}, kFixedTime).status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 1u);
  char expected[1024];
  // The directory's 128 bytes and the 5 of ONE.TXT make 133; the directory counts as an active
  // entry, and one of the four slots was never used. The stamp 10:20:31 is shown as 10:20:30
  // because the time word holds seconds in steps of two, and the year is shown as 2024 - 1900 =
  // 124. The CRCs are taken from the file just read.
  std::snprintf(
      expected, sizeof expected,
      "\nLibrary: LIB.LBR"
      "\nFilename        Bytes    Index   CRC   --- Created ---    --- Updated ---"
      "\ndirectory         128        0  %04x%19s  03/05/124 10:20:30"
      "\nONE.TXT             5        1  %04x"
      "\n\n    133 bytes used;    2 active entries;     1 deleted;     1 empty.\n",
      unsigned(lib.head.crc), " ", unsigned(lib.active[0].entry.crc));
  RunResult r = pamu(dir, {"-l", "LIB"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
