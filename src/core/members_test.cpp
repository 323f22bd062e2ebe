// A file's dates as a member's, and which of the two is newer.
#include "core/members.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/expect_dates.h"
#include "support/fault_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"

namespace core {
namespace {

using namespace testing_support;

// The sink over a file puts every byte into it, piece after piece, and
// hands back the reason of a write that fails.
TEST(FileSinkTest, WritesEveryPieceAndTellsWhyOneFailed) {
  // Both write through the same FaultyFileOps, so its count of writes covers whatever the sink
  // needed for the first two pieces.
  TempDir dir;
  FaultyFileOps faults(real_files());
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(faults.create_new(dir / "out", 0600, h), 0);
  platform::File f(faults, h);
  platform::FileSink sink(faults, h);
  const std::string first = "first piece, ", second(5000, 's');
  EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>(first.data()), first.size()), 0);
  EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>(second.data()), second.size()), 0);
  // The failure is set for the write after those already counted, so the test doesn't depend on
  // how many writes the 5000-byte piece took.
  faults.fail_nth(Op::kWrite, faults.count(Op::kWrite) + 1, ENOSPC);
  EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>("x"), 1), ENOSPC);
  // The refused "x" must leave no trace: the file holds the two whole pieces and nothing after
  // them.
  EXPECT_EQ(read_file(dir / "out"), first + second);
}

// The file's modification time (TZ=UTC in the tests) becomes the creation
// date and time; no change date is recorded.
TEST(DatesOfFileTest, TakesTheModificationTimeAsTheCreation) {
  TempDir dir;
  write_file(dir / "f", "x");
  set_mtime(dir / "f", utc_seconds(2021, 7, 9, 13, 45, 27));
  platform::File f(real_files());
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(real_files().open(dir / "f", platform::OpenMode::kRead, h), 0);
  f.reset(h);
  MemberDates dates;
  // Filled in beforehand so that the zero expected below shows the field being cleared, not merely
  // left alone.
  dates.changed_date = 99;
  ASSERT_EQ(dates_of_file(real_files(), h, dates), 0);
  EXPECT_EQ(dates.created_date, day_number(2021, 7, 9));
  // The file was stamped at 27 seconds; the time word counts in steps of two seconds, so the odd
  // second is lost.
  EXPECT_EQ(dates.created_time, time_word(13, 45, 26));
  EXPECT_EQ(dates.changed_date, 0);
  EXPECT_EQ(dates.changed_time, 0);
}

TEST(DatesOfFileTest, PassesOnTheSystemsRefusal) {
  TempDir dir;
  write_file(dir / "f", "x");
  FaultyFileOps faults(real_files());
  // Only the request for the stamp fails. The open below goes through the same object and must
  // still succeed, or the test would stop before reaching its subject.
  faults.fail_nth(Op::kGetStamp, 1);
  platform::File f(faults);
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(faults.open(dir / "f", platform::OpenMode::kRead, h), 0);
  f.reset(h);
  MemberDates dates;
  EXPECT_NE(dates_of_file(faults, h, dates), 0);
}

// One comparison. The four numbers of each MemberDates below are the created date, created time,
// changed date and changed time.
struct NewerCase {
  const char* label;
  MemberDates file;
  MemberDates member;
  bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* os) { *os << c.label; }

// Every other field stays zero, so the comparison can rest on nothing but the dates.
DirectoryEntry entry_of(const MemberDates& d) {
  DirectoryEntry e{};
  e.created_date = d.created_date;
  e.created_time = d.created_time;
  e.changed_date = d.changed_date;
  e.changed_time = d.changed_time;
  return e;
}

class NewerThanMemberTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(NewerThanMemberTest, ComparesTheLastDatesRecorded) {
  const NewerCase& c = GetParam();
  EXPECT_EQ(newer_than_member(c.file, entry_of(c.member)), c.newer);
}

// A member counts by its change date when it has one: created on 50 but changed on 101, it beats a
// file of day 100, while a change on 99 does not. Equal moments are not newer, and a later day
// wins whatever the times say.
INSTANTIATE_TEST_SUITE_P(
    Dates, NewerThanMemberTest,
    ::testing::Values(
        NewerCase{"LaterDay", {100, 0, 0, 0}, {99, 0xBF7D, 0, 0}, true},
        NewerCase{"EarlierDay", {99, 0xBF7D, 0, 0}, {100, 0, 0, 0}, false},
        NewerCase{"SameMoment", {100, 0x1234, 0, 0}, {100, 0x1234, 0, 0}, false},
        NewerCase{"TwoSecondsLater", {100, 0x1235, 0, 0}, {100, 0x1234, 0, 0}, true},
        NewerCase{"MemberChangedLater", {100, 5, 0, 0}, {50, 0, 101, 0}, false},
        NewerCase{"MemberChangedEarlier", {100, 5, 0, 0}, {50, 0, 99, 0}, true},
        NewerCase{"MemberWithoutDates", {1, 0, 0, 0}, {0, 0, 0, 0}, true}),
    [](const ::testing::TestParamInfo<NewerCase>& info) {
      // The label becomes part of the test's name, so each must be unique and made of letters,
      // digits or underscores.
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace core
