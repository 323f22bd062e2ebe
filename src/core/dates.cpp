/*
 * Converts day numbers to dates and back by counting whole years from 1965, then months from one
 * table, so both directions must keep the same bias and leap rule.
 */
#include "core/dates.h"

namespace core {

const int16_t MONTH_DAYS[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

namespace {

bool is_leap(int year) { return year % 4 == 0; }
uint32_t year_length(int year) { return is_leap(year) ? 366 : 365; }

}  // namespace

void date_from_day_number(uint16_t day_number, DateRecord& date) {
  uint16_t t = uint16_t(day_number + kDayNumberBias);
  int year = kWalkBaseYear - 1;
  uint32_t day = 366;  // t == 0: the last day of 1964
  if (t != 0) {
    // Stops at the year that holds t: 2251 gives t 6999, which is day 60 of 1984, 29 February.
    uint32_t total = 0;
    while (total < t) total += year_length(++year);
    day = t - (total - year_length(year));
  }
  date.year = int16_t(year);
  date.day_of_year = int16_t(day);
  const int16_t* row = MONTH_DAYS[is_leap(year) ? 1 : 0];
  int month = 1;
  while (month < 12 && day > uint32_t(row[month])) day -= uint32_t(row[month++]);
  date.month = int16_t(month);
  date.day = int16_t(day);
}

int16_t day_of_year_from_date(const DateRecord& date) {
  const int16_t* row = MONTH_DAYS[is_leap(date.year) ? 1 : 0];
  int total = date.day;
  // Stopping at 12 keeps m inside the row; month 0 or 1 adds nothing.
  for (int m = 1; m < date.month && m <= 12; ++m) total += row[m];
  return int16_t(total);
}

uint16_t day_number_from_date(const DateRecord& date) {
  uint32_t total = 0;
  for (int y = kWalkBaseYear; y < date.year; ++y) total += year_length(y);
  // Wraps below zero: 1 January 1965 gives 1 - 4748, stored as 60789.
  return uint16_t(total + uint32_t(day_of_year_from_date(date)) -
                  kDayNumberBias);
}

}  // namespace core
