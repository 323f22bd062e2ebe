#include "core/members.h"

#include <algorithm>
#include <cstring>

#include "core/crc.h"
#include "core/dates.h"
#include "core/names.h"
#include "platform/dos.h"

namespace core {
namespace {

using platform::Error;

uint64_t sectors_for(uint64_t bytes) {
  return (bytes + kSectorSize - 1) / kSectorSize;
}

MemberRead read_failed(MemberRead r, Error e) {
  r.status = MemberRead::Status::kLibraryReadFailed;
  r.error = e;
  return r;
}

// One member while it is appended.
struct Appending {
  Library& lib;
  WorkBuffer& buffer;
  Appended result;
  uint32_t start = 0;  // byte at which the data begins, a sector boundary
  uint32_t total = 0;  // the source's bytes, then the pad bytes
  uint16_t crc = 0;
  uint8_t pad = 0;
  uint64_t old_end = 0;  // the library's length before the member
  bool wrote = false;    // a write was tried: the file may have grown

  bool fail(Appended::Status status, Error e = 0) {
    result.status = status;
    result.error = e;
    return false;
  }
  bool append(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    wrote = true;
    Error e = lib.files.write(lib.handle(), bytes, count, done);
    return e == 0 || fail(Appended::Status::kLibraryWriteFailed, e);
  }
};

// The data begins at the first sector boundary at or after the library's
// end (`known`, with the handle there, or else sought); a library whose
// length is not a whole number of sectors gets pad bytes up to it.
// Nothing is appended when the member cannot fit.
bool place(Appending& a, uint64_t expected, const uint64_t* known) {
  int64_t end = known != nullptr ? int64_t(*known) : 0;
  if (known == nullptr) {
    if (Error e = a.lib.files.seek(a.lib.handle(), 0, platform::Whence::kEnd, end))
      return a.fail(Appended::Status::kLibraryWriteFailed, e);
  }
  a.old_end = uint64_t(end);
  uint64_t start_sector = sectors_for(uint64_t(end));
  if (start_sector > kMaxSector) return a.fail(Appended::Status::kLibraryFull);
  if (expected > kMaxMemberBytes) return a.fail(Appended::Status::kTooLong);
  size_t gap = size_t(start_sector * kSectorSize - uint64_t(end));
  if (gap > 0) {
    uint8_t fill[kSectorSize];
    std::memset(fill, kPadByte, sizeof fill);
    if (!a.append(fill, gap)) return false;
  }
  a.start = uint32_t(start_sector * kSectorSize);
  return true;
}

// The source's bytes in WorkBuffer loads, into the library and the CRC, a
// load written when it fills the buffer but for room kept for a sector's
// pad bytes; the last goes out with its pad bytes, which go into the CRC
// too, in one write.
bool copy_data_and_pad(Appending& a, bytes::Source& source) {
  uint8_t* bytes = a.buffer.data();
  const size_t slack = kSectorSize - 1;
  const size_t room =
      a.buffer.size() > 2 * slack ? a.buffer.size() - slack : a.buffer.size();
  size_t filled = 0;
  for (;;) {
    size_t n = 0;
    if (Error e = source.read(bytes + filled, room - filled, n))
      return a.fail(Appended::Status::kSourceFailed, e);
    if (n == 0) break;
    if (uint64_t(a.total) + n > kMaxMemberBytes)
      return a.fail(Appended::Status::kTooLong);
    a.crc = crc_block(bytes + filled, n, a.crc);
    a.total += uint32_t(n);
    filled += n;
    if (filled == room) {
      if (!a.append(bytes, filled)) return false;
      filled = 0;
    }
  }
  uint8_t fill[kSectorSize];
  std::memset(fill, kPadByte, sizeof fill);
  a.pad = uint8_t((kSectorSize - a.total % kSectorSize) % kSectorSize);
  a.total += a.pad;
  a.crc = crc_finish(crc_block(fill, a.pad, a.crc));
  if (filled + a.pad <= a.buffer.size()) {
    std::memcpy(bytes + filled, fill, a.pad);
    return filled + a.pad == 0 || a.append(bytes, filled + a.pad);
  }
  // A buffer too small to keep room for the pad bytes (no real one).
  return (filled == 0 || a.append(bytes, filled)) && a.append(fill, a.pad);
}

void fill_entry(DirectoryEntry& e, const Appending& a,
                const uint8_t name[kNameBytes], const MemberDates& dates) {
  std::memcpy(e.name, name, kNameBytes);
  e.index = uint16_t(a.start / kSectorSize);
  e.length = uint16_t(a.total / kSectorSize);
  e.crc = a.crc;
  e.status = kStatusActive;
  e.created_date = dates.created_date;
  e.changed_date = dates.changed_date;
  e.created_time = dates.created_time;
  e.changed_time = dates.changed_time;
  e.pad_count = a.pad;
  std::memset(e.filler, 0, kFillerBytes);
}

// The change date and time, or the creation's when no change is recorded,
// as one number that grows with time.
uint32_t last_touched(const MemberDates& d) {
  if (d.changed_date != 0) return uint32_t(d.changed_date) << 16 | d.changed_time;
  return uint32_t(d.created_date) << 16 | d.created_time;
}

}  // namespace

MemberReader::MemberReader(Library& lib, const DirectoryEntry& e, Extent extent)
    : lib_(lib),
      next_(member_start(e)),
      remaining_(stored_bytes(e)),
      due_(extent == Extent::kMember ? member_size(e) : stored_bytes(e)) {}

bool MemberReader::read(uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  if (!result_.ok()) return false;
  started_ = true;
  while (got == 0 && remaining_ > 0 && max > 0) {
    if (result_.sectors_missing && due_ == 0) {
      // Past the end, nothing more to hand out: the rest is filler.
      crc_ = crc_repeat(kPadByte, remaining_, crc_);
      remaining_ = 0;
      break;
    }
    uint32_t piece = uint32_t(std::min<size_t>(remaining_, max));
    size_t in = 0;
    if (!result_.sectors_missing) {
      if (Error err = platform::read_fully_at(lib_.files, lib_.handle(), next_, buffer,
                                              piece, in)) {
        result_ = read_failed(result_, err);
        return false;
      }
    }
    next_ += piece;
    if (in < piece) result_.sectors_missing = true;
    uint32_t handed = std::min(piece, due_);
    if (handed > in) std::fill(buffer + in, buffer + handed, kPadByte);
    crc_ = crc_repeat(kPadByte, piece - in, crc_block(buffer, in, crc_));
    remaining_ -= piece;
    got = handed;
    due_ -= handed;
  }
  return true;
}

MemberRead MemberReader::finish() {
  uint8_t rest[kSectorSize * 8];
  return finish(rest, sizeof rest);
}

MemberRead MemberReader::finish(uint8_t* buffer, size_t max) {
  size_t got = 0;
  due_ = 0;
  while (remaining_ > 0 || !started_) {
    if (!read(buffer, max, got)) return result_;
    if (remaining_ == 0) break;
  }
  result_.crc = crc_finish(crc_);
  return result_;
}

MemberRead read_member(Library& lib, const DirectoryEntry& e,
                       WorkBuffer& buffer, bytes::Sink& sink, Extent extent) {
  MemberReader reader(lib, e, extent);
  for (;;) {
    size_t got = 0;
    if (!reader.read(buffer.data(), buffer.size(), got)) return reader.result();
    if (got == 0) break;
    if (Error err = sink.write(buffer.data(), got)) {
      MemberRead r = reader.result();
      r.status = MemberRead::Status::kSinkFailed;
      r.error = err;
      return r;
    }
  }
  return reader.finish();
}

platform::Error dates_of_file(platform::FileOps& ops, platform::Handle h,
                              MemberDates& dates) {
  platform::DosStamp stamp;
  if (Error e = ops.get_stamp(h, stamp)) return e;
  DateRecord date;
  unpack_dos_date(stamp.date, date);
  dates = MemberDates{};
  dates.created_date = day_number_from_date(date);
  dates.created_time = stamp.time;
  return 0;
}

platform::Error dates_of_file(platform::FileOps& ops, platform::Handle h,
                              const platform::FileInfo& info, MemberDates& dates) {
  if (!info.has_stamp) return dates_of_file(ops, h, dates);
  DateRecord date;
  unpack_dos_date(info.stamp.date, date);
  dates = MemberDates{};
  dates.created_date = day_number_from_date(date);
  dates.created_time = info.stamp.time;
  return 0;
}

bool newer_than_member(const MemberDates& file, const DirectoryEntry& member) {
  MemberDates held;
  held.created_date = member.created_date;
  held.created_time = member.created_time;
  held.changed_date = member.changed_date;
  held.changed_time = member.changed_time;
  return last_touched(file) > last_touched(held);
}

Appended append_member(Library& lib, WorkBuffer& buffer, bytes::Source& source,
                       const uint8_t name[kNameBytes], uint64_t expected,
                       const MemberDates& dates, int replaces) {
  return Appender(lib, buffer).append(source, name, expected, dates, replaces);
}

Appended Appender::append(bytes::Source& source, const uint8_t name[kNameBytes],
                          uint64_t expected, const MemberDates& dates, int replaces) {
  Appending a{lib_, buffer_, Appended{}};
  if (replaces >= 0) lib_.directory[replaces].status = kStatusDeleted;
  int slot = find_free_slot(lib_);
  bool stored = slot >= 0 || a.fail(Appended::Status::kNoRoom);
  stored = stored && place(a, expected, end_known_ ? &end_ : nullptr) &&
           copy_data_and_pad(a, source);
  if (!stored) {
    // A full disk keeps no partial sectors: the file goes back to its old
    // length (if that fails too, they stay, and no entry covers them).
    if (a.wrote) cut_back(lib_, a.old_end);
    if (replaces >= 0) lib_.directory[replaces].status = kStatusActive;
    end_known_ = false;
    return a.result;
  }
  fill_entry(lib_.directory[slot], a, name, dates);
  // Every byte was written in order from the start: the handle stands at
  // the new end.
  end_ = uint64_t(a.start) + a.total;
  end_known_ = true;
  a.result.slot = slot;
  return a.result;
}

Error library_length(Library& lib, uint64_t& bytes) {
  platform::FileInfo info;
  if (Error e = lib.files.info(lib.handle(), info)) return e;
  bytes = info.size;
  return 0;
}

Error cut_back(Library& lib, uint64_t bytes) {
  return lib.files.truncate(lib.handle(), bytes);
}

Stamped stamp_library_file(Library& lib) {
  Stamped s;
  const DirectoryEntry& head = lib.directory[0];
  if (head.changed_date == 0) {
    s.status = Stamped::Status::kNoDate;
    return s;
  }
  DateRecord date;
  date_from_day_number(head.changed_date, date);
  if (!dos_can_hold(date)) {
    s.status = Stamped::Status::kOutsideDosYears;
    s.year = date.year;
    return s;
  }
  platform::DosStamp stamp;
  stamp.date = pack_dos_date(date);
  stamp.time = head.changed_time;
  if (Error e = lib.files.set_stamp(lib.handle(), stamp)) {
    s.status = Stamped::Status::kSetFailed;
    s.error = e;
  }
  return s;
}

}  // namespace core
