// The date a file written from a member gets, in one place for every
// command that puts members on disk (extract, expand, export, salvage, the
// mount): the member's own date when it has one that can be believed, else
// the fallback the run chose, by default its library's own file date.
//
// A member's own date is its directory entry's change date, else its
// creation date, else what its compressed header says (the stamp's modify
// date, else its create date, else Squeeze's date after the data). An own
// date later than the library file itself (more than a day later, for the
// time zones a library may have been made in) is no date: a damaged
// directory field, not a time the member was written. The fallback:
// - the library's file date (its modification time; for a compressed file
//   standing alone, that file's own), the default;
// - SOURCE_DATE_EPOCH's moment when that is set and no fallback was asked
//   for (reproducible runs);
// - the time of the run ("now");
// - none: the file keeps the time it was written at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode/decode.h"
#include "members/member_data.h"
#include "platform/dos.h"
#include "platform/dos_types.h"
#include "platform/file_ops.h"

namespace members {

// A modification time as a local date and time.
struct LocalTime {
  platform::DateRecord date;
  platform::TimeRecord time;
};

// Which day numbers record a date is the core's (core/dates.h:
// core::recorded_day, core::kUnsetDay).
// Hours 0-23, minutes and seconds 0-59.
bool is_time_of_day(int hour, int minute, int second);
// A header's date that is there and is a real date and time.
bool real_moment(const decode::Moment& m);
// The moment a file's DOS date and time words stand for; none when absent.
decode::Moment moment_of(const decode::DosWords& words);

// A directory date (day number, time word; a time word that holds no time
// of day counts as midnight); none for a day that records none.
std::optional<LocalTime> entry_time(uint16_t day_number, uint16_t time_word);
// What a compressed file says of its date: its stamp's modify date, else
// its create date, else Squeeze's date after the data.
std::optional<LocalTime> compressed_time(const decode::Result& r);
// A member's own date: its change date, else its creation date, else what
// its compressed header says. After MemberData::pass().
std::optional<LocalTime> member_time(const MemberData& data);
// A file's own modification time, as a local date and time.
std::optional<LocalTime> file_time(platform::FileOps& files, platform::Handle h);

// What a file whose member has no date (or none that can be believed) gets.
enum class Fallback {
  kLibrary,  // its library's file date
  kNow,      // the time of the run
  kNone,     // no date set: the time it was written
  kMoment,   // a moment given (SOURCE_DATE_EPOCH)
};

struct DateRule {
  Fallback fallback = Fallback::kLibrary;
  int64_t moment = 0;  // kMoment: seconds since 1970-01-01 00:00 UTC
};

// The rule of a run: `option` is --date-fallback's value ("" when not
// given: "library", "now" or "none"), `epoch` SOURCE_DATE_EPOCH's (none
// when it is not set; a whole number of seconds). The option wins; else
// the variable's moment; else the library's date. false, with `why`, for
// a value that is neither.
bool date_rule_of(const std::string& option, const std::optional<std::string>& epoch,
                  DateRule& rule, std::string& why);

// The dates of the files written from one library or compressed file.
class Dates {
 public:
  // `file` is the library's file (or the compressed file) as it is open:
  // its own modification time is the library's date and the latest a
  // member can be dated. `clock` gives "now".
  Dates(const DateRule& rule, platform::FileOps& files, platform::Handle file,
        platform::Clock& clock);

  // The date of a file whose member's own date is `own` (none when it has
  // none): `own`, unless it is later than the library file itself (then
  // counted, and the fallback taken); else the fallback, none for kNone.
  // `member` names the member for later_than_file().
  std::optional<LocalTime> date_for(const std::optional<LocalTime>& own,
                                    const std::string& member);

  // The library file's own date, when known.
  const std::optional<LocalTime>& library_date() const { return library_; }
  // How many own dates were passed over as later than the library file,
  // the first member of them and its date.
  size_t later_than_file() const { return later_; }
  const std::string& first_later() const { return first_later_; }
  const LocalTime& first_later_date() const { return first_later_date_; }

 private:
  std::optional<LocalTime> fallback();

  DateRule rule_;
  platform::Clock& clock_;
  std::optional<LocalTime> library_;
  bool library_seconds_known_ = false;
  int64_t library_seconds_ = 0;
  size_t later_ = 0;
  std::string first_later_;
  LocalTime first_later_date_;
};

}  // namespace members
