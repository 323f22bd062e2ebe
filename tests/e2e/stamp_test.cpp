// Stamp, end to end: the library file takes the date and time of its last
// directory write-back, and nothing else about it changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

constexpr const char* kDone = "Library file set to internal time and date.\n";
// The file time set before a stamp. No successful stamp here expects a time in 2010, so a run that
// left the file alone would show, and a refused one can be checked for having kept it.
const int64_t kEarlier = utc_seconds(2010, 6, 7, 8, 9, 10);

RunResult stamp(const char* program, const TempDir& dir,
                const std::string& library) {
  RunOptions options;
  options.cwd = dir.path();
  return run(program, {"-s", library}, options);
}

// Takes the raw directory words as given, so that tests can store no date (0) or one outside the
// DOS years.
std::string library_changed_at(uint16_t date, uint16_t time) {
  FixtureLibrary layout;
  layout.changed_date = date;
  layout.changed_time = time;
  layout.members = {{dir_form("ONE.TXT"), "first", 0, 0, 0, 0}};
  return build_library(layout);
}

TEST(Stamp, SetsTheFileToTheLastWriteBackInTwoSecondSteps) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  write_file(dir / "A.TXT", "a");
  RunOptions options;
  options.cwd = dir.path();
  // Answers the slot prompt, which comes up because LIB.LBR does not exist yet.
  options.input = "3\n";
  // The time word counts two-second steps, so second 31 is stored as 15 and comes back as 30.
  options.fake_time = "2024-03-05 10:20:31";
  ASSERT_EQ(run(pamu_path(), {"-u", "LIB", "A.TXT"}, options).status, 0);
  const std::string bytes = read_file(dir / "LIB.LBR");
  // Moves the file away from the time the update left on it, so the check below sees only what the
  // stamp did.
  set_mtime(dir / "LIB.LBR", kEarlier);
  RunResult r = stamp(pamu_path(), dir, "LIB");
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mtime_of(dir / "LIB.LBR"), utc_seconds(2024, 3, 5, 10, 20, 30));
  EXPECT_EQ(read_file(dir / "LIB.LBR"), bytes);
}

struct Moment {
  int year, month, day, hour, minute, second;
  int even_second;  // as a time word holds it
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Moment; without it a failure would show the struct as raw bytes.
void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.year << "-" << m.month << "-" << m.day << " " << m.hour << ":" << m.minute
      << ":" << m.second;
}

class StoredMoments : public ::testing::TestWithParam<Moment> {};

TEST_P(StoredMoments, BecomeTheFileTime) {
  const Moment& m = GetParam();
  TempDir dir;
  const std::string bytes = library_changed_at(
      day_number(m.year, m.month, m.day), time_word(m.hour, m.minute, m.second));
  write_file(dir / "LIB.LBR", bytes);
  set_mtime(dir / "LIB.LBR", kEarlier);
  // The lower-case word still has to find LIB.LBR, and here it is pemi that runs; the test above
  // ran pamu.
  RunResult r = stamp(pemi_path(), dir, "lib");
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mtime_of(dir / "LIB.LBR"),
            utc_seconds(m.year, m.month, m.day, m.hour, m.minute, m.even_second));
  EXPECT_EQ(read_file(dir / "LIB.LBR"), bytes);
}

// 1980 and 2107 are the first and last years a DOS date can hold. The last two moments also lie
// beyond 2038, where signed 32-bit seconds run out, and 2107 is past the unsigned limit in 2106 as
// well.
INSTANTIATE_TEST_SUITE_P(Stamp, StoredMoments,
                         ::testing::Values(Moment{1980, 1, 1, 0, 0, 0, 0},
                                           Moment{2001, 9, 9, 1, 46, 41, 40},
                                           Moment{2024, 2, 29, 12, 0, 1, 0},
                                           Moment{2099, 12, 31, 23, 59, 59, 58},
                                           Moment{2107, 12, 31, 23, 59, 58, 58}),
                         PrintedCaseName());

struct NoDate {
  const char* label;
  uint16_t date;
  const char* out;
};
void PrintTo(const NoDate& n, std::ostream* os) { *os << n.label; }

class NoDosDate : public ::testing::TestWithParam<NoDate> {};

TEST_P(NoDosDate, SetsNothingAndSaysSo) {
  TempDir dir;
  // The time word is not zero, so a refusal here can only come from the date.
  const std::string bytes = library_changed_at(GetParam().date, 0x6DAF);
  write_file(dir / "LIB.LBR", bytes);
  set_mtime(dir / "LIB.LBR", kEarlier);
  RunResult r = stamp(pamu_path(), dir, "LIB");
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(mtime_of(dir / "LIB.LBR"), kEarlier);
  EXPECT_EQ(read_file(dir / "LIB.LBR"), bytes);
}

// The two dated rows are the days next to the allowed range, 31 December 1979 and 1 January 2108.
// Date 0 means that none was recorded and gets its own message.
INSTANTIATE_TEST_SUITE_P(
    Stamp, NoDosDate,
    ::testing::Values(
        NoDate{"None", 0,
               "The directory records no date: library file not stamped.\n"},
        NoDate{"Before1980", day_number(1979, 12, 31),
               "The directory's date (1979) is outside the years 1980 to "
               "2107: library file not stamped.\n"},
        NoDate{"After2107", day_number(2108, 1, 1),
               "The directory's date (2108) is outside the years 1980 to "
               "2107: library file not stamped.\n"}),
    [](const ::testing::TestParamInfo<NoDate>& info) {
      return std::string(info.param.label);
    });

struct NotFound {
  const char* label;
  const char* library;
  bool pemi;
  const char* out;
};
void PrintTo(const NotFound& n, std::ostream* os) { *os << n.label; }

class NotFoundLibraries : public ::testing::TestWithParam<NotFound> {};

TEST_P(NotFoundLibraries, EndTheRunWithStatusOne) {
  const NotFound& c = GetParam();
  TempDir dir;
  std::string bad = library_changed_at(100, 0);
  // Index 0 holds the entry's status byte, so the name starts at index 1.
  bad[1] = 'X';  // entry 0 must be named with blanks
  write_file(dir / "BAD.LBR", bad);
  ASSERT_EQ(::mkdir((dir / "DIR.LBR").c_str(), 0755), 0);
  RunResult r = stamp(c.pemi ? pemi_path() : pamu_path(), dir, c.library);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "NOPE.LBR"));
  EXPECT_EQ(read_file(dir / "BAD.LBR"), bad);
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, NotFoundLibraries,
    ::testing::Values(
        NotFound{"MissingPamu", "NOPE", false,
                 "File not found, or not a Library.\n"},
        NotFound{"MissingPemi", "NOPE", true, "Libray not found.\n"},
        NotFound{"NotALibrary", "BAD", false,
                 "BAD.LBR is not a Library.\n"
                 "File not found, or not a Library.\n"},
        NotFound{"NotALibraryPemi", "BAD", true,
                 "BAD.LBR is not a Library.\nLibray not found.\n"},
        NotFound{"Directory", "DIR", false,
                 "Error: cannot open DIR.LBR: Is a directory\n"
                 "File not found, or not a Library.\n"}),
    [](const ::testing::TestParamInfo<NotFound>& info) {
      return std::string(info.param.label);
    });

TEST(Stamp, ADirectoryCrcWarningDoesNotStopIt) {
  TempDir dir;
  std::string bytes = library_changed_at(day_number(2001, 9, 9), 0);
  // XOR with 1 changes the byte whatever it held. Byte 17 belongs to the directory's stored CRC,
  // so the check fails while the entries and their dates stay intact.
  bytes[17] = char(bytes[17] ^ 0x01);
  write_file(dir / "LIB.LBR", bytes);
  RunResult r = stamp(pamu_path(), dir, "LIB");
  EXPECT_EQ(r.out, std::string("Warning: Directory CRC error.\a\n"
                               "Directory seems to have 4 entries.\n") +
                       kDone);
  // The stamp is done, as the file time shows, yet the warning alone turns the exit status into 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(mtime_of(dir / "LIB.LBR"), utc_seconds(2001, 9, 9));
}

TEST(Stamp, AReadOnlyLibraryIsStamped) {
  TempDir dir;
  write_file(dir / "LIB.LBR", library_changed_at(day_number(2001, 9, 9), 0));
  // Setting a file's times needs ownership, not write permission, so this works as long as the
  // stamp does not open the library for writing.
  ASSERT_EQ(::chmod((dir / "LIB.LBR").c_str(), 0444), 0);
  RunResult r = stamp(pamu_path(), dir, "LIB");
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mtime_of(dir / "LIB.LBR"), utc_seconds(2001, 9, 9));
}

}  // namespace
