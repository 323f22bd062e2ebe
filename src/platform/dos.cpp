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

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// The zone's offset from UTC at a moment, as localtime_r has it.
bool offset_at(int64_t seconds, long& offset, struct tm& t) {
  time_t when = time_t(seconds);
  if (int64_t(when) != seconds || ::localtime_r(&when, &t) == nullptr) return false;
  offset = t.tm_gmtoff;
  return true;
}

// A local date and time of a day on which the zone's offset stays the
// same a day before and a day after: the one moment it stands for, from
// localtime_r alone. mktime() answers the same, but looks at the zone's
// file on disk every time it is called when TZ is not set (once for each
// file a run dates); localtime_r does so only once. false for anything
// else (a field out of its range, a change of offset near, a moment the
// system cannot place), which mktime() decides.
bool steady_local_seconds(const DateRecord& date, const TimeRecord& time, int64_t& out) {
  if (date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month) || time.hour < 0 || time.hour > 23 ||
      time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59)
    return false;
  const int64_t as_utc = days_from_civil(date.year, date.month, date.day) * 86400 +
                         time.hour * 3600 + time.minute * 60 + time.second;
  long before = 0, after = 0;
  struct tm t;
  if (!offset_at(as_utc - 86400, before, t) || !offset_at(as_utc + 86400, after, t) ||
      before != after)
    return false;
  const int64_t seconds = as_utc - before;
  long offset = 0;
  if (!offset_at(seconds, offset, t) || offset != before || t.tm_year + 1900 != date.year ||
      t.tm_mon + 1 != date.month || t.tm_mday != date.day || t.tm_hour != time.hour ||
      t.tm_min != time.minute || t.tm_sec != time.second)
    return false;
  out = seconds;
  return true;
}

}  // namespace

int64_t local_time_seconds(const DateRecord& date, const TimeRecord& time) {
  int64_t steady = 0;
  if (steady_local_seconds(date, time, steady)) return steady;
  struct tm t = {};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  t.tm_mday = date.day;
  t.tm_hour = time.hour;
  t.tm_min = time.minute;
  t.tm_sec = time.second;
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
