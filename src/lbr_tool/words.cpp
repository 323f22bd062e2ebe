/*
 * Turns stored bytes, day numbers, time words and counts into the short texts that output lines
 * are built from, and passes a member's problems on to the Tool. The two iso_ functions test their
 * input before formatting it and answer an empty string when there is no usable date, so a caller
 * can tell that case by emptiness. The reporting functions judge nothing themselves: members::
 * finds the problems, and tool.tell receives them.
 */
#include "lbr_tool/words.h"

#include <cstdio>

#include "core/dates.h"
#include "members/facts.h"

namespace lbr_tool {
namespace {

// The buffer holds any three int values: at most 11 characters each, two hyphens and the
// terminator make 36 of the 40.
std::string date_text(int year, int month, int day) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string time_text(int hour, int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "T%02d:%02d:%02d", hour, minute, second);
  return text;
}

}  // namespace

std::string date_text(const platform::DateRecord& date) {
  return date_text(date.year, date.month, date.day);
}

std::string hex_of_bytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE5 is negative and would index before the table; as
    // unsigned it gives 'e' and then '5'.
    unsigned char u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0x0F];
  }
  return out;
}

std::string iso_date(uint16_t day_number, uint16_t time_word) {
  if (!core::recorded_day(day_number)) return "";
  core::DateRecord date;
  core::date_from_day_number(day_number, date);
  core::TimeRecord time;
  core::time_from_time_word(time_word, time);
  std::string text = date_text(date.year, date.month, date.day);
  if (members::is_time_of_day(time.hour, time.minute, time.second))
    text += time_text(time.hour, time.minute, time.second);
  return text;
}

std::string iso_moment(const decode::Moment& m) {
  if (!members::real_moment(m)) return "";
  return date_text(m.year, m.month, m.day) + time_text(m.hour, m.minute, m.second);
}

std::string plural(size_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

std::string trimmed_text(uint32_t bytes) {
  if (bytes == 1) return "file trimmed: its last byte of filler is missing";
  return "file trimmed: its last " + std::to_string(bytes) + " bytes of filler are missing";
}

size_t report_member_problems(Tool& tool, const std::string& library_path,
                              core::Library& lib, const members::MemberData& data,
                              const std::string& suffix) {
  // The count returned is the one member_problems gives, not the number of lines told.
  members::Report report;
  size_t found = members::member_problems(lib, data, library_path, report);
  for (const members::Problem& p : report.problems()) tool.tell(p, suffix);
  return found;
}

void report_read_failure(Tool& tool, const std::string& library_path,
                         const core::MemberRead& read) {
  tool.tell(members::read_failure(library_path, read));
}

}  // namespace lbr_tool
