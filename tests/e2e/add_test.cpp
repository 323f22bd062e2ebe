// Add and update, end to end: the slot prompt, members as stored byte by
// byte, replacing, and every way an add can stop short without costing the
// library a member it had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"

namespace {

using namespace testing_support;

// The program prints no line break after this prompt, so a repeated question follows the first
// directly and the next message starts on the same output line. The tests therefore build expected
// output by plain concatenation.
constexpr const char* kPrompt = "Number of slots (3 - 255, 0 to abort): ";
constexpr const char* kNoDirectory = "Error: cant create new directory\n";
// The odd second matters: stored times count in steps of two seconds, so this clock reads back as
// 10:20:30, as the expected listing in the last test shows.
constexpr const char* kFixedTime = "2024-03-05 10:20:31";
// A directory entry holds a length in sectors of 128 bytes in 16 bits, so 65535 sectors, or
// 8388480 bytes, is the most a member can have. The ull suffix keeps the product in 64 bits.
constexpr uint64_t kMaxMemberBytes = 65535ull * 128;

// Runs the program in the test's own directory, so plain names such as LIB resolve there. An
// absent input differs from an empty string, and SlotAnswers tries both. An empty fake_time leaves
// the real clock running, so tests that check the change stamp must pass a time.
RunResult pamu(const TempDir& dir, const std::vector<std::string>& args,
               std::optional<std::string> input = std::nullopt,
               const std::string& fake_time = "") {
  RunOptions options;
  options.cwd = dir.path();
  options.input = std::move(input);
  options.fake_time = fake_time;
  // faketime would show files' own times as the fixed clock too
  if (!fake_time.empty()) options.env["NO_FAKE_STAT"] = "1";
  return run(pamu_path(), args, options);
}

// The bytes run 3, 10, 17 and so on, and since 7 is odd they pass through all 256 values before
// repeating. From 114 bytes up the data thus contains 0x1A itself (index 113: 794 & 0xFF = 26), so
// real data holding the pad byte must survive storage.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

// Gives the bytes as a member stores them, filled up with 0x1A to whole 128-byte sectors. The
// outer % 128 keeps exact multiples unpadded: 129 bytes get 127 more, while 128 or 0 bytes get
// none instead of a full extra sector.
std::string padded(const std::string& data) {
  return data + std::string((128 - data.size() % 128) % 128, '\x1A');
}

// Extending an empty file with truncate gives zero bytes without writing them, which keeps the 8
// MB cases quick. The function must return void because ASSERT_EQ leaves it with a plain return; a
// failure here does not by itself end the calling test.
void make_sparse(const std::string& path, uint64_t size) {
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

// The status is the first byte of a 32-byte entry, so entry 2 has its status at offset 64. The
// directory CRC covers that byte and has to be recomputed after the change. The library is taken
// by value, so calls can be nested to mark several entries.
std::string with_status(std::string lib, int entry, uint8_t status) {
  lib[size_t(entry) * 32] = char(status);
  fix_directory_crc(lib);
  return lib;
}

// Expected creation date and time from a file's modification time (UTC).
struct Stamp {
  int year, month, day, hour, minute, second;
  // This value sets a file's modification time, while date() and time() give the words the
  // directory should then hold. Deriving both from the same fields keeps the input and the
  // expectation in step.
  int64_t seconds() const {
    return utc_seconds(year, month, day, hour, minute, second);
  }
  uint16_t date() const { return day_number(year, month, day); }
  uint16_t time() const { return time_word(hour, minute, second); }
};

// ---- the slot prompt ----

struct Answer {
  const char* label;
  std::optional<std::string> input;
  // How often the question is asked: once more after a number above 255, but not after zero, an
  // empty line or text without leading digits, which abort at once.
  int prompts;
  // Total entries, including entry 0, which describes the directory itself. The requested slots
  // plus that one are rounded up to a multiple of 4, since a sector holds four entries: 3 gives 4,
  // 4 gives 5 and so 8, and 255 gives 256.
  int entries;  // 0: no library made
};
// Makes GoogleTest name a failing case by its label instead of dumping the bytes of the struct.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.label; }

class SlotAnswers : public ::testing::TestWithParam<Answer> {};

// Runs an add with no file names, so the result depends on the answer alone. The output, the exit
// status and the presence of the library are checked together: an aborted prompt must give status
// 1 and leave no NEW.LBR behind.
TEST_P(SlotAnswers, GiveTheDirectorySizeOrMakeNothing) {
  const Answer& a = GetParam();
  TempDir dir;
  RunResult r = pamu(dir, {"-u", "NEW"}, a.input);
  std::string expected;
  for (int i = 0; i < a.prompts; ++i) expected += kPrompt;
  if (a.entries == 0) expected += kNoDirectory;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, a.entries == 0 ? 1 : 0);
  if (a.entries == 0) {
    EXPECT_FALSE(file_exists(dir / "NEW.LBR"));
    return;
  }
  std::string bytes = read_file(dir / "NEW.LBR");
  ASSERT_EQ(bytes.size(), size_t(a.entries) * 32);
  ReadLibrary lib = read_library(bytes);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  // The directory's own length is in sectors, four entries to each, so 16 entries give 4.
  EXPECT_EQ(lib.head.length, a.entries / 4);
  // Starts at 1 because entry 0 is in use for the directory. A slot that was never used has status
  // 0xFF, unlike 0xFE for a deleted one, and its name is zero bytes, not blanks.
  for (int i = 1; i < a.entries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lib.entries[size_t(i)].status, 0xFF);
    EXPECT_EQ(lib.entries[size_t(i)].name, std::string(11, '\0'));
    EXPECT_EQ(lib.entries[size_t(i)].index, 0);
    EXPECT_EQ(lib.entries[size_t(i)].length, 0);
  }
}

// The answers around each rounding step and limit are here: 3 and 4 fall on either side of a
// sector, 255 is accepted and 256 asked again. "12abc" counts as 12 and gives 13 entries, rounded
// to 16, whereas a blank before the digit makes the answer an abort. After 300 the second question
// meets the end of input, so two prompts still end without a library.
INSTANTIATE_TEST_SUITE_P(
    Add, SlotAnswers,
    ::testing::Values(Answer{"One", "1\n", 1, 4}, Answer{"Two", "2\n", 1, 4},
                      Answer{"Three", "3\n", 1, 4}, Answer{"Four", "4\n", 1, 8},
                      Answer{"Max", "255\n", 1, 256},
                      Answer{"TooManyThenThree", "256\n3\n", 2, 4},
                      Answer{"ThousandThenSeven", "1000\n7\n", 2, 8},
                      Answer{"DigitsThenLetters", "12abc\n", 1, 16},
                      Answer{"NoNewline", "5", 1, 8},
                      Answer{"Zero", "0\n", 1, 0},
                      Answer{"EmptyLine", "\n", 1, 0},
                      Answer{"BlankFirst", " 5\n", 1, 0},
                      Answer{"Letters", "abc\n", 1, 0},
                      Answer{"TooManyThenEnd", "300\n", 2, 0},
                      Answer{"EndOfInput", "", 1, 0},
                      Answer{"InputClosed", std::nullopt, 1, 0}),
    [](const ::testing::TestParamInfo<Answer>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them to
      // be unique, so labels must keep to that.
      return std::string(info.param.label);
    });

// Compares the complete new library with one built by the fixture, so a stray byte in any field
// fails the test. A fixed clock is needed because the directory entry carries the time of its
// making.
TEST(Add, ThreeSlotsMakeOneSectorStampedByTheClock) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  RunResult r = pamu(dir, {"-u", "NEW"}, "3\n", kFixedTime);
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.status, 0);
  FixtureLibrary expected;
  // A new library has the same moment as its creation and its change; later runs move only the
  // change stamp.
  expected.created_date = expected.changed_date = day_number(2024, 3, 5);
  expected.created_time = expected.changed_time = time_word(10, 20, 31);
  std::string bytes = read_file(dir / "NEW.LBR");
  EXPECT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes, build_library(expected));
  EXPECT_TRUE(read_library(bytes).directory_crc_ok);
}

// ---- members as stored ----

class MemberSizes : public ::testing::TestWithParam<size_t> {};

// Follows one member from the file to its stored bytes and its directory entry. The size 50248 is
// not a multiple of 128, as it ends 72 bytes into a sector, so with larger files a sector spans
// two buffer loads and the CRC and padding must carry on across them. 100573 is two loads and 77
// bytes.
TEST_P(MemberSizes, AreStoredInWholeSectorsWithPadAndCrc) {
  const size_t size = GetParam();
  TempDir dir;
  const std::string data = pattern(size);
  write_file(dir / "DATA.BIN", data);
  // An odd second, so that the loss of the lowest bit in the stored time is part of the check.
  const Stamp when{2023, 1, 2, 3, 4, 7};
  set_mtime(dir / "DATA.BIN", when.seconds());
  // The name is typed in small letters but the file is DATA.BIN: lookup, messages and the member
  // name all have to arrive at capitals.
  RunResult r = pamu(dir, {"-u", "LIB", "data.bin"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file DATA.BIN\n");
  EXPECT_EQ(r.status, 0);
  const std::string bytes = read_file(dir / "LIB.LBR");
  const std::string stored = padded(data);
  // Three slots make a directory of one sector, so the first member starts at byte 128, which is
  // sector 1. A 129-byte file gives 128 + 256 bytes in total.
  ASSERT_EQ(bytes.size(), 128 + stored.size());
  EXPECT_EQ(bytes.substr(128), stored);
  ReadLibrary lib = read_library(bytes);
  ASSERT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), 1u);
  const FixtureEntry& e = lib.active[0].entry;
  EXPECT_EQ(lib.active[0].slot, 1);
  EXPECT_EQ(e.name, "DATA    BIN");
  EXPECT_EQ(e.index, 1);
  EXPECT_EQ(size_t(e.length), stored.size() / 128);
  // The pad count is what lets a reader recover the exact size: 129 bytes take 2 sectors, 256
  // bytes, with a count of 127.
  EXPECT_EQ(size_t(e.pad_count), stored.size() - size);
  // The CRC runs over the padded sectors, not just the file's own bytes.
  EXPECT_EQ(e.crc, xmodem_crc(stored));
  EXPECT_EQ(e.created_date, when.date());
  EXPECT_EQ(e.created_time, when.time());
  // A member's change stamp stays zero after an add; only the creation fields take the file's
  // time.
  EXPECT_EQ(e.changed_date, 0);
  EXPECT_EQ(e.changed_time, 0);
  EXPECT_EQ(e.filler, std::string(5, '\0'));
  EXPECT_EQ(lib.active[0].data, data);
}

// 0: nothing appended, CRC 0; 1: 127 pad bytes; 256: none; 50248 is the
// size of one buffer load, the larger ones take several.
INSTANTIATE_TEST_SUITE_P(Add, MemberSizes,
                         ::testing::Values(0, 1, 127, 128, 129, 256, 50248,
                                           50249, 100573));

TEST(Add, AnEmptyFileIsAMemberOfNoSectorAtTheEnd) {
  TempDir dir;
  write_file(dir / "A.TXT", "abc");
  write_file(dir / "EMPTY", "");
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT", "EMPTY"}, "3\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 2u);
  const FixtureEntry& e = lib.active[1].entry;
  EXPECT_EQ(e.name, "EMPTY      ");
  // The directory and A.TXT fill sectors 0 and 1, so the empty member gets index 2, the sector
  // just past the end. The library stays at 256 bytes, and a reader must accept an index equal to
  // the library's length in sectors when the member's length is 0.
  EXPECT_EQ(e.index, 2);
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.crc, 0);
  EXPECT_EQ(e.pad_count, 0);
  EXPECT_EQ(read_file(dir / "LIB.LBR").size(), 256u);
}

TEST(Add, CreationDateAndTimeComeFromEachFile) {
  TempDir dir;
  // These reach the edges of the stored forms: the first day DOS dates can express, an odd last
  // second of a year, a leap day, and a day late in the range with an even second.
  const std::vector<Stamp> stamps = {{1980, 1, 1, 0, 0, 0},
                                     {1999, 12, 31, 23, 59, 59},
                                     {2024, 2, 29, 12, 0, 1},
                                     {2099, 12, 31, 23, 59, 58}};
  std::vector<std::string> args = {"-u", "LIB"};
  for (size_t i = 0; i < stamps.size(); ++i) {
    std::string name = std::string(1, char('A' + i)) + ".TXT";
    write_file(dir / name, name);
    set_mtime(dir / name, stamps[i].seconds());
    args.push_back(name);
  }
  // Four members and the directory entry need five entries, more than one sector holds. The answer
  // 7 gives eight.
  RunResult r = pamu(dir, args, "7\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), stamps.size());
  for (size_t i = 0; i < stamps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lib.active[i].entry.created_date, stamps[i].date());
    EXPECT_EQ(lib.active[i].entry.created_time, stamps[i].time());
  }
}

// The second name is looked up in the directory as the first add left it, so one run can replace a
// member it has just written. The replacement goes into a new slot and new sectors.
TEST(Add, ANameGivenTwiceReplacesTheFirstCopy) {
  TempDir dir;
  write_file(dir / "A.TXT", "twice");
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT", "a.txt"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file A.TXT\nUpdating existing file A.TXT\n");
  EXPECT_EQ(r.status, 0);
  const std::string bytes = read_file(dir / "LIB.LBR");
  // One directory sector and two copies of one sector each: the replaced data keeps its space, and
  // its entry keeps index 1 with only the status turned to deleted.
  EXPECT_EQ(bytes.size(), 128u * 3);
  ReadLibrary lib = read_library(bytes);
  EXPECT_EQ(lib.entries[1].status, 0xFE);
  EXPECT_EQ(lib.entries[1].index, 1);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].slot, 2);
  EXPECT_EQ(lib.active[0].entry.index, 2);
  EXPECT_EQ(lib.active[0].data, "twice");
}

// ONE.TXT, TWO.BIN and a free entry in a two-sector directory.
std::string two_members() {
  // Two directory sectors come first, so ONE.TXT lies in sector 2 and the 300 bytes of TWO.BIN in
  // sectors 3 to 5. The library ends at sector 6, which is the index the next added member must
  // get. Entries 0 to 2 of the eight are in use. The odd dates and times are there to be
  // recognised unchanged later.
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.created_date = 2000;
  layout.created_time = 0x1234;
  layout.changed_date = 2001;
  layout.changed_time = 0x2345;
  layout.members = {{dir_form("ONE.TXT"), "first", 10, 20, 0, 0},
                    {dir_form("TWO.BIN"), std::string(300, 'x'), 11, 21, 0, 0}};
  return build_library(layout);
}

// Updates one member and adds another in a library that exists, so no prompt appears. New data
// goes to the end, new entries into unused slots, and the other bytes are compared with the
// earlier image.
TEST(Add, UpdatingAnExistingLibraryTouchesOnlyWhatChanges) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  const std::string before = two_members();
  write_file(dir / "LIB.LBR", before);
  write_file(dir / "TWO.BIN", "second version");
  write_file(dir / "NEW.DOC", "new");
  RunResult r = pamu(dir, {"-u", "LIB", "two.bin", "NEW.DOC"}, std::nullopt,
                     kFixedTime);
  EXPECT_EQ(r.out, "Updating existing file TWO.BIN\nAdding new file NEW.DOC\n");
  EXPECT_EQ(r.status, 0);
  const std::string after = read_file(dir / "LIB.LBR");
  // Both new members fit in one sector each, hence 256 bytes more. The directory takes up the
  // first 256 bytes, so everything after it must be identical up to the old end.
  ASSERT_EQ(after.size(), before.size() + 256);
  EXPECT_EQ(after.substr(256, before.size() - 256), before.substr(256));
  ReadLibrary lib = read_library(after);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.head.created_date, 2000);
  EXPECT_EQ(lib.head.created_time, 0x1234);
  EXPECT_EQ(lib.head.changed_date, day_number(2024, 3, 5));
  EXPECT_EQ(lib.head.changed_time, time_word(10, 20, 31));
  // Entry 1 occupies bytes 32 to 63 and must not change at all. Entry 2 starts at 64, where the
  // status byte is skipped and the other 31 are compared.
  EXPECT_EQ(after.substr(32, 32), before.substr(32, 32));
  EXPECT_EQ(after.substr(65, 31), before.substr(65, 31));  // status only
  EXPECT_EQ(lib.entries[2].status, 0xFE);
  ASSERT_EQ(lib.active.size(), 3u);
  // Active members come in slot order: ONE.TXT in slot 1, the new TWO.BIN in slot 3, then NEW.DOC
  // in slot 4. The old TWO.BIN in slot 2 is deleted and does not appear.
  EXPECT_EQ(lib.active[1].entry.index, 6);
  EXPECT_EQ(lib.active[1].data, "second version");
  EXPECT_EQ(lib.active[2].entry.index, 7);
  EXPECT_EQ(lib.active[2].data, "new");
  for (const ReadMember& m : lib.active) EXPECT_TRUE(m.crc_ok) << m.slot;
}

TEST(Add, ADriveAndDirectoryAreDroppedFromTheMemberName) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "SUB").c_str(), 0755), 0);
  write_file(dir / "SUB/FOO.TXT", "foo");
  write_file(dir / "SUB/BAR.TXT", "bar");
  // Drive B: does not exist here; its name matches the member FOO.TXT,
  // whose update then fails and leaves it in place.
  RunResult r = pamu(dir,
                     {"-u", "LIB", "SUB\\FOO.TXT", "A:SUB\\BAR.TXT",
                      "B:\\SUB\\FOO.TXT", "SUB\\BAR.TXT"},
                     "3\n");
  // Messages repeat the path as typed, although the member is matched by its last part alone. The
  // fourth name has no line here because the failed third one ended the adds; both earlier members
  // remain.
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file SUB\\FOO.TXT\n"
                       "Adding new file A:SUB\\BAR.TXT\n"
                       "Updating existing file B:\\SUB\\FOO.TXT\n"
                       "Cant find B:\\SUB\\FOO.TXT\n");
  EXPECT_EQ(r.status, 1);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].entry.name, "FOO     TXT");
  EXPECT_EQ(lib.active[0].data, "foo");
  EXPECT_EQ(lib.active[1].entry.name, "BAR     TXT");
  EXPECT_EQ(lib.active[1].data, "bar");
}

// "/" separates folders as "\\" does, in the file's name and in the
// member's: sub/foo.txt is read from sub and stored as FOO.TXT, and the
// same path typed again updates it.
TEST(Add, ASlashSeparatesFoldersInTheMemberNameToo) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  write_file(dir / "sub/foo.txt", "foo");
  // The second spelling has to find the lower-case folder and file on a file system that tells
  // cases apart, and then match the member just stored.
  RunResult r = pamu(dir, {"-u", "LIB", "sub/foo.txt", "SUB/FOO.TXT"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file SUB/FOO.TXT\n"
                       "Updating existing file SUB/FOO.TXT\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.name, "FOO     TXT");
  EXPECT_EQ(lib.active[0].data, "foo");
  EXPECT_EQ(lib.entries[1].status, 0xFE);
}

// A:\ is the root of the one drive; pemi takes the long name.
TEST(Add, AFullDosPathNamesTheFileAndOnlyItsLastPartTheMember) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "SUB").c_str(), 0755), 0);
  write_file(dir / "SUB/FOO.TXT", "foo");
  // Turns the absolute path into a DOS one: /tmp/x/SUB/FOO.TXT becomes A:\tmp\x\SUB\FOO.TXT. The
  // folder names come from the system and may be longer than 8.3 allows.
  std::string path = "A:" + (dir / "SUB/FOO.TXT");
  for (char& c : path)
    if (c == '/') c = '\\';
  RunOptions options;
  options.cwd = dir.path();
  options.input = "3\n";
  RunResult r = run(pemi_path(), {"-u", "LIB", path}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.name, "FOO     TXT");
  EXPECT_EQ(lib.active[0].data, "foo");
}

// A failure in the middle of a list undoes nothing and goes no further. A.TXT stays with a valid
// directory, and C.TXT is not announced even though it exists.
TEST(Add, TheSecondOfThreeMissingStopsTheRestAndKeepsTheFirst) {
  TempDir dir;
  write_file(dir / "A.TXT", "alpha");
  write_file(dir / "C.TXT", "gamma");
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT", "MISSING.TXT", "C.TXT"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file A.TXT\nAdding new file MISSING.TXT\n"
                       "Cant find MISSING.TXT\n");
  EXPECT_EQ(r.status, 1);
  const std::string bytes = read_file(dir / "LIB.LBR");
  // The directory and one sector for A.TXT: the missing file left no data behind.
  EXPECT_EQ(bytes.size(), 256u);
  ReadLibrary lib = read_library(bytes);
  EXPECT_TRUE(lib.directory_crc_ok);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].data, "alpha");
}

// KEEP.TXT active, the other two entries deleted: no room, since deleted
// entries are never reused; a failed update leaves KEEP.TXT as it was.
struct NoRoom {
  const char* label;
  const char* name;
  const char* out;
};
void PrintTo(const NoRoom& n, std::ostream* os) { *os << n.label; }

class FullDirectory : public ::testing::TestWithParam<NoRoom> {};

// The directory has four entries, all taken, two of them by deleted members. Both cases fail for
// lack of a slot, and the update shows that the old entry must not be given up before a slot for
// the new copy is found. NEW.TXT as the last name is not reached.
TEST_P(FullDirectory, RefusesTheNameAndKeepsEveryEntry) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("KEEP.TXT"), "keep", 5, 6, 0, 0},
                    {dir_form("OLD1.TXT"), "one", 0, 0, 0, 0},
                    {dir_form("OLD2.TXT"), "two", 0, 0, 0, 0}};
  // The fixture makes active members, so OLD1.TXT in entry 2 and OLD2.TXT in entry 3 are marked
  // deleted afterwards, and the CRC is made right each time.
  const std::string before =
      with_status(with_status(build_library(layout), 2, 0xFE), 3, 0xFE);
  write_file(dir / "LIB.LBR", before);
  write_file(dir / "NEW.TXT", "new");
  write_file(dir / "KEEP.TXT", "replacement");
  RunResult r = pamu(dir, {"-u", "LIB", GetParam().name, "NEW.TXT"},
                     std::nullopt, kFixedTime);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 1);
  const std::string after = read_file(dir / "LIB.LBR");
  ASSERT_EQ(after.size(), before.size());
  // Entry 0 is left out of the comparison because the directory is written back even after a
  // failure, with a new change stamp and hence a new CRC.
  EXPECT_EQ(after.substr(32), before.substr(32));
  ReadLibrary lib = read_library(after);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.head.changed_date, day_number(2024, 3, 5));
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].data, "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Add, FullDirectory,
    ::testing::Values(
        NoRoom{"NewName", "NEW.TXT",
               "Adding new file NEW.TXT\nNo room in directory\n"},
        NoRoom{"Update", "KEEP.TXT",
               "Updating existing file KEEP.TXT\nNo room in directory\n"}),
    [](const ::testing::TestParamInfo<NoRoom>& info) {
      return std::string(info.param.label);
    });

// The member exists in the library but no such file is on disk. The name is announced as an update
// before the file is looked for, and the old entry must still be active after the failure.
TEST(Add, AnUpdateFromAMissingFileLeavesTheOldMember) {
  TempDir dir;
  const std::string before = two_members();
  write_file(dir / "LIB.LBR", before);
  RunResult r = pamu(dir, {"-u", "LIB", "ONE.TXT"});
  EXPECT_EQ(r.out, "Updating existing file ONE.TXT\nCant find ONE.TXT\n");
  EXPECT_EQ(r.status, 1);
  const std::string after = read_file(dir / "LIB.LBR");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(32), before.substr(32));
}

// ---- only regular files other than the library ----

struct NotAFile {
  const char* label;
  const char* name;
  // Used as a format string with the name as its one argument, so it must contain exactly one %s
  // and no other conversion.
  const char* message;  // printf form taking the name
};
void PrintTo(const NotAFile& n, std::ostream* os) { *os << n.label; }

class NotAddable : public ::testing::TestWithParam<NotAFile> {};

// Offers one unsuitable name in front of a good one. The refusal must leave the library's length
// and its bytes past entry 0 alone, and LATER.TXT must not be added.
TEST_P(NotAddable, IsRefusedAndEndsTheAdds) {
  const NotAFile& c = GetParam();
  TempDir dir;
  const std::string before = two_members();
  write_file(dir / "LIB.LBR", before);
  write_file(dir / "LATER.TXT", "later");
  ASSERT_EQ(::mkdir((dir / "SUBDIR").c_str(), 0755), 0);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the
  // file's type has to be noticed without such a wait.
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0644), 0);
  // A hard link needs its target to exist, so the library is written first. Both links reach the
  // same file under names that differ from LIB.LBR, so comparing names would not find them out.
  // Adding the library to itself would read from the file being extended.
  ASSERT_EQ(::link((dir / "LIB.LBR").c_str(), (dir / "TWIN.LBR").c_str()), 0);
  ASSERT_EQ(::symlink("LIB.LBR", (dir / "ALIAS.LBR").c_str()), 0);
  RunResult r = pamu(dir, {"-u", "LIB", c.name, "LATER.TXT"});
  char message[200];
  std::snprintf(message, sizeof message, c.message, c.name);
  EXPECT_EQ(r.out, std::string("Adding new file ") + c.name + "\n" + message);
  EXPECT_EQ(r.status, 1);
  const std::string after = read_file(dir / "LIB.LBR");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(32), before.substr(32));
}

// The kind of file decides the message: what is not a regular file counts as not found, while the
// library under any of these four names gets a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Add, NotAddable,
    ::testing::Values(
        NotAFile{"Directory", "SUBDIR", "Cant find %s\n"},
        NotAFile{"Fifo", "PIPE", "Cant find %s\n"},
        NotAFile{"Device", "/DEV/NULL", "Cant find %s\n"},
        NotAFile{"Library", "LIB.LBR", "Cant add %s: it is the library itself\n"},
        NotAFile{"LibraryByPath", ".\\LIB.LBR",
                 "Cant add %s: it is the library itself\n"},
        NotAFile{"HardLink", "TWIN.LBR",
                 "Cant add %s: it is the library itself\n"},
        NotAFile{"SymbolicLink", "ALIAS.LBR",
                 "Cant add %s: it is the library itself\n"}),
    [](const ::testing::TestParamInfo<NotAFile>& info) {
      return std::string(info.param.label);
    });

// ---- the 16-bit limits of index and length ----

TEST(Add, NoMemberStartsPastSector65535) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("B.TXT"), "old b", 0, 0, 0, 0}};
  const std::string start = build_library(layout);
  write_file(dir / "LIB.LBR", start);
  // Stretches the library with zeros to exactly 65535 sectors, numbered 0 to 65534. The next
  // member then starts at 65535, the highest index 16 bits can hold.
  ASSERT_EQ(::truncate((dir / "LIB.LBR").c_str(), off_t(65535) * 128), 0);
  write_file(dir / "A.TXT", "a");
  write_file(dir / "B.TXT", "new b");
  write_file(dir / "C.TXT", "c");
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT", "B.TXT", "C.TXT"});
  EXPECT_EQ(r.out,
            "Adding new file A.TXT\nUpdating existing file B.TXT\n"
            "Cant add B.TXT: the library is too long, a member cannot start "
            "past sector 65535\n");
  EXPECT_EQ(r.status, 1);
  const std::string after = read_file(dir / "LIB.LBR");
  // A.TXT took the last sector that can be a start, giving 65536 sectors. B.TXT would have to
  // start at 65536, which wraps to 0 in 16 bits and would point at the directory, so it is refused
  // and the old copy stays active.
  ASSERT_EQ(after.size(), 65536u * 128);
  ReadLibrary lib = read_library(after);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[0].data, "old b");
  EXPECT_EQ(lib.active[1].entry.name, "A       TXT");
  EXPECT_EQ(lib.active[1].entry.index, 65535);
  EXPECT_EQ(lib.active[1].data, "a");
  EXPECT_TRUE(lib.active[1].crc_ok);
}

TEST(Add, AFileOfMoreThan65535SectorsIsRefusedBeforeAnythingIsAppended) {
  TempDir dir;
  write_file(dir / "A.TXT", "a");
  // One byte over the limit needs a 65536th sector, a length that would be stored as 0.
  make_sparse(dir / "BIG.DAT", kMaxMemberBytes + 1);
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT", "BIG.DAT"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) +
                       "Adding new file A.TXT\nAdding new file BIG.DAT\n"
                       "Cant add BIG.DAT: a member holds at most 65535 "
                       "sectors (8388480 bytes)\n");
  EXPECT_EQ(r.status, 1);
  const std::string after = read_file(dir / "LIB.LBR");
  // Only the directory and A.TXT are present, so the size was judged before any of the large file
  // was copied.
  EXPECT_EQ(after.size(), 256u);
  ReadLibrary lib = read_library(after);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].data, "a");
}

TEST(Add, AFileOfExactly65535SectorsFits) {
  TempDir dir;
  make_sparse(dir / "BIG.DAT", kMaxMemberBytes);
  RunResult r = pamu(dir, {"-u", "LIB", "BIG.DAT"}, "3\n");
  EXPECT_EQ(r.status, 0);
  const std::string after = read_file(dir / "LIB.LBR");
  // The directory sector comes on top of the member's limit, so the whole library is 65536 sectors
  // long while index 1 and length 65535 both still fit.
  EXPECT_EQ(after.size(), 128 + kMaxMemberBytes);
  ReadLibrary lib = read_library(after);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].entry.length, 65535);
  EXPECT_EQ(lib.active[0].entry.pad_count, 0);
  EXPECT_TRUE(lib.active[0].crc_ok);
}

// ---- a library whose length is not a whole number of sectors ----

TEST(Add, DataOfALibraryWithATornEndStartsAtTheNextSector) {
  TempDir dir;
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), "first", 0, 0, 0, 0}};
  // The library has 256 bytes and the extra two make 258, which ends inside sector 2. An index can
  // name only whole sectors, so the new data must begin at byte 384, sector 3.
  const std::string before = build_library(layout) + "xy";
  write_file(dir / "LIB.LBR", before);
  write_file(dir / "NEW.TXT", "new data");
  RunResult r = pamu(dir, {"-u", "LIB", "NEW.TXT"});
  EXPECT_EQ(r.out, "Adding new file NEW.TXT\n");
  EXPECT_EQ(r.status, 0);
  const std::string after = read_file(dir / "LIB.LBR");
  ASSERT_EQ(after.size(), 384 + 128u);
  // The 130 bytes are the member's sector and the two loose ones, which are kept. The gap of 126
  // bytes up to 384 is filled with 0x1A before the new member is written.
  EXPECT_EQ(after.substr(128, 130), before.substr(128));
  EXPECT_EQ(after.substr(258, 126), std::string(126, '\x1A'));
  ReadLibrary lib = read_library(after);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_EQ(lib.active[1].entry.index, 3);
  EXPECT_EQ(lib.active[1].data, "new data");
  EXPECT_TRUE(lib.active[1].crc_ok);
  EXPECT_EQ(lib.active[0].data, "first");
}

TEST(Add, ARealLibraryWithATornEnd) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  const std::string before = read_file(corpus_dir() + "/AT.LBR");
  // 3586 is 28 sectors and 2 bytes. The gap runs to 29 * 128 = 3712, again 126 bytes, so the note
  // gets index 29 and the library ends at 30 sectors.
  ASSERT_EQ(before.size(), 3586u);
  write_file(dir / "AT.LBR", before);
  write_file(dir / "NOTE.TXT", "added to a torn library");
  RunResult r = pamu(dir, {"-u", "AT", "NOTE.TXT"});
  EXPECT_EQ(r.out, "Adding new file NOTE.TXT\n");
  EXPECT_EQ(r.status, 0);
  const std::string after = read_file(dir / "AT.LBR");
  ASSERT_EQ(after.size(), 30u * 128);
  EXPECT_EQ(after.substr(128, 3586 - 128), before.substr(128));
  EXPECT_EQ(after.substr(3586, 29 * 128 - 3586), std::string(126, '\x1A'));
  ReadLibrary old_lib = read_library(before), lib = read_library(after);
  EXPECT_TRUE(lib.directory_crc_ok);
  // Bytes 32 to 95 are entries 1 and 2, which must stay as they were; the note takes entry 3.
  EXPECT_EQ(after.substr(32, 64), before.substr(32, 64));
  EXPECT_EQ(lib.entries[3].index, 29);
  ASSERT_EQ(lib.active.size(), old_lib.active.size() + 1);
  EXPECT_EQ(lib.active.back().data, "added to a torn library");
  EXPECT_TRUE(lib.active.back().crc_ok);
}

// ---- a library that is there but not usable, or too short to be one ----

TEST(Add, ALibraryThatCannotBeOpenedIsNeverOfferedThePrompt) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "LIB.LBR").c_str(), 0755), 0);
  write_file(dir / "A.TXT", "a");
  // An answer is supplied on purpose: were the prompt shown, it would be accepted and appear in
  // the output. A library that cannot be opened must not be treated as one that does not exist
  // yet.
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT"}, "3\n");
  EXPECT_EQ(r.out, "Error: cannot open LIB.LBR: Is a directory\n");
  EXPECT_EQ(r.status, 1);
}

// A file that is not empty but shorter than one entry is no library: add
// refuses it before the slot prompt and never writes over it. An empty
// file holds nothing to lose and is made a library after the prompt.
TEST(Add, AFileShorterThanOneEntryIsRefusedAndKept) {
  // The lengths are 2, 31 and 24 bytes, each under the 32 of an entry, with 31 just one short.
  // Each gets a fresh directory, and the length in the failure text tells which one failed.
  for (const std::string& bytes :
       {std::string("5\n"), std::string(31, 'z'), std::string("hello, not a library\n\n\n\n")}) {
    TempDir dir;
    write_file(dir / "TEXT.LBR", bytes);
    write_file(dir / "A.TXT", "a");
    RunResult r = pamu(dir, {"-u", "TEXT", "A.TXT"}, "5\n");
    EXPECT_EQ(r.out, "TEXT.LBR is not a Library.\n") << bytes.size();
    EXPECT_EQ(r.status, 1) << bytes.size();
    EXPECT_EQ(read_file(dir / "TEXT.LBR"), bytes) << bytes.size();
  }
}

TEST(Add, AnEmptyFileIsMadeALibraryAfterThePrompt) {
  TempDir dir;
  write_file(dir / "LIB.LBR", "");
  write_file(dir / "A.TXT", "a");
  RunResult r = pamu(dir, {"-u", "LIB", "A.TXT"}, "3\n");
  EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file A.TXT\n");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  ASSERT_TRUE(lib.valid);
  ASSERT_EQ(lib.active.size(), 1u);
  EXPECT_EQ(lib.active[0].data, "a");
}

// A library name that is a symbolic link, to an empty file or to none
// yet: the library is made in the folder the link leads to, in that file's
// place, and the link stays.
TEST(Add, ANewLibraryThroughALinkIsMadeWhereTheLinkLeads) {
  for (bool file_there : {true, false}) {
    SCOPED_TRACE(file_there ? "an empty file" : "no file");
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "store").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "work").c_str(), 0700), 0);
    if (file_there) write_file(dir / "store/LIB.LBR", "");
    // The target is relative to the folder holding the link, so it leads from work to store, not
    // from the directory the test itself runs in.
    ASSERT_EQ(::symlink("../store/LIB.LBR", (dir / "work/LIB.LBR").c_str()), 0);
    write_file(dir / "work/A.TXT", "a");
    RunOptions options;
    // The run starts in work, which is why the pamu helper, whose directory is the top one, is not
    // used here.
    options.cwd = dir / "work";
    options.input = "3\n";
    RunResult r = run(pamu_path(), {"-u", "LIB", "A.TXT"}, options);
    EXPECT_EQ(r.out, std::string(kPrompt) + "Adding new file A.TXT\n");
    EXPECT_EQ(r.status, 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Replacing the name LIB.LBR in
    // work with a new file would pass the data check but fail here.
    ASSERT_EQ(::lstat((dir / "work/LIB.LBR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The exact listings also show that no temporary file remains in either folder.
    EXPECT_EQ(list_dir(dir / "work"), (std::vector<std::string>{"A.TXT", "LIB.LBR"}));
    EXPECT_EQ(list_dir(dir / "store"), std::vector<std::string>{"LIB.LBR"});
    ReadLibrary lib = read_library(read_file(dir / "store/LIB.LBR"));
    ASSERT_EQ(lib.active.size(), 1u);
    EXPECT_EQ(lib.active[0].data, "a");
  }
}

// A run ended by SIGTERM while it adds to the library it made: the new
// library has its name once its directory is whole, before any member
// goes in, and nothing the run made for itself is left. The run is held
// at its first message on standard error (a pattern passes over a name
// that does not fit), which waits on a pipe that is full.
TEST(Add, ASignalWhileAddingToANewLibraryLeavesItWholeAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "A.TXT", "a");
  // The pattern *.TXT matches this name, but its ten-character stem is over the eight that fit, so
  // it brings about the message on which the run gets stuck.
  write_file(dir / "report2026.txt", "passed over");
  RunOptions options;
  options.cwd = dir.path();
  options.error_pipe_full = true;
  Talk adding(pamu_path(), {"-u", "LIB", "*.TXT"}, options);
  ASSERT_TRUE(adding.read_until(kPrompt));
  adding.send("3\n");
  std::string made;
  // The signal must not come before the library has its name, or the test would look at an earlier
  // stage. The full pipe then keeps the run from finishing in the meantime.
  ASSERT_TRUE(wait_for_file(dir.path(), [](const std::string& n) { return n == "LIB.LBR"; },
                            made));
  adding.signal(SIGTERM);
  RunResult r = adding.finish();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out, kPrompt);
  // The error output may hold nothing but the # characters that filled the pipe. The text after <<
  // is evaluated only on failure, when a position was found; with npos the substr call would
  // throw.
  EXPECT_EQ(r.err.find_first_not_of('#'), std::string::npos)
      << "the run got past its message: " << r.err.substr(r.err.find_first_not_of('#'));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"A.TXT", "LIB.LBR", "report2026.txt"}));
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  EXPECT_TRUE(lib.valid);
  EXPECT_TRUE(lib.directory_crc_ok);
  // Three slots and the directory entry: the directory is complete and its CRC right, though no
  // member was added.
  EXPECT_EQ(lib.entries.size(), 4u);
  EXPECT_TRUE(lib.active.empty());
}

// With a library present and no names there is nothing to ask or announce, yet the run succeeds
// and sets a new change stamp, so it is not a read-only operation.
TEST(Add, NoNamesStillWritesTheDirectoryBack) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  const std::string before = two_members();
  write_file(dir / "LIB.LBR", before);
  RunResult r = pamu(dir, {"-u", "LIB"}, std::nullopt, kFixedTime);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  ReadLibrary lib = read_library(read_file(dir / "LIB.LBR"));
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(lib.head.changed_date, day_number(2024, 3, 5));
  EXPECT_EQ(lib.head.changed_time, time_word(10, 20, 31));
}

// ---- read back by the list command ----

TEST(Add, TheListCommandReadsBackWhatWasAdded) {
  ASSERT_TRUE(require_faketime());
  TempDir dir;
  write_file(dir / "A.TXT", "hello");
  set_mtime(dir / "A.TXT", utc_seconds(2023, 1, 2, 3, 4, 6));
  write_file(dir / "B.BIN", std::string(300, 'b'));
  set_mtime(dir / "B.BIN", utc_seconds(2022, 11, 30, 22, 33, 44));
  ASSERT_EQ(pamu(dir, {"-u", "LIB", "A.TXT", "B.BIN"}, "3\n", kFixedTime).status,
            0);
  const std::string bytes = read_file(dir / "LIB.LBR");
  ReadLibrary lib = read_library(bytes);
  ASSERT_EQ(lib.active.size(), 2u);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_TRUE(lib.active[0].crc_ok);
  EXPECT_TRUE(lib.active[1].crc_ok);
  char expected[1024];
  // Years are printed as years since 1900, so 2024 is 124. Sizes leave out the padding, and the
  // total of 433 is 128 + 5 + 300. The directory counts as one of the 3 active entries, leaving 1
  // of 4 empty. Members have a zero change stamp, which prints as nothing, and their CRCs are
  // computed over the padded data.
  std::snprintf(
      expected, sizeof expected,
      "\nLibrary: LIB.LBR"
      "\nFilename        Bytes    Index   CRC   --- Created ---    --- Updated ---"
      "\ndirectory         128        0  %04x  03/05/124 10:20:30  03/05/124 10:20:30"
      "\nA.TXT               5        1  %04x  01/02/123 03:04:06"
      "\nB.BIN             300        2  %04x  11/30/122 22:33:44"
      "\n\n    433 bytes used;    3 active entries;     0 deleted;     1 empty.\n",
      unsigned(lib.head.crc), unsigned(xmodem_crc(padded("hello"))),
      unsigned(xmodem_crc(padded(std::string(300, 'b')))));
  // No fixed clock is needed here, as the listed dates come from the library.
  RunResult r = pamu(dir, {"-l", "LIB"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
