// The services the program took from DOS besides plain file handles: the
// clock, a file's date and time, the current drive and the directory search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_types.h"
#include "platform/file_ops.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void now(DateRecord& date, TimeRecord& time) = 0;
};

// The system's local date and time.
class SystemClock : public Clock {
 public:
  void now(DateRecord& date, TimeRecord& time) override;
};

// Seconds since 1970-01-01 00:00 UTC of a local date and time (any year,
// the zone's rules for that day); -1 when the system cannot tell.
int64_t local_time_seconds(const DateRecord& date, const TimeRecord& time);

// Local date and time; day_of_year is left as it was.
void get_system_date(Clock& clock, DateRecord& record);
void get_system_time(Clock& clock, TimeRecord& record);

// Drives: this system has the one drive A:, number 0.
int get_current_drive();
void select_drive(int drive);

// The 11-character directory form (name and type, blank-padded) of a name
// that fits the DOS form once upper-cased (a to z): 1 to 8 printable
// characters, optionally "." and 1 to 3 more, none of them a blank, ".",
// ":", "\" or "/". false for any other name: nothing of it would be lost
// or read as a drive or directory.
bool dos_name_field(const std::string& name, std::string& field);

// The directory search. The record is a DOS file control block: byte 0 the
// drive (0 current, 1 = A), bytes 1 to 11 the name and type, "?" matching
// any character, a blank pad included. first() lists the directory set by
// set_directory on that drive (A: alone has files) and keeps the regular
// files whose names do not begin with "." and, upper-cased (a to z), fit
// the DOS form: 1 to 8 printable characters, then optionally "." and 1 to 3
// more, none of them ":" or "\". They come in the byte order of those
// upper-case names, a name that two files share in different case once.
// Each is delivered into the transfer area as a drive byte (1 = A) and its
// 11-character directory form. 0 when a file was delivered, 0xFF when there
// is no further one; next() goes on from the last first().
constexpr int kSearchRecordBytes = 37;

// True when the record's name and type (bytes 1 to 11, "?" matching any
// character) match the 11-character directory form.
bool record_matches(const uint8_t* record, const uint8_t field[11]);

class DirectorySearch {
 public:
  explicit DirectorySearch(FileOps& ops) : ops_(ops) {}
  void set_transfer_area(uint8_t* area) { area_ = area; }
  // The directory that the next first() covers, as the program names it
  // ("\" or "/" between directories, any letter case); "" for the current
  // one.
  void set_directory(const std::string& directory) { directory_ = directory; }
  int first(const uint8_t* record);
  int next(const uint8_t* record);
  // The regular files of the directory the last first() listed that no
  // record can find because their names, not beginning with ".", do not
  // fit the DOS form; their host names, in the byte order of those names.
  const std::vector<std::string>& unfit() const { return unfit_; }

 private:
  std::vector<std::string> collect(const uint8_t* record);
  int deliver();

  FileOps& ops_;
  uint8_t* area_ = nullptr;
  std::string directory_;
  std::vector<std::string> found_;  // directory forms, in delivery order
  std::vector<std::string> unfit_;
  size_t next_ = 0;
  uint8_t drive_byte_ = 1;
};

}  // namespace platform
