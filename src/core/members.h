// Member-level operations on an open library, each one call with its
// failures as results: a member's stored bytes read out through the CRC,
// a new member appended, the library file stamped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout.h"
#include "core/library.h"
#include "core/work_buffer.h"
#include "bytes/bytes.h"
#include "platform/file_bytes.h"
#include "platform/file_ops.h"

namespace core {

// Which bytes of a member read_member hands on: the member itself (its
// sectors less the pad count), or every stored sector.
enum class Extent { kMember, kStoredSectors };

struct MemberRead {
  enum class Status { kRead, kLibraryReadFailed, kSinkFailed };
  Status status = Status::kRead;
  platform::Error error = 0;
  uint16_t crc = 0;  // of the stored sectors, as the directory keeps it
  // Sectors lay past the end of the file: they were read as pad bytes.
  bool sectors_missing = false;
  bool ok() const { return status == Status::kRead; }
};

// A member's bytes taken by the caller a piece at a time, for a consumer
// that pulls them (a decoder) rather than being handed them. The stored
// sectors are read in order, each piece at its offset (FileOps::read_at:
// the handle's position is not used, nor kept), every byte into the CRC,
// the extent handed out; what lies past the end of the library reads as
// pad bytes.
class MemberReader {
 public:
  MemberReader(Library& lib, const DirectoryEntry& e,
               Extent extent = Extent::kMember);

  // Reads up to `max` stored bytes into the buffer (the whole of it may be
  // overwritten) and gives the next `got` bytes of the extent at its
  // start; `got` is 0 only at the end. false when the library could not
  // be read: result() says why.
  bool read(uint8_t* buffer, size_t max, size_t& got);
  // Reads what the caller did not take into the CRC; the result's crc is
  // then the member's. With a buffer, in loads of its size.
  MemberRead finish();
  MemberRead finish(uint8_t* buffer, size_t max);
  // How it went so far; crc is final after finish().
  const MemberRead& result() const { return result_; }

 private:
  Library& lib_;
  uint64_t next_;       // the offset of the next stored byte
  uint32_t remaining_;  // stored bytes not yet read
  uint32_t due_;        // extent bytes not yet handed out
  uint16_t crc_ = 0;
  bool started_ = false;
  MemberRead result_;
};

// Reads the member's stored sectors in WorkBuffer loads, every byte into
// the CRC, and hands the extent on to the sink. What lies past the end of
// the library reads as pad bytes, never as bytes of an earlier load.
MemberRead read_member(Library& lib, const DirectoryEntry& e,
                       WorkBuffer& buffer, bytes::Sink& sink,
                       Extent extent = Extent::kMember);

// The largest sector number an entry's index or length can hold.
constexpr uint32_t kMaxSector = 0xFFFF;
constexpr uint64_t kMaxMemberBytes = uint64_t(kMaxSector) * kSectorSize;

struct MemberDates {
  uint16_t created_date = 0, created_time = 0;
  uint16_t changed_date = 0, changed_time = 0;
};

// The dates a member added from a file records: the file's modification
// date and time (local time, in the two-second steps of a DOS stamp) as
// its creation date and time, and no change date.
platform::Error dates_of_file(platform::FileOps& ops, platform::Handle h,
                              MemberDates& dates);
// The same from what the file was found to be when opened
// (FileOps::open_with_info), asked of the open file only when that does
// not tell its stamp.
platform::Error dates_of_file(platform::FileOps& ops, platform::Handle h,
                              const platform::FileInfo& info, MemberDates& dates);

// True when a file of these dates is newer than the member: later than
// the member's change date and time or, when it records none, its
// creation date and time. A member with no date at all is older than any
// file.
bool newer_than_member(const MemberDates& file, const DirectoryEntry& member);

struct Appended {
  enum class Status {
    kStored,
    kNoRoom,              // no empty entry
    kLibraryFull,         // the member would start past sector 65535
    kTooLong,             // more than 65535 sectors
    kSourceFailed,        // reading the source failed: `error`
    kLibraryWriteFailed,  // writing the library failed: `error`
  };
  Status status = Status::kStored;
  platform::Error error = 0;
  int slot = -1;
  bool ok() const { return status == Status::kStored; }
};

// Appends the source's bytes as a member in the first empty entry: its
// data from the first sector boundary at or after the library's end, the
// last sector completed with pad bytes, all of them in the CRC. `expected`
// is the size the source announces (checked before anything is written);
// a source that grows past what a member holds is stopped there.
// `replaces`, an entry index or -1, is marked deleted for the new member,
// and active again when the member is not stored; a member not stored
// leaves the file as long as it was. The directory changes in memory only,
// until it is written back.
Appended append_member(Library& lib, WorkBuffer& buffer, bytes::Source& source,
                       const uint8_t name[kNameBytes], uint64_t expected,
                       const MemberDates& dates, int replaces);

// Members appended one after another as append_member appends each, the
// library's length asked of the system once: while an Appender lives,
// nothing else writes to the library, changes its length or moves its
// handle. After a member that is not stored the length is asked again.
class Appender {
 public:
  Appender(Library& lib, WorkBuffer& buffer) : lib_(lib), buffer_(buffer) {}
  Appended append(bytes::Source& source, const uint8_t name[kNameBytes],
                  uint64_t expected, const MemberDates& dates, int replaces);

 private:
  Library& lib_;
  WorkBuffer& buffer_;
  // The library's length, where the handle stands after a member stored.
  bool end_known_ = false;
  uint64_t end_ = 0;
};

// The library file's length now.
platform::Error library_length(Library& lib, uint64_t& bytes);
// Cuts the library file back to a length it had before: an add whose
// directory is not written back takes away what it appended.
platform::Error cut_back(Library& lib, uint64_t bytes);

struct Stamped {
  enum class Status { kStamped, kNoDate, kOutsideDosYears, kSetFailed };
  Status status = Status::kStamped;
  int year = 0;  // the directory's year, for kOutsideDosYears
  platform::Error error = 0;  // the system's reason, for kSetFailed
};

// Gives the library file the date and time its directory records as its
// last change. No byte of the file is written.
Stamped stamp_library_file(Library& lib);

}  // namespace core
