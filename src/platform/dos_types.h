// Records that carry dates and times between the system and the library
// directory: the calendar date, the clock time and a file's packed DOS stamp.
#pragma once

#include <cstdint>

namespace platform {

struct DateRecord {
  int16_t day = 0;
  int16_t month = 0;
  int16_t year = 0;
  int16_t day_of_year = 0;
};
static_assert(sizeof(DateRecord) == 8, "DateRecord is four 16-bit words");

struct TimeRecord {
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
};
static_assert(sizeof(TimeRecord) == 6, "TimeRecord is three 16-bit words");

// A file's DOS date word then its time word (laid out in dos_time.h).
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};
static_assert(sizeof(DosStamp) == 4, "DosStamp is two 16-bit words");

}  // namespace platform
