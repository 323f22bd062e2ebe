// A new directory after the slot prompt, and a changed directory written
// back: exact bytes, the fields that are kept, and writes that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/library.h"
#include "core/writeback.h"
#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace core {
namespace {

using namespace testing_support;


void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

// Every operation goes through faults_, which fails nothing until a test
// says so.
class Writeback : public ::testing::Test {
 protected:
  std::string name(const std::string& file) const { return dir_ / file; }
  Library& library() {
    if (!lib_) lib_.emplace(faults_, *clock_);
    return *lib_;
  }
  void open_existing(const std::string& file, const std::string& bytes) {
    write_file(name(file), bytes);
    ASSERT_TRUE(open_library(library(), name(file), Access::kReadWrite).opened());
  }
  // A new empty file, open in the library for its new directory.
  void open_new(const std::string& file) {
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(faults_.create_new(name(file), 0600, h), 0);
    library().file.reset(h);
    library().name = name(file);
  }

  TempDir dir_;
  FaultyFileOps faults_{testing_support::real_files()};
  FixedClock fixed_{2024, 3, 5, 10, 20, 31};
  platform::Clock* clock_ = &fixed_;
  std::optional<Library> lib_;
  const uint16_t today_ = day_number(2024, 3, 5);
  const uint16_t now_ = time_word(10, 20, 31);
};

TEST_F(Writeback, NewDirectoryIsEntryZeroAndEmptyEntriesStampedByTheClock) {
  open_new("NEW.LBR");
  EXPECT_EQ(write_empty_directory(library(), 3, false), 0);
  EXPECT_TRUE(library().file.is_open());
  EXPECT_EQ(library().entry_count, 4);
  FixtureLibrary expected;
  expected.created_date = expected.changed_date = today_;
  expected.created_time = expected.changed_time = now_;
  EXPECT_EQ(read_file(name("NEW.LBR")), build_library(expected));
}

// Only status, name, index and length of the empty entries are written, and
// with keep_creation 1 entry 0's creation date and time are not either.
TEST_F(Writeback, FieldsTheNewDirectoryDoesNotSetKeepWhatTheImageHolds) {
  Directory& image = library().directory;
  image[0].created_date = 1234;
  image[0].created_time = 0x4321;
  image[0].pad_count = 7;
  for (int i = 0; i < 5; ++i) image[0].filler[i] = uint8_t(i + 1);
  image[3].crc = 0xBEEF;
  image[3].created_date = 99;
  image[3].changed_time = 0x1111;
  image[3].pad_count = 5;
  image[3].filler[4] = 0x77;
  open_new("KEEP.LBR");
  ASSERT_EQ(write_empty_directory(library(), 5, true), 0);

  FixtureEntry head;
  head.name = std::string(11, ' ');
  head.length = 2;
  head.created_date = 1234;
  head.created_time = 0x4321;
  head.changed_date = today_;
  head.changed_time = now_;
  head.pad_count = 7;
  head.filler = "\x01\x02\x03\x04\x05";
  FixtureEntry empty;
  empty.status = 0xFF;
  empty.name = std::string(11, '\0');
  FixtureEntry third = empty;
  third.crc = 0xBEEF;
  third.created_date = 99;
  third.changed_time = 0x1111;
  third.pad_count = 5;
  third.filler = std::string(4, '\0') + "\x77";
  std::string expected = entry_bytes(head);
  for (int i = 1; i < 8; ++i) expected += entry_bytes(i == 3 ? third : empty);
  fix_directory_crc(expected);
  EXPECT_EQ(read_file(name("KEEP.LBR")), expected);
}

// A library with two directory sectors, three members, a directory CRC
// that does not match, and bytes past its last whole sector.
std::string three_member_library() {
  FixtureLibrary layout;
  layout.directory_sectors = 2;
  layout.created_date = 100;
  layout.created_time = 0x2000;
  layout.members = {{dir_form("ONE.TXT"), "first", 10, 20, 0, 0},
                    {dir_form("TWO.BIN"), std::string(300, 'x'), 11, 21, 0, 0},
                    {dir_form("SIX.DOC"), "sixth", 12, 22, 0, 0}};
  std::string lib = build_library(layout);
  lib[16] = char(lib[16] ^ 0x55);
  return lib + "tail garbage";
}

TEST_F(Writeback, CloseWritesOnlyTheDirectoryWithTheClockAndAFreshCrc) {
  const std::string before = three_member_library();
  open_existing("OLD.LBR", before);
  EXPECT_EQ(write_back_and_close(library()), 0);
  EXPECT_FALSE(library().file.is_open());
  std::string expected = before;
  put16(expected, 20, today_);
  put16(expected, 24, now_);
  fix_directory_crc(expected);
  EXPECT_EQ(read_file(name("OLD.LBR")), expected);
  EXPECT_TRUE(read_library(expected).directory_crc_ok);
}

// The changes of an update: the old entry marked deleted in the first
// directory sector, its successor in the second. Writing the first sector
// alone would leave the library without the member.
void replace_first_member_in_second_sector(Library& lib) {
  Directory& image = lib.directory;
  image[5] = image[1];
  image[5].index = 7;
  image[1].status = kStatusDeleted;
}

struct CloseFault {
  const char* what;
  Op op;
  int nth;
  bool short_instead;
  bool original_stays;  // else the new directory is on disk
  platform::Error told;  // the reason handed back
};
void PrintTo(const CloseFault& f, std::ostream* os) { *os << f.what; }

class CloseFaults : public Writeback,
                    public ::testing::WithParamInterface<CloseFault> {};

TEST_P(CloseFaults, LeaveTheDirectoryAsReadOrAsWritten) {
  const CloseFault& f = GetParam();
  const std::string before = three_member_library();
  open_existing("LIB.LBR", before);
  replace_first_member_in_second_sector(library());
  if (f.short_instead)
    faults_.short_next(f.op, f.nth);
  else
    faults_.fail_next(f.op, f.nth);
  EXPECT_EQ(write_back_and_close(library()), f.told);
  EXPECT_FALSE(library().file.is_open());
  const std::string after = read_file(name("LIB.LBR"));
  ReadLibrary read = read_library(after);
  if (f.original_stays) {
    EXPECT_EQ(after, before);
    ASSERT_EQ(read.active.size(), 3u);
    EXPECT_EQ(read.active[0].data, "first");
  } else {
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(read.directory_crc_ok);
    EXPECT_EQ(read.entries[1].status, kStatusDeleted);
    EXPECT_EQ(read.entries[5].status, kStatusActive);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writeback, CloseFaults,
    ::testing::Values(CloseFault{"ShortWrite", Op::kWrite, 1, true, true, ENOSPC},
                      CloseFault{"FailedWrite", Op::kWrite, 1, false, true, EIO},
                      CloseFault{"FailedSeek", Op::kSeek, 1, false, true, EIO},
                      CloseFault{"FailedClose", Op::kClose, 1, false, false, EIO}),
    [](const ::testing::TestParamInfo<CloseFault>& info) {
      return std::string(info.param.what);
    });

TEST_F(Writeback, APutBackThatFailsTooIsStillReportedOnce) {
  open_existing("LIB.LBR", three_member_library());
  replace_first_member_in_second_sector(library());
  int writes = faults_.count(Op::kWrite);
  faults_.short_next(Op::kWrite, 1);
  faults_.fail_next(Op::kWrite, 2);
  EXPECT_EQ(write_back_and_close(library()), ENOSPC) << "the first failure's reason";
  EXPECT_EQ(faults_.count(Op::kWrite), writes + 2);
}

// A directory image no library can have is not written at all.
TEST_F(Writeback, ADirectoryOfNoLengthOrTooLongIsRefusedUnwritten) {
  const std::string before = three_member_library();
  for (uint16_t length : {uint16_t(0), uint16_t(65)}) {
    open_existing("LIB.LBR", before);
    int writes = faults_.count(Op::kWrite);
    library().directory[0].length = length;
    EXPECT_EQ(write_back_and_close(library()), EINVAL) << length;
    EXPECT_EQ(faults_.count(Op::kWrite), writes) << length;
    EXPECT_EQ(read_file(name("LIB.LBR")), before) << length;
  }
}

// A library made in this run had no directory before: a failed first write
// must not put another library's directory, still in memory, into it.
TEST_F(Writeback, ANewLibraryIsNeverGivenTheDirectoryOfTheOneReadBefore) {
  open_existing("OLD.LBR", three_member_library());
  int writes = faults_.count(Op::kWrite);
  faults_.fail_next(Op::kWrite);
  open_new("NEW.LBR");
  EXPECT_EQ(write_empty_directory(library(), 3, true), EIO);
  EXPECT_EQ(faults_.count(Op::kWrite), writes + 1);
  EXPECT_EQ(read_file(name("NEW.LBR")), "");
}

// A clock that moves one second at each reading, from one second before
// midnight; it keeps every date and time it gave.
class SteppingClock : public platform::Clock {
 public:
  void now(platform::DateRecord& d, platform::TimeRecord& t) override {
    int64_t at = utc_seconds(2023, 12, 31, 23, 59, 59) + ticks_++;
    time_t when = time_t(at);
    struct tm u;
    ::gmtime_r(&when, &u);
    d = {int16_t(u.tm_mday), int16_t(u.tm_mon + 1), int16_t(u.tm_year + 1900), 0};
    t = {int16_t(u.tm_hour), int16_t(u.tm_min), int16_t(u.tm_sec)};
    given.push_back({day_number(d.year, d.month, d.day),
                     time_word(t.hour, t.minute, t.second)});
  }
  std::vector<std::pair<uint16_t, uint16_t>> given;

 private:
  int ticks_ = 0;
};

TEST_F(Writeback, AStampAtMidnightIsADateAndTimeTheClockShowedTogether) {
  SteppingClock clock;
  clock_ = &clock;
  open_existing("LIB.LBR", three_member_library());
  ASSERT_EQ(write_back_and_close(library()), 0);
  FixtureEntry head = read_library(read_file(name("LIB.LBR"))).head;
  std::pair<uint16_t, uint16_t> stamp{head.changed_date, head.changed_time};
  EXPECT_NE(std::find(clock.given.begin(), clock.given.end(), stamp),
            clock.given.end())
      << head.changed_date << " " << head.changed_time;
}

}  // namespace
}  // namespace core

namespace core {
namespace {

struct SlotCase {
  int members;
  int slots;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.members << " members"; }

class DefaultSlotsTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(DefaultSlotsTest, LeaveRoomForTheMembersAndAsManyAgain) {
  const SlotCase& c = GetParam();
  EXPECT_EQ(default_slots(c.members), c.slots);
  EXPECT_GE(entry_count_for_slots(c.slots) - 1, std::min(c.members, 255));
}

INSTANTIATE_TEST_SUITE_P(Counts, DefaultSlotsTest,
                         ::testing::Values(SlotCase{0, 31}, SlotCase{1, 31},
                                           SlotCase{15, 31}, SlotCase{16, 32},
                                           SlotCase{100, 200}, SlotCase{126, 252},
                                           SlotCase{127, 255}, SlotCase{300, 255}));

TEST(EntryCountForSlotsTest, IsTheSmallestMultipleOfFourAboveTheSlots) {
  EXPECT_EQ(entry_count_for_slots(1), 4);
  EXPECT_EQ(entry_count_for_slots(3), 4);
  EXPECT_EQ(entry_count_for_slots(4), 8);
  EXPECT_EQ(entry_count_for_slots(31), 32);
  EXPECT_EQ(entry_count_for_slots(255), 256);
}

}  // namespace
}  // namespace core
