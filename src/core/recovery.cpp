/*
 * Judges the entries of a damaged library and prepares what can be restored. Checks build on one
 * another: check_entry tests an entry's name and place, check_deleted adds that its whole extent
 * is present, and check_crc reads the bytes themselves. plan_repair runs them over the live
 * entries and changes nothing; write_repaired then carries its plan out on a copy sent to a sink,
 * so the plan must come from the same file, still unchanged. Undeleting and renaming edit only the
 * directory in memory. Loops start at entry 1 because entry 0 describes the directory itself.
 */
#include "core/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/names.h"

namespace core {
namespace {

uint32_t directory_sectors(const Library& lib) {
  return uint32_t(lib.entry_count) / kEntriesPerSector;
}

// Half-open ranges: index 4 with length 3 ends at 7, so a member starting at 7 does not overlap
// it. An empty member occupies no sector and overlaps nothing.
bool overlap(const DirectoryEntry& a, const DirectoryEntry& b) {
  if (a.length == 0 || b.length == 0) return false;
  uint32_t a_end = uint32_t(a.index) + a.length, b_end = uint32_t(b.index) + b.length;
  return a.index < b_end && b.index < a_end;
}

// Sectors of the entry that a live entry other than `slot` uses: that one.
int overlapping_live(const Library& lib, int slot) {
  for (int i = 1; i < lib.entry_count; ++i)
    if (i != slot && lib.directory[i].status == kStatusActive &&
        overlap(lib.directory[i], lib.directory[slot]))
      return i;
  return -1;
}

uint64_t size_of(Library& lib) {
  uint64_t size = 0;
  library_length(lib, size);
  return size;
}

// Case and bit 7 are ignored, so names differing only in attribute bits count as one.
bool same_name(const uint8_t a[kNameBytes], const uint8_t b[kNameBytes]) {
  for (int i = 0; i < kNameBytes; ++i)
    if (to_upper(char(a[i] & 0x7F)) != to_upper(char(b[i] & 0x7F))) return false;
  return true;
}

}  // namespace

bool is_member_name(const uint8_t name[kNameBytes]) {
  auto part = [&](int from, int count, bool may_be_blank) {
    bool blank_seen = false;
    for (int i = from; i < from + count; ++i) {
      uint8_t c = name[i] & 0x7F;
      if (c < 0x20 || c > 0x7E) return false;
      if (c == ' ') {
        // After a blank only blanks may follow: "READ ME " is refused at the M.
        blank_seen = true;
      } else if (blank_seen) {
        return false;
      }
    }
    // Testing the first cell is enough: the loop has already refused a blank followed by anything
    // else, so a leading blank means the whole part is blank.
    return may_be_blank || (name[from] & 0x7F) != ' ';
  };
  return part(0, 8, false) && part(8, 3, true);
}

// The first fault found is the one reported, and `other` is set only when the earlier tests pass.
// Empty members skip the place tests, as their index points at no data. The overlap scan looks at
// live entries only, so this also serves for a deleted slot.
EntryCheck check_entry(const Library& lib, int slot, uint64_t file_size) {
  EntryCheck c;
  const DirectoryEntry& e = lib.directory[slot];
  if (!is_member_name(e.name)) {
    c.fault = EntryFault::kNotAName;
  } else if (e.length != 0 && e.index < directory_sectors(lib)) {
    c.fault = EntryFault::kInDirectory;
  } else if (e.length != 0 && uint64_t(member_start(e)) >= file_size) {
    c.fault = EntryFault::kPastEnd;
  } else if ((c.other = overlapping_live(lib, slot)) >= 0) {
    c.fault = EntryFault::kOverlaps;
  }
  return c;
}

// Two live entries that overlap each other both count as not sane; if they are the only ones, the
// directory is not believed.
bool directory_believable(const Library& lib, uint64_t file_size) {
  int live = 0, sane = 0;
  for (int i = 1; i < lib.entry_count; ++i) {
    if (lib.directory[i].status != kStatusActive) continue;
    ++live;
    if (check_entry(lib, i, file_size).sane()) ++sane;
  }
  return live == 0 || sane > 0;
}

EntryCheck check_deleted(const Library& lib, int slot, uint64_t file_size) {
  EntryCheck c = check_entry(lib, slot, file_size);
  // check_entry looks only at where the member starts. Here the end counts too, since a deleted
  // member must have all its sectors to be brought back.
  if (c.sane() && !sectors_in_file(lib.directory[slot], file_size))
    c.fault = EntryFault::kPastEnd;
  return c;
}

platform::Error writable(const Library& lib) {
  platform::Handle h = platform::kNoHandle;
  platform::Error e = lib.files.open(lib.name, platform::OpenMode::kReadWrite, h);
  if (e == 0) lib.files.close(h);
  return e;
}

OpenResult open_for_recovery(Library& lib, const std::string& name) {
  OpenResult r = open_library(lib, name, Access::kReadOnly);
  if (r.opened() || r.status == OpenStatus::kCannotOpen ||
      (r.status == OpenStatus::kMissing && r.error != 0))
    return r;
  // With no entries, the loops over the directory visit nothing, so unusable entries are not taken
  // for members.
  lib.entry_count = 0;
  platform::Error e = platform::open_locked(lib.files, name, platform::OpenMode::kRead,
                                            platform::LockMode::kShared, lib.file);
  // The second open can fail on its own, for instance when the file has been removed since the
  // first. If it succeeds, the first result is returned, keeping the reason the directory was
  // refused.
  if (e != 0) return OpenResult{e == ENOENT ? OpenStatus::kMissing : OpenStatus::kCannotOpen, e};
  return r;
}

// A member starting at byte 256 with 384 stored bytes ends at 640; in a file of 600 bytes it lacks
// 40.
uint64_t bytes_missing(const DirectoryEntry& e, uint64_t file_size) {
  uint64_t end = uint64_t(member_start(e)) + stored_bytes(e);
  return end > file_size ? end - file_size : 0;
}

// A recorded CRC of 0 proves nothing about the missing bytes, so such a member is never accepted
// by this rule.
bool whole_by_filler(const DirectoryEntry& e, uint16_t crc, bool sectors_missing,
                     uint64_t file_size) {
  return sectors_missing && e.crc != 0 && crc == e.crc &&
         uint64_t(member_start(e)) < file_size && bytes_missing(e, file_size) > 0;
}

CrcCheck check_crc(Library& lib, const DirectoryEntry& e, WorkBuffer& buffer) {
  CrcCheck c;
  MemberReader reader(lib, e, Extent::kStoredSectors);
  MemberRead read = reader.finish(buffer.data(), buffer.size());
  if (!read.ok()) {
    c.read_failed = true;
    c.error = read.error;
    return c;
  }
  c.crc = read.crc;
  c.cut_short = read.sectors_missing;
  bool agrees = e.crc != 0 && read.crc == e.crc;
  c.whole_by_filler = whole_by_filler(e, read.crc, c.cut_short, size_of(lib));
  // Agreement alone is not enough for a member cut short: the filler rule must accept it as well.
  c.matches = agrees && (!c.cut_short || c.whole_by_filler);
  return c;
}

RepairPlan plan_repair(Library& lib, WorkBuffer& buffer) {
  RepairPlan p;
  p.file_size = size_of(lib);
  uint64_t filler = 0;  // what members whole by the filler rule lack
  for (int i = 1; i < lib.entry_count; ++i) {
    const DirectoryEntry& e = lib.directory[i];
    if (e.status != kStatusActive) continue;
    // Check and slot are stored in the plan before each test, so an early return already names the
    // entry at fault. They are reset once every live entry has passed.
    p.check = check_entry(lib, i, p.file_size);
    p.slot = i;
    if (!p.check.sane()) {
      p.status = RepairPlan::Status::kEntryNotSane;
      return p;
    }
    CrcCheck c = check_crc(lib, e, buffer);
    if (c.read_failed) {
      p.status = RepairPlan::Status::kReadFailed;
      p.error = c.error;
      return p;
    }
    // Tested before the CRC, so a truncated member is reported as cut short rather than as
    // corrupt. This also stops one with no recorded CRC, which the CRC test below lets through.
    if (c.cut_short && !c.whole_by_filler) {
      p.status = RepairPlan::Status::kMemberCutShort;
      return p;
    }
    if (c.whole_by_filler) filler = std::max(filler, bytes_missing(e, p.file_size));
    if (e.crc != 0 && !c.matches) {
      p.status = RepairPlan::Status::kMemberCrcBad;
      p.computed = c.crc;
      return p;
    }
  }
  p.slot = -1;
  p.check = EntryCheck{};
  p.stored_crc = lib.directory[0].crc;
  p.computed_crc = directory_crc(lib.directory, lib.entry_count);
  p.fix_crc = lib.directory_crc_mismatch;
  // One run of padding serves both needs, so the larger is taken, not the sum. With 128-byte
  // sectors, a file of 1000 bytes ends 104 into a sector and needs 24; a last member lacking 152
  // raises that to 152. The outer remainder makes it 0, not a whole sector, for a file already on
  // a boundary.
  p.pad_bytes = uint32_t(
      std::max<uint64_t>(filler, (kSectorSize - p.file_size % kSectorSize) % kSectorSize));
  p.status = p.fix_crc || p.pad_bytes != 0 ? RepairPlan::Status::kRepairable
                                           : RepairPlan::Status::kNothingToDo;
  return p;
}

// A failure can come after pieces have reached the sink, so its content is usable only when the
// status is kWritten.
RepairWritten write_repaired(Library& lib, const RepairPlan& plan, WorkBuffer& buffer,
                             bytes::Sink& sink) {
  RepairWritten w;
  auto failed = [&w](RepairWritten::Status status, platform::Error e) {
    w.status = status;
    w.error = e;
    return w;
  };
  int64_t at = 0;
  if (platform::Error e = lib.files.seek(lib.handle(), 0, platform::Whence::kStart, at))
    return failed(RepairWritten::Status::kReadFailed, e);
  uint64_t offset = 0;
  // The directory's own entry is the first thing in the file, so the field's offset within the
  // entry is also its offset in the file.
  constexpr uint64_t kCrcField = offsetof(DirectoryEntry, crc);
  for (;;) {
    size_t got = 0;
    if (platform::Error e = lib.files.read(lib.handle(), buffer.data(), buffer.size(), got))
      return failed(RepairWritten::Status::kReadFailed, e);
    if (got == 0) break;
    if (plan.fix_crc && offset <= kCrcField + 1 && offset + got > kCrcField) {
      // Each byte is placed separately because a read may end between the two. The low byte goes
      // first: 0x1234 is written as 0x34, then 0x12.
      for (uint64_t k = 0; k < 2; ++k) {
        uint64_t pos = kCrcField + k;
        if (pos >= offset && pos < offset + got)
          buffer.data()[pos - offset] = uint8_t(plan.computed_crc >> (8 * k));
      }
    }
    if (bytes::Error e = sink.write(buffer.data(), got))
      return failed(RepairWritten::Status::kSinkFailed, e);
    offset += got;
  }
  // The file changed under the lock: never expected.
  if (offset != plan.file_size) return failed(RepairWritten::Status::kChanged, 0);
  uint8_t pad[kSectorSize];
  std::memset(pad, kPadByte, sizeof pad);
  for (uint32_t left = plan.pad_bytes; left > 0;) {
    uint32_t n = std::min<uint32_t>(left, kSectorSize);
    if (bytes::Error e = sink.write(pad, n)) return failed(RepairWritten::Status::kSinkFailed, e);
    left -= n;
  }
  return w;
}

// Tests run from the cheapest to the one that reads the member, and the status changes only after
// all have passed, so a refusal leaves the directory as it was.
Undeleted undelete_entry(Library& lib, int slot, bool force, WorkBuffer& buffer) {
  Undeleted u;
  DirectoryEntry& e = lib.directory[slot];
  if (e.status != kStatusDeleted) {
    u.status = Undeleted::Status::kNotDeleted;
    return u;
  }
  for (int i = 1; i < lib.entry_count; ++i)
    if (lib.directory[i].status == kStatusActive && same_name(lib.directory[i].name, e.name)) {
      u.status = Undeleted::Status::kNameLive;
      u.other = i;
      return u;
    }
  u.check = check_deleted(lib, slot, size_of(lib));
  if (!u.check.sane()) {
    u.status = Undeleted::Status::kNotWhole;
    return u;
  }
  CrcCheck c = check_crc(lib, e, buffer);
  if (c.read_failed) {
    u.status = Undeleted::Status::kReadFailed;
    u.error = c.error;
    return u;
  }
  u.computed = c.crc;
  // Force stands in only for a CRC that was not recorded; one that disagrees is still refused
  // below.
  if (e.crc == 0 && !force) {
    u.status = Undeleted::Status::kCrcNotRecorded;
    return u;
  }
  if (e.crc != 0 && !c.matches) {
    u.status = Undeleted::Status::kCrcBad;
    return u;
  }
  e.status = kStatusActive;
  return u;
}

// The caller supplies a slot within the directory and a name already checked with is_member_name;
// neither is tested here.
Renamed rename_entry(Library& lib, int slot, const uint8_t name[kNameBytes]) {
  Renamed r;
  if (lib.directory[slot].status != kStatusActive) {
    r.status = Renamed::Status::kNotLive;
    return r;
  }
  // The slot itself is left out, so a member can be given its own name in other case or with other
  // attribute bits.
  for (int i = 1; i < lib.entry_count; ++i)
    if (i != slot && lib.directory[i].status == kStatusActive &&
        same_name(lib.directory[i].name, name)) {
      r.status = Renamed::Status::kNameInUse;
      r.other = i;
      return r;
    }
  std::memcpy(lib.directory[slot].name, name, kNameBytes);
  return r;
}

}  // namespace core
