// A file's DOS date and time as the system keeps them: its modification
// time in local time, to two seconds, held to the years 1980 to 2107.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/file_ops.h"
#include "platform/posix_file_ops.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace platform {
namespace {

using testing_support::mtime_of;
using testing_support::set_mtime;

void set_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

class FileStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_zone("UTC");
    path_ = dir_ / "F.TXT";
    testing_support::write_file(path_, "x");
  }
  void TearDown() override {
    if (handle_ != kNoHandle) ops_.close(handle_);
    set_zone("UTC");
  }
  Handle handle() {
    if (handle_ == kNoHandle) ops_.open(path_, OpenMode::kReadWrite, handle_);
    return handle_;
  }
  DosStamp stamp_at(int64_t seconds) {
    set_mtime(path_, seconds);
    EXPECT_EQ(mtime_of(path_), seconds) << "the file system keeps the time";
    DosStamp s{0xAAAA, 0xAAAA};
    EXPECT_EQ(file_stamp(ops_, handle(), 0, s), 1);
    return s;
  }

  PosixFileOps ops_;
  testing_support::TempDir dir_;
  std::string path_;
  Handle handle_ = kNoHandle;
};

struct StampCase {
  const char* what;
  int64_t seconds;  // since 1970, UTC
  uint16_t date, time;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.what; }

class ModificationTimeTest : public FileStampTest,
                             public ::testing::WithParamInterface<StampCase> {};

TEST_P(ModificationTimeTest, ReadsAsDosDateAndTime) {
  const StampCase& c = GetParam();
  DosStamp s = stamp_at(c.seconds);
  EXPECT_EQ(s.date, c.date) << c.what;
  EXPECT_EQ(s.time, c.time) << c.what;
}

constexpr uint16_t kFirstDate = 0x0021;  // 1 January 1980
constexpr uint16_t kLastDate = 0xFF9F;   // 31 December 2107
constexpr uint16_t kLastTime = 0xBF7D;   // 23:59:58

INSTANTIATE_TEST_SUITE_P(
    Times, ModificationTimeTest,
    ::testing::Values(
        StampCase{"1 March 1984 13:45:31", 446996731, 0x0861, 0x6DAF},
        StampCase{"1 March 1984 13:45:30", 446996730, 0x0861, 0x6DAF},
        StampCase{"1 January 1980 00:00:00", 315532800, kFirstDate, 0},
        StampCase{"1 January 1980 00:00:01", 315532801, kFirstDate, 0},
        StampCase{"31 December 1979 23:59:59", 315532799, kFirstDate, 0},
        StampCase{"1 January 1970", 0, kFirstDate, 0},
        StampCase{"before 1970", -86400 * 400, kFirstDate, 0},
        StampCase{"31 December 2107 23:59:59", 4354819199, kLastDate, kLastTime},
        StampCase{"1 January 2108 00:00:00", 4354819200, kLastDate, kLastTime},
        StampCase{"the year 2400", 13569465600, kLastDate, kLastTime}),
    testing_support::PrintedCaseName());

TEST_F(FileStampTest, ReadsInLocalTime) {
  set_zone("XYZ-2");  // two hours east of UTC
  DosStamp s = stamp_at(446996731);
  EXPECT_EQ(s.date, 0x0861);
  EXPECT_EQ(s.time, uint16_t(15 << 11 | 45 << 5 | 15));
  // 1979 in UTC but already 1980 here.
  s = stamp_at(315532799 - 3600);
  EXPECT_EQ(s.date, kFirstDate);
  EXPECT_EQ(s.time, uint16_t(0 << 11 | 59 << 5 | 29));
}

TEST_F(FileStampTest, SettingSetsModificationAndAccessTime) {
  DosStamp s{0x0861, 0x6DAF};
  ASSERT_EQ(file_stamp(ops_, handle(), 1, s), 1);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 446996730);
  EXPECT_EQ(st.st_atime, 446996730);
  DosStamp back;
  ASSERT_EQ(file_stamp(ops_, handle(), 0, back), 1);
  EXPECT_EQ(back.date, 0x0861);
  EXPECT_EQ(back.time, 0x6DAF);

  set_zone("XYZ-2");
  ASSERT_EQ(file_stamp(ops_, handle(), 1, s), 1);
  EXPECT_EQ(mtime_of(path_), 446996730 - 7200) << "the stamp is local time";
}

TEST_F(FileStampTest, EveryDosYearRoundTrips) {
  for (int year = 1980; year <= 2107; ++year) {
    DosStamp s{uint16_t((year - 1980) << 9 | 7 << 5 | 15),
               uint16_t(12 << 11 | 34 << 5 | 28)};
    ASSERT_EQ(file_stamp(ops_, handle(), 1, s), 1) << year;
    DosStamp back;
    ASSERT_EQ(file_stamp(ops_, handle(), 0, back), 1) << year;
    EXPECT_EQ(back.date, s.date) << year;
    EXPECT_EQ(back.time, s.time) << year;
  }
}

TEST_F(FileStampTest, AClosedHandleGivesMinusOne) {
  Handle h = handle();
  ops_.close(h);
  handle_ = kNoHandle;
  DosStamp s{0x0861, 0x6DAF};
  EXPECT_EQ(file_stamp(ops_, h, 0, s), -1);
  EXPECT_EQ(file_stamp(ops_, h, 1, s), -1);
}

}  // namespace
}  // namespace platform
