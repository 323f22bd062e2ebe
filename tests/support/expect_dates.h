// Expected directory dates and times, worked out with the C library's
// calendar rather than the program's own conversions.
#pragma once

#include <cstdint>
#include <ctime>

namespace testing_support {

// Seconds since 1970 for a UTC date and time.
inline int64_t utc_seconds(int year, int month, int day, int hour = 0,
                           int minute = 0, int second = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return int64_t(::timegm(&t));
}

// The directory's day number: day 1 is 1 January 1978. Its calendar has a
// 29 February in every year divisible by 4, 2100 included, which the
// system's calendar lacks: from 1 March 2100 on its numbers run one ahead.
inline uint16_t day_number(int year, int month, int day) {
  int64_t days =
      (utc_seconds(year, month, day) - utc_seconds(1977, 12, 31)) / 86400;
  if (utc_seconds(year, month, day) >= utc_seconds(2100, 3, 1)) ++days;
  return uint16_t(days);
}

// The DOS packed time: hour, minute, seconds halved.
inline uint16_t time_word(int hour, int minute, int second) {
  return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace testing_support
