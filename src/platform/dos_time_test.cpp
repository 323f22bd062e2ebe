// DOS dates and times: a date and time packed into a stamp and read back,
// at the edges of the years a DOS date carries and past them.
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <vector>

#include "platform/memory_file_ops.h"

namespace platform {
namespace {

struct MomentCase {
  const char* what;
  int year, month, day, hour, minute, second;
  bool fits;               // a DOS date carries the year
  uint16_t date, time;     // the stamp, held to the DOS years
  int back_second;         // the second the stamp reads back as
};
void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.what; }

DateRecord date_of(const MomentCase& c) {
  DateRecord d;
  d.year = int16_t(c.year);
  d.month = int16_t(c.month);
  d.day = int16_t(c.day);
  return d;
}
TimeRecord time_of(const MomentCase& c) {
  return TimeRecord{int16_t(c.hour), int16_t(c.minute), int16_t(c.second)};
}

class DosMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(DosMoments, PackIntoTheStampAndReadBack) {
  const MomentCase& c = GetParam();
  DosStamp held = held_dos_stamp(date_of(c), time_of(c));
  EXPECT_EQ(held.date, c.date);
  EXPECT_EQ(held.time, c.time);
  DosStamp exact{0x1234, 0x5678};
  ASSERT_EQ(dos_stamp_of(date_of(c), time_of(c), exact), c.fits);
  if (!c.fits) {
    EXPECT_EQ(exact.date, 0x1234) << "left as it was";
    EXPECT_EQ(exact.time, 0x5678) << "left as it was";
    return;
  }
  EXPECT_EQ(exact.date, c.date);
  EXPECT_EQ(exact.time, c.time);
  DateRecord date;
  date.day_of_year = 77;
  TimeRecord time;
  unpack_dos_stamp(exact, date, time);
  EXPECT_EQ(date.year, c.year);
  EXPECT_EQ(date.month, c.month);
  EXPECT_EQ(date.day, c.day);
  EXPECT_EQ(date.day_of_year, 77) << "left as it was";
  EXPECT_EQ(time.hour, c.hour);
  EXPECT_EQ(time.minute, c.minute);
  EXPECT_EQ(time.second, c.back_second);
}

// Date words: (year - 1980) << 9 | month << 5 | day; time words:
// hour << 11 | minute << 5 | second / 2.
INSTANTIATE_TEST_SUITE_P(
    Edges, DosMoments,
    ::testing::Values(
        MomentCase{"FirstMomentOf1980", 1980, 1, 1, 0, 0, 0, true, 0x0021, 0x0000, 0},
        MomentCase{"OddSecondRoundsDown", 1984, 3, 1, 13, 45, 31, true, 0x0861, 0x6DAF, 30},
        MomentCase{"EvenSecondIsKept", 1984, 3, 1, 13, 45, 30, true, 0x0861, 0x6DAF, 30},
        MomentCase{"LastDayOf2107", 2107, 12, 31, 23, 59, 59, true, 0xFF9F, 0xBF7D, 58},
        MomentCase{"LastMomentOf1979", 1979, 12, 31, 23, 59, 59, false, 0x0021, 0x0000, 0},
        MomentCase{"Year1900", 1900, 6, 15, 12, 0, 0, false, 0x0021, 0x0000, 0},
        MomentCase{"FirstMomentOf2108", 2108, 1, 1, 0, 0, 0, false, 0xFF9F, 0xBF7D, 58}),
    [](const ::testing::TestParamInfo<MomentCase>& info) {
      return std::string(info.param.what);
    });

TEST(DosTime, TheYearsAreThoseASevenBitYearCarries) {
  EXPECT_EQ(kDosFirstYear, 1980);
  EXPECT_EQ(kDosLastYear, 2107);
  DateRecord d;
  unpack_dos_date(kDosFirstMoment.date, d);
  EXPECT_EQ(d.year, 1980);
  unpack_dos_date(kDosLastMoment.date, d);
  EXPECT_EQ(d.year, 2107);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
}

// The file operations' own set_local_time goes through set_stamp, and so
// only for the DOS years.
class StampRecorder : public MemoryFileOps {
 public:
  Error set_stamp(Handle, const DosStamp& stamp) override {
    stamps.push_back(stamp);
    return 0;
  }
  std::vector<DosStamp> stamps;
};

TEST(DosTime, SetLocalTimeOfADosYearSetsItsStamp) {
  StampRecorder ops;
  DateRecord date;
  date.year = 1984;
  date.month = 3;
  date.day = 1;
  EXPECT_EQ(ops.set_local_time(3, date, TimeRecord{13, 45, 31}), 0);
  ASSERT_EQ(ops.stamps.size(), 1u);
  EXPECT_EQ(ops.stamps[0].date, 0x0861);
  EXPECT_EQ(ops.stamps[0].time, 0x6DAF);
}

TEST(DosTime, SetLocalTimeOutsideTheDosYearsSetsNothing) {
  StampRecorder ops;
  for (int year : {1979, 2108}) {
    DateRecord date;
    date.year = int16_t(year);
    date.month = 1;
    date.day = 1;
    EXPECT_EQ(ops.set_local_time(3, date, TimeRecord{}), EINVAL) << year;
  }
  EXPECT_TRUE(ops.stamps.empty());
}

}  // namespace
}  // namespace platform
