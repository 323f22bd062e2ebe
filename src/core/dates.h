// Dates and times of the directory: day numbers (day 1 is 1 January 1978,
// 0 means none) and time words, which have the DOS packed-time layout.
#pragma once

#include <cstdint>

#include "platform/dos_types.h"

namespace lbr {

using platform::DateRecord;
using platform::DosStamp;
using platform::TimeRecord;

constexpr uint16_t DAY_NUMBER_BIAS = 4748;  // days 1 Jan 1965 to 31 Dec 1977
constexpr int WALK_BASE_YEAR = 1965;
constexpr int DOS_BASE_YEAR = 1980;
constexpr int DOS_LAST_YEAR = 2107;

extern const int16_t MONTH_DAYS[2][13];

// Every year divisible by 4 is a leap year, in both directions, so that
// every day number 0 to 60631 converts to a date and back to itself.
void date_from_day_number(uint16_t day_number, DateRecord& date);
uint16_t day_number_from_date(const DateRecord& date);
int16_t day_of_year_from_date(const DateRecord& date);

uint16_t time_word_from_time(const TimeRecord& time);
void time_from_time_word(uint16_t word, TimeRecord& time);

void unpack_dos_date(uint16_t date_word, DateRecord& date);
uint16_t pack_dos_date(const DateRecord& date);

// True when the year fits a DOS packed date (1980 to 2107).
inline bool dos_can_hold(const DateRecord& date) {
  return date.year >= DOS_BASE_YEAR && date.year <= DOS_LAST_YEAR;
}

}  // namespace lbr
