/*
 * Brings the dates of directory entries, compressed headers and files to one local form, and
 * settles which one a written file gets. Each reader gives none for a date that is absent or
 * impossible, so a caller can simply try the sources in order of preference. The library's
 * modification time is read once, when a Dates is built, and every member's own date is then held
 * against it. A date that fails the comparison is counted and replaced by the run's fallback,
 * which may itself be none.
 */
#include "members/dates.h"

#include <cerrno>
#include <cstdlib>

#include "core/dates.h"
#include "platform/dos_time.h"
#include "platform/local_time.h"

namespace members {
namespace {

// How much later than its library file a member's own date may be and
// still be taken: a library made in a zone ahead of this one carries local
// times up to a day ahead of its file's.
constexpr int64_t kZoneSlack = 26 * 60 * 60;

std::optional<LocalTime> moment_time(const decode::Moment& m) {
  if (!real_moment(m)) return std::nullopt;
  LocalTime t;
  t.date.year = int16_t(m.year);
  t.date.month = m.month;
  t.date.day = m.day;
  t.time.hour = m.hour;
  t.time.minute = m.minute;
  t.time.second = m.second;
  return t;
}

std::optional<LocalTime> local_time(int64_t seconds) {
  LocalTime t;
  if (!platform::local_time_of(seconds, t.date, t.time)) return std::nullopt;
  return t;
}

}  // namespace


bool is_time_of_day(int hour, int minute, int second) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 &&
         second < 60;
}

bool real_moment(const decode::Moment& m) {
  return m.present() && m.month >= 1 && m.month <= 12 && m.day >= 1 &&
         m.day <= 31 && is_time_of_day(m.hour, m.minute, m.second);
}

decode::Moment moment_of(const decode::DosWords& words) {
  decode::Moment m;
  // Absent words leave the moment as constructed, which real_moment() turns down, so
  // compressed_time() ends with no date.
  if (!words.present) return m;
  platform::DateRecord date{};
  platform::TimeRecord time{};
  platform::unpack_dos_date(words.date, date);
  platform::unpack_dos_time(words.time, time);
  m.year = uint16_t(date.year);
  m.month = uint8_t(date.month);
  m.day = uint8_t(date.day);
  m.hour = uint8_t(time.hour);
  m.minute = uint8_t(time.minute);
  m.second = uint8_t(time.second);
  return m;
}

std::optional<LocalTime> entry_time(uint16_t day_number, uint16_t time_word) {
  if (!core::recorded_day(day_number)) return std::nullopt;
  LocalTime t;
  core::date_from_day_number(day_number, t.date);
  core::time_from_time_word(time_word, t.time);
  // A bad time word costs only the time: one that unpacks to 25:10 gives midnight of the same day.
  if (!is_time_of_day(t.time.hour, t.time.minute, t.time.second)) t.time = {};
  return t;
}

// A stamp that is present but impossible, such as month 13, is passed over like an absent one, and
// the next source is tried.
std::optional<LocalTime> compressed_time(const decode::Result& r) {
  if (auto t = moment_time(r.header.modified)) return t;
  if (auto t = moment_time(r.header.created)) return t;
  return moment_time(moment_of(r.squeeze_stamp));
}

std::optional<LocalTime> member_time(const MemberData& data) {
  const core::DirectoryEntry& e = data.entry();
  if (auto t = entry_time(e.changed_date, e.changed_time)) return t;
  if (auto t = entry_time(e.created_date, e.created_time)) return t;
  if (data.expanded() || data.compressed()) {
    // A copy, whose header is replaced by the member's while the Squeeze stamp stays as decoding
    // left it.
    decode::Result r = data.decoded();
    r.header = data.header();
    return compressed_time(r);
  }
  return std::nullopt;
}

std::optional<LocalTime> file_time(platform::FileOps& files, platform::Handle h) {
  platform::FileInfo info;
  if (files.info(h, info) != 0 || !info.has_modified) return std::nullopt;
  return local_time(info.modified);
}

bool date_rule_of(const std::string& option, const std::optional<std::string>& epoch,
                  DateRule& rule, std::string& why) {
  // Reset first, so nothing of an earlier rule survives. An explicit "library" then returns before
  // the variable is looked at, while an empty option goes on to it.
  rule = DateRule();
  if (option == "library") return true;
  if (option == "now") {
    rule.fallback = Fallback::kNow;
    return true;
  }
  if (option == "none") {
    rule.fallback = Fallback::kNone;
    return true;
  }
  if (!option.empty()) {
    why = "--date-fallback takes library, now or none, not '" + option + "'";
    return false;
  }
  if (!epoch) return true;
  // A whole number of seconds, as reproducible builds give it.
  const std::string& text = *epoch;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long long seconds = std::strtoll(text.c_str(), &end, 10);
  // strtoll alone would take leading blanks and a sign; " 5", "+5" and "-5" are refused here, as
  // is an empty value.
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || errno != 0 || end == nullptr || *end != '\0') {
    why = "SOURCE_DATE_EPOCH is not a whole number of seconds: '" + text + "'";
    return false;
  }
  rule.fallback = Fallback::kMoment;
  rule.moment = int64_t(seconds);
  return true;
}

Dates::Dates(const DateRule& rule, platform::FileOps& files, platform::Handle file,
             platform::Clock& clock)
    : rule_(rule), clock_(clock) {
  platform::FileInfo info;
  // When the file's time cannot be had, no own date is ever judged too late, and the kLibrary
  // fallback gives none.
  if (file != platform::kNoHandle && files.info(file, info) == 0 && info.has_modified) {
    library_seconds_known_ = true;
    library_seconds_ = info.modified;
    library_ = local_time(info.modified);
  }
}

std::optional<LocalTime> Dates::fallback() {
  switch (rule_.fallback) {
    case Fallback::kLibrary: return library_;
    case Fallback::kNow: {
      LocalTime t;
      clock_.now(t.date, t.time);
      t.date.day_of_year = 0;
      return t;
    }
    case Fallback::kNone: return std::nullopt;
    case Fallback::kMoment: return local_time(rule_.moment);
  }
  return std::nullopt;
}

std::optional<LocalTime> Dates::date_for(const std::optional<LocalTime>& own,
                                         const std::string& member) {
  if (!own) return fallback();
  if (library_seconds_known_) {
    int64_t seconds = platform::local_time_seconds(own->date, own->time);
    // -1 means the date could not be converted, and it is then kept. The slack is 93600 seconds:
    // with a library at 1000000, an own date at 1093600 stands and one at 1093601 does not.
    if (seconds != -1 && seconds > library_seconds_ + kZoneSlack) {
      // The count rises for every date passed over, but only the first member and its date are
      // remembered.
      if (later_++ == 0) {
        first_later_ = member;
        first_later_date_ = *own;
      }
      return fallback();
    }
  }
  return own;
}

}  // namespace members
