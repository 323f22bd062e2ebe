// Damaged libraries: how far an entry can be believed, which deleted
// entries still hold their members, a stale directory CRC and a file that
// lost only filler at its end set right, and the directory edits that bring a
// deleted member back or give a member another name. Results only: the
// caller tells the user.
#pragma once

#include <cstdint>
#include <string>

#include "core/layout.h"
#include "core/library.h"
#include "core/members.h"
#include "core/work_buffer.h"

namespace core {

// The 11 bytes are a name: with bit 7 of each cleared (CP/M's attribute
// bits), printable ASCII, the name part not blank, and blanks only at the
// end of each part.
bool is_member_name(const uint8_t name[kNameBytes]);

// What is wrong with an entry as a description of a member of a file of
// that size: its name, sectors inside the directory, a start past the end
// of the file, sectors another live member uses too. A member cut short by
// the file's end is no fault here: its start lies inside the file.
enum class EntryFault { kNone, kNotAName, kInDirectory, kPastEnd, kOverlaps };
struct EntryCheck {
  EntryFault fault = EntryFault::kNone;
  int other = -1;  // the live entry it overlaps
  bool sane() const { return fault == EntryFault::kNone; }
};
EntryCheck check_entry(const Library& lib, int slot, uint64_t file_size);

// The directory can be believed: it has no live entry, or at least one
// that is sane.
bool directory_believable(const Library& lib, uint64_t file_size);

// A deleted entry whose member is still there whole: sane as above, every
// stored sector inside the file, and no sector that a live member uses.
EntryCheck check_deleted(const Library& lib, int slot, uint64_t file_size);

// Whether the library's file, by the name it was opened under, opens for
// writing, as the commands that change a library in place open it: 0, or
// the system's reason. A command that replaces the library by a new file
// refuses it as they do, or the rename would pass over its permissions.
platform::Error writable(const Library& lib);

// Opens the named file for reading under a shared lock, as open_library
// does, but keeps it open whatever its directory says, so that what is
// left of it can be read: `lib.entry_count` is 0 when the status is not
// kOpened (the directory unusable) and the file is open unless the status
// is kMissing or kCannotOpen.
OpenResult open_for_recovery(Library& lib, const std::string& name);

// The member's CRC-16 as read, and how much of it the file holds.
struct CrcCheck {
  bool read_failed = false;   // the library could not be read:
  platform::Error error = 0;  // the system's reason
  uint16_t crc = 0;
  bool cut_short = false;  // stored sectors lie past the end of the file
  // The bytes the file lacks, read as the 0x1A filler, give the CRC the
  // entry records: they were filler, and the member is whole.
  bool whole_by_filler = false;
  bool matches = false;  // the stored CRC (not 0) matches
};
// The filler rule: a member that starts inside the file and was read with
// `sectors_missing` is whole when its CRC, the missing bytes read as 0x1A,
// came out as the one its entry records (not 0). However many bytes are
// missing, a part of the last sector or whole sectors: the CRC decides.
bool whole_by_filler(const DirectoryEntry& e, uint16_t crc, bool sectors_missing,
                     uint64_t file_size);
// How many of the member's stored bytes lie past the end of the file.
uint64_t bytes_missing(const DirectoryEntry& e, uint64_t file_size);
CrcCheck check_crc(Library& lib, const DirectoryEntry& e, WorkBuffer& buffer);

// What repair finds to do, or why it will not.
struct RepairPlan {
  enum class Status {
    kNothingToDo,
    kRepairable,
    kEntryNotSane,    // `slot`, `check`
    kMemberCrcBad,    // `slot`, `computed`
    kMemberCutShort,  // `slot`
    kReadFailed,      // `error`
  };
  Status status = Status::kNothingToDo;
  bool fix_crc = false;  // the directory CRC is written anew
  uint16_t stored_crc = 0, computed_crc = 0;
  // 0x1A bytes added: the filler members whole by it lack, and the file
  // ended on a sector boundary.
  uint32_t pad_bytes = 0;
  uint64_t file_size = 0;
  int slot = -1;
  EntryCheck check;
  uint16_t computed = 0;
  platform::Error error = 0;
};
// For a library open for reading (open_library, its CRC failing or not).
RepairPlan plan_repair(Library& lib, WorkBuffer& buffer);

// How writing a repaired library went.
struct RepairWritten {
  enum class Status {
    kWritten,
    kReadFailed,  // the library could not be read: `error`
    kSinkFailed,  // the sink refused a piece: `error`, the sink's reason
    kChanged,     // the file's size was not the plan's
  };
  Status status = Status::kWritten;
  platform::Error error = 0;
  bool ok() const { return status == Status::kWritten; }
};

// Writes the repaired library to the sink: every byte of the file as it is
// but the directory's CRC field, then the padding.
RepairWritten write_repaired(Library& lib, const RepairPlan& plan, WorkBuffer& buffer,
                             bytes::Sink& sink);

// A deleted member made live again (the directory changed in memory; the
// caller writes it back).
struct Undeleted {
  enum class Status {
    kUndeleted,
    kNotDeleted,
    kNotWhole,        // `check`: a fault of the entry, or sectors past the end
    kCrcBad,          // `computed`
    kCrcNotRecorded,  // only with force
    kNameLive,        // `other`: a live member of that name
    kReadFailed,      // `error`
  };
  Status status = Status::kUndeleted;
  EntryCheck check;
  int other = -1;
  uint16_t computed = 0;
  platform::Error error = 0;
  bool ok() const { return status == Status::kUndeleted; }
};
Undeleted undelete_entry(Library& lib, int slot, bool force, WorkBuffer& buffer);

// A live member given the name (directory form, 11 bytes) in memory; a
// name another live member has (any case) is refused.
struct Renamed {
  enum class Status { kRenamed, kNotLive, kNameInUse };
  Status status = Status::kRenamed;
  int other = -1;
  bool ok() const { return status == Status::kRenamed; }
};
Renamed rename_entry(Library& lib, int slot, const uint8_t name[kNameBytes]);

}  // namespace core
