/*
 * Turns a moment into local calendar fields through localtime_r, and reads the environment so that
 * an unset variable stays distinct from an empty one.
 */
#include "platform/local_time.h"

#include <cstdlib>
#include <ctime>

namespace platform {

bool local_time_of(int64_t seconds, DateRecord& date, TimeRecord& time) {
  time_t when = time_t(seconds);
  if (int64_t(when) != seconds) return false;
  struct tm t;
  if (::localtime_r(&when, &t) == nullptr) return false;
  if (t.tm_year + 1900 > INT16_MAX || t.tm_year + 1900 < INT16_MIN) return false;
  // Written only after the checks above have passed, so a false return leaves both records as they
  // were.
  date = DateRecord();
  date.year = int16_t(t.tm_year + 1900);
  date.month = int16_t(t.tm_mon + 1);
  date.day = int16_t(t.tm_mday);
  time.hour = int16_t(t.tm_hour);
  time.minute = int16_t(t.tm_min);
  time.second = int16_t(t.tm_sec > 59 ? 59 : t.tm_sec);  // a leap second
  return true;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
