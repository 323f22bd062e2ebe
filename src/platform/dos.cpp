/*
 * Reads the system clock into date and time records and turns such records back into seconds since
 * 1970. The single-purpose getters ask a Clock for both halves and discard the one not wanted.
 */
#include "platform/dos.h"

#include <ctime>

namespace platform {

void SystemClock::now(DateRecord& date, TimeRecord& time) {
  time_t t = ::time(nullptr);
  struct tm local;
  ::localtime_r(&t, &local);
  date.day = int16_t(local.tm_mday);
  date.month = int16_t(local.tm_mon + 1);
  date.year = int16_t(local.tm_year + 1900);
  time.hour = int16_t(local.tm_hour);
  time.minute = int16_t(local.tm_min);
  // A leap second, reported as 60, is held to 59.
  time.second = int16_t(local.tm_sec > 59 ? 59 : local.tm_sec);
}

int64_t local_time_seconds(const DateRecord& date, const TimeRecord& time) {
  struct tm t = {};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  t.tm_hour = time.hour;
  t.tm_min = time.minute;
  t.tm_sec = time.second;
  // A negative value makes mktime work out from the zone's rules whether daylight saving applies.
  t.tm_isdst = -1;
  return int64_t(::mktime(&t));
}

void get_system_date(Clock& clock, DateRecord& record) {
  TimeRecord unused;
  int16_t keep = record.day_of_year;
  clock.now(record, unused);
  record.day_of_year = keep;
}

void get_system_time(Clock& clock, TimeRecord& record) {
  DateRecord unused;
  clock.now(unused, record);
}

int get_current_drive() { return 0; }

void select_drive(int) {}

}  // namespace platform
