/*
 * Decodes a 16-bit day number or time word through core, then formats the fields as fixed-layout
 * text.
 */
#include "classic_commands/date_text.h"

#include <cstdio>

#include "core/dates.h"

namespace classic_commands {

std::string date_text(uint16_t day_number) {
  core::DateRecord date;
  core::date_from_day_number(day_number, date);
  char text[32];
  // %02d sets a least width, so a year from 2000 on widens the column by one.
  std::snprintf(text, sizeof text, "  %02d/%02d/%02d ", date.month, date.day,
                date.year - 1900);
  return text;
}

std::string time_text(uint16_t time_word) {
  core::TimeRecord time;
  core::time_from_time_word(time_word, time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute,
                time.second);
  return text;
}

}  // namespace classic_commands
