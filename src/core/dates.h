// Dates and times of the directory: day numbers (day 1 is 1 January 1978,
// 0 means none) and time words, which have the DOS packed-time layout.
#pragma once

#include <cstdint>

#include "platform/dos_time.h"
#include "platform/dos_types.h"

namespace core {

using platform::DateRecord;
using platform::DosStamp;
using platform::TimeRecord;

constexpr uint16_t kDayNumberBias = 4748;  // days 1 Jan 1965 to 31 Dec 1977
constexpr int kWalkBaseYear = 1965;

extern const int16_t MONTH_DAYS[2][13];

// The day number of a field that the writing program never set (its time
// word then holds no time either).
constexpr uint16_t kUnsetDay = 0xFFFF;
// A day number that records a date: neither 0 (none) nor kUnsetDay.
inline bool recorded_day(uint16_t day_number) {
  return day_number != 0 && day_number != kUnsetDay;
}

// Every year divisible by 4 is a leap year, in both directions, so that
// every day number 0 to 60631 converts to a date and back to itself.
void date_from_day_number(uint16_t day_number, DateRecord& date);
uint16_t day_number_from_date(const DateRecord& date);
int16_t day_of_year_from_date(const DateRecord& date);

// The directory's time words have the layout of a DOS time word.
inline uint16_t time_word_from_time(const TimeRecord& time) {
  return platform::pack_dos_time(time);
}
inline void time_from_time_word(uint16_t word, TimeRecord& time) {
  platform::unpack_dos_time(word, time);
}

// A file's stamp carries a DOS date word, of the DOS years only.
using platform::dos_can_hold;
using platform::pack_dos_date;
using platform::unpack_dos_date;

}  // namespace core
