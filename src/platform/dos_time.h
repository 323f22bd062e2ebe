// DOS dates and times: the packed words of a file's stamp, of the times a
// library's directory records and of the dates compressed files carry. A
// date word holds the year less 1980 (bits 9 to 15), the month (5 to 8) and
// the day (0 to 4); a time word the hour (11 to 15), the minute (5 to 10)
// and the second halved (0 to 4), so an odd second reads back one less.
#pragma once

#include <cstdint>

#include "platform/dos_types.h"

namespace platform {

// The years a date word can carry.
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = kDosFirstYear + 127;

// 1 January of the first year, 00:00:00; 31 December of the last,
// 23:59:58.
constexpr DosStamp kDosFirstMoment{uint16_t((1 << 5) | 1), 0};
constexpr DosStamp kDosLastMoment{uint16_t((127 << 9) | (12 << 5) | 31),
                                  uint16_t((23 << 11) | (59 << 5) | 29)};

inline bool dos_can_hold(const DateRecord& date) {
  return date.year >= kDosFirstYear && date.year <= kDosLastYear;
}

// The date word: the parts added at their places as they are, so that a
// month above 15 spills into the year and a year outside the DOS years
// wraps round (dos_can_hold tells which dates fit).
uint16_t pack_dos_date(const DateRecord& date);
// The date of the word; day_of_year is left as it was.
void unpack_dos_date(uint16_t word, DateRecord& date);

// The time word: each part masked to its bits, never spilling into the
// next; the second halved.
uint16_t pack_dos_time(const TimeRecord& time);
void unpack_dos_time(uint16_t word, TimeRecord& time);

// The stamp of a date and time of the DOS years; false, and the stamp
// untouched, for any other year.
bool dos_stamp_of(const DateRecord& date, const TimeRecord& time,
                  DosStamp& stamp);
// The stamp of a date and time of any year, held to the DOS years: a date
// before 1980 becomes the first moment of 1980, one after the last year
// the last moment of that year.
DosStamp held_dos_stamp(const DateRecord& date, const TimeRecord& time);
// The date and time a stamp stands for (day_of_year left as it was).
void unpack_dos_stamp(const DosStamp& stamp, DateRecord& date,
                      TimeRecord& time);

}  // namespace platform
