/*
 * Checks the date and time conversions against fixed examples and against a small calendar kept
 * apart from the code under test. The parameterized tests pin single values at the edges, such as
 * leap days, the year 2100 and the wrap at 60788. The loops then walk whole ranges, so an error in
 * one month cannot hide between the examples.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_names.h"
#include "support/in_process.h"

namespace core {
namespace {

// Does not set day_of_year; the conversions from a date read day, month and year alone.
DateRecord make_date(int day, int month, int year) {
  DateRecord d;
  d.day = int16_t(day);
  d.month = int16_t(month);
  d.year = int16_t(year);
  return d;
}

// A calendar written for the test: every year divisible by 4 has 366 days.
struct Day {
  int day, month, year;
};
// February is decided first, so the table needs one row. 2100 has 29 days in February here, as in
// the code under test, though not in the Gregorian calendar.
int days_in_month(int month, int year) {
  static const int kDays[] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month];
}
// Steps the day, then the month, then the year, each only when the one before runs over: 31
// December 2143 gives 1 January 2144. The month's length is read before the month moves on.
Day next_day(Day d) {
  if (++d.day <= days_in_month(d.month, d.year)) return d;
  d.day = 1;
  if (++d.month <= 12) return d;
  d.month = 1;
  ++d.year;
  return d;
}

struct DayCase {
  uint16_t number;
  int day, month, year, day_of_year;
};
void PrintTo(const DayCase& c, std::ostream* os) {
  *os << "day " << c.number << " is " << c.day << "/" << c.month << "/" << c.year;
}

class DayNumberTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(DayNumberTest, ConvertsToTheDate) {
  const DayCase& c = GetParam();
  DateRecord d;
  date_from_day_number(c.number, d);
  EXPECT_EQ(d.day, c.day) << c.number;
  EXPECT_EQ(d.month, c.month) << c.number;
  EXPECT_EQ(d.year, c.year) << c.number;
  EXPECT_EQ(d.day_of_year, c.day_of_year) << c.number;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DayNumberTest,
    ::testing::Values(DayCase{1, 1, 1, 1978, 1},
                      DayCase{0, 31, 12, 1977, 365},
                      DayCase{730, 31, 12, 1979, 365},
                      DayCase{731, 1, 1, 1980, 1},
                      DayCase{2251, 29, 2, 1984, 60},
                      DayCase{2252, 1, 3, 1984, 61},
                      DayCase{8036, 1, 1, 2000, 1},
                      DayCase{8095, 29, 2, 2000, 60},
                      DayCase{44560, 31, 12, 2099, 365},
                      // 2100 counts as a leap year both ways.
                      DayCase{44619, 28, 2, 2100, 59},
                      DayCase{44620, 29, 2, 2100, 60},
                      DayCase{44621, 1, 3, 2100, 61},
                      DayCase{44926, 31, 12, 2100, 366},
                      DayCase{44927, 1, 1, 2101, 1},
                      DayCase{60631, 31, 12, 2143, 365},
                      // The numbers past 2143 go on into 2144.
                      DayCase{60632, 1, 1, 2144, 1},
                      DayCase{60787, 4, 6, 2144, 156},
                      // From 60788 on the numbers stand for days before day 0.
                      DayCase{60788, 31, 12, 1964, 366},
                      DayCase{60789, 1, 1, 1965, 1},
                      DayCase{65535, 30, 12, 1977, 364}),
    testing_support::PrintedCaseName());

struct DateCase {
  int day, month, year;
  uint16_t number;
};
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.day << "/" << c.month << "/" << c.year;
}

class DateToNumberTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateToNumberTest, ConvertsToTheDayNumber) {
  const DateCase& c = GetParam();
  EXPECT_EQ(day_number_from_date(make_date(c.day, c.month, c.year)), c.number)
      << c.day << "/" << c.month << "/" << c.year;
}

// Several dates can give one number: 1 January 1900 counts no years and lands on 60789 like 1
// January 1965, and day 0 of month 0 in 1980 gives 730 like 31 December 1979.
INSTANTIATE_TEST_SUITE_P(
    Examples, DateToNumberTest,
    ::testing::Values(DateCase{1, 1, 1978, 1}, DateCase{31, 12, 1977, 0},
                      DateCase{29, 2, 1984, 2251}, DateCase{1, 3, 1984, 2252},
                      DateCase{29, 2, 2000, 8095}, DateCase{1, 1, 2000, 8036},
                      DateCase{29, 2, 2100, 44620},
                      DateCase{31, 12, 2100, 44926},
                      DateCase{31, 12, 2143, 60631},
                      DateCase{1, 1, 1965, 60789},
                      // The DOS date word 0: day 0, month 0, 1980.
                      DateCase{0, 0, 1980, 730},
                      // Before 1965 no years are counted.
                      DateCase{1, 1, 1900, uint16_t(1 - 4748)},
                      DateCase{31, 12, 1964, uint16_t(366 - 4748)}),
    testing_support::PrintedCaseName());

TEST(Dates, EveryDayNumberFollowsTheCalendarFrom1965To2143) {
  Day d{1, 1, 1965};
  // The number of 1 January 1965. From here n wraps from 65535 to 0 on the way, so the days before
  // and after day 0 are checked as one unbroken run.
  uint16_t n = 60789;
  // The 4747 numbers up to 65535 and then 60632 from 0 on make 65379 days, the length of the years
  // 1965 to 2143.
  for (int i = 0; i < 65536 - 60789 + 60632; ++i, ++n, d = next_day(d)) {
    DateRecord got;
    date_from_day_number(n, got);
    ASSERT_EQ(got.day, d.day) << "day number " << n;
    ASSERT_EQ(got.month, d.month) << "day number " << n;
    ASSERT_EQ(got.year, d.year) << "day number " << n;
  }
  EXPECT_EQ(n, 60632);
  EXPECT_EQ(d.year, 2144);
}

// Converts there and back in two stretches. Number 60788 belongs to neither: it stands for 31
// December 1964, a year the way back does not count, and would return as 61154.
TEST(Dates, EveryDayNumberTo60631ConvertsBackToItself) {
  for (uint32_t n = 0; n <= 60631; ++n) {
    DateRecord d;
    date_from_day_number(uint16_t(n), d);
    ASSERT_EQ(uint32_t(day_number_from_date(d)), n) << "day number " << n;
    ASSERT_EQ(day_of_year_from_date(d), d.day_of_year) << "day number " << n;
  }
  for (uint32_t n = 60789; n <= 65535; ++n) {
    DateRecord d;
    date_from_day_number(uint16_t(n), d);
    ASSERT_EQ(uint32_t(day_number_from_date(d)), n) << "day number " << n;
  }
}

TEST(Dates, EveryDayNumberGivesADateInRange) {
  // The counter is wider than a day number: a uint16_t would wrap to 0 after 65535 and the loop
  // would never end.
  for (uint32_t n = 0; n <= 65535; ++n) {
    DateRecord d;
    date_from_day_number(uint16_t(n), d);
    ASSERT_GE(d.month, 1) << n;
    ASSERT_LE(d.month, 12) << n;
    ASSERT_GE(d.day, 1) << n;
    ASSERT_LE(d.day, days_in_month(d.month, d.year)) << n;
    ASSERT_GE(d.year, 1964) << n;
    ASSERT_LE(d.year, 2144) << n;
  }
  // 60632 to 60787 are the first 156 days of 2144, one after another.
  Day want{1, 1, 2144};
  for (uint32_t n = 60632; n <= 60787; ++n, want = next_day(want)) {
    DateRecord d;
    date_from_day_number(uint16_t(n), d);
    ASSERT_EQ(d.year, want.year) << n;
    ASSERT_EQ(d.month, want.month) << n;
    ASSERT_EQ(d.day, want.day) << n;
    ASSERT_EQ(d.day_of_year, int(n - 60631)) << n;
  }
}

TEST(Dates, DayOfYearAddsTheMonthsBefore) {
  EXPECT_EQ(day_of_year_from_date(make_date(1, 3, 1984)), 61);
  EXPECT_EQ(day_of_year_from_date(make_date(1, 3, 1983)), 60);
  EXPECT_EQ(day_of_year_from_date(make_date(31, 12, 2100)), 366);
  EXPECT_EQ(day_of_year_from_date(make_date(7, 0, 1984)), 7);
  EXPECT_EQ(day_of_year_from_date(make_date(7, 1, 1984)), 7);
  EXPECT_EQ(day_of_year_from_date(make_date(0, 0, 1980)), 0);
  // Day and month are not tested; a month past 12 adds the whole year.
  EXPECT_EQ(day_of_year_from_date(make_date(40, 2, 1983)), 71);
  // These two hold the month bound at 12: 1983 adds its 365 days to day 1 and 1984 its 366, with
  // nothing more for months 13 and 14.
  EXPECT_EQ(day_of_year_from_date(make_date(1, 13, 1983)), 366);
  EXPECT_EQ(day_of_year_from_date(make_date(1, 15, 1984)), 367);
}

TEST(Dates, DosDateWordsUnpackAndPack) {
  DateRecord d;
  // A DOS date word has no day of the year, so this value shows whether unpacking touches the
  // field.
  d.day_of_year = 123;
  unpack_dos_date(0, d);
  EXPECT_EQ(d.day, 0);
  EXPECT_EQ(d.month, 0);
  EXPECT_EQ(d.year, 1980);
  EXPECT_EQ(d.day_of_year, 123) << "left as it was";
  EXPECT_EQ(day_number_from_date(d), 730);

  EXPECT_EQ(pack_dos_date(make_date(1, 3, 1984)), 0x0861);
  // 1977 lies 3 years before the DOS base, so the year bits wrap to 125 and the word reads back as
  // 2105.
  EXPECT_EQ(pack_dos_date(make_date(31, 12, 1977)), 0xFB9F);
  unpack_dos_date(0xFB9F, d);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 2105);
  // No masking: a month above 15 spills into the year.
  EXPECT_EQ(pack_dos_date(make_date(1, 16, 1980)), 1 + 512);
  EXPECT_EQ(pack_dos_date(make_date(31, 12, 2107)), 0xFF9F);
}

TEST(Dates, EveryDateOfTheDosRangeRoundTrips) {
  int count = 0;
  for (Day d{1, 1, 1980}; d.year <= 2107; d = next_day(d), ++count) {
    // Built by hand from the bit layout, so pack_dos_date is compared with something other than
    // its own inverse.
    uint16_t word = uint16_t((d.year - 1980) << 9 | d.month << 5 | d.day);
    DateRecord r;
    unpack_dos_date(word, r);
    ASSERT_EQ(r.day, d.day);
    ASSERT_EQ(r.month, d.month);
    ASSERT_EQ(r.year, d.year);
    ASSERT_EQ(pack_dos_date(r), word);
    uint16_t n = day_number_from_date(r);
    // 1 January 1980 is day 731 and the dates follow without gaps, so the number grows by one a
    // day; 29 February 2100 is among them.
    ASSERT_EQ(n, 731 + count) << word;
    DateRecord back;
    date_from_day_number(n, back);
    ASSERT_EQ(pack_dos_date(back), word) << "day number " << n;
  }
}

struct TimeCase {
  int hour, minute, second;
  uint16_t word;
};
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.hour << ":" << c.minute << ":" << c.second;
}

class TimeWordTest : public ::testing::TestWithParam<TimeCase> {};

// The seconds are halved, so 30 and 31 both store 15: 13 * 2048 + 45 * 32 + 15 is 0x6DAF. A part
// that is too large loses its high bits instead of changing its neighbour: hour 32 gives 0.
TEST_P(TimeWordTest, PacksEachPartIntoItsOwnBits) {
  const TimeCase& c = GetParam();
  TimeRecord t{int16_t(c.hour), int16_t(c.minute), int16_t(c.second)};
  EXPECT_EQ(time_word_from_time(t), c.word)
      << c.hour << ":" << c.minute << ":" << c.second;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TimeWordTest,
    ::testing::Values(TimeCase{13, 45, 30, 0x6DAF}, TimeCase{13, 45, 31, 0x6DAF},
                      TimeCase{0, 0, 0, 0x0000}, TimeCase{0, 0, 1, 0x0000},
                      TimeCase{23, 59, 59, 0xBF7D}, TimeCase{31, 63, 62, 0xFFFF},
                      // Each part is masked to its bits and never spills over.
                      TimeCase{32, 0, 0, 0x0000}, TimeCase{0, 64, 0, 0x0000},
                      TimeCase{0, 0, 64, 0x0000}, TimeCase{1, 1, 2, 0x0821}),
    testing_support::PrintedCaseName());

TEST(Dates, EveryValidTimeReadsBackToTwoSeconds) {
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; ++m)
      for (int s = 0; s < 60; ++s) {
        TimeRecord t{int16_t(h), int16_t(m), int16_t(s)}, back;
        time_from_time_word(time_word_from_time(t), back);
        ASSERT_EQ(back.hour, h);
        ASSERT_EQ(back.minute, m);
        ASSERT_EQ(back.second, s - s % 2);
      }
  TimeRecord t;
  // All bits set unpacks to 31:63:62, which is no time of day, unlike the words of the loop above.
  time_from_time_word(0xFFFF, t);
  EXPECT_EQ(t.hour, 31);
  EXPECT_EQ(t.minute, 63);
  EXPECT_EQ(t.second, 62);
}

}  // namespace
}  // namespace core
