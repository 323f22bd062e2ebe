#include "core/reorganize.h"

#include <cerrno>
#include <cstring>

#include "core/crc.h"
#include "core/members.h"
#include "core/recovery.h"
#include "core/work_buffer.h"
#include "core/names.h"
#include "core/writeback.h"
#include "platform/replacement.h"

namespace core {
namespace {

using platform::Error;
using Status = Reorganized::Status;

// The temporary library is readable by its owner only until it has its
// directory and the old library's permissions.
constexpr uint32_t kTemporaryMode = 0600;

int free_slots(const Library& lib) { return int(count_entries(lib).empty); }

class Reorganizer {
 public:
  Reorganizer(platform::FileOps& ops, platform::Clock& clock, ReorganizeHooks& hooks)
      : old_(ops, clock), new_(ops, clock), temporary_(ops), hooks_(hooks) {
    buffer_.assign(kWorkBufferLarge);
  }
  // The temporary library goes first (closed and removed unless it is in
  // place), then the old library is closed.
  ~Reorganizer() {
    temporary_.abandon();
    old_.file.close();
  }

  Reorganized run(const std::string& name);

 private:
  bool fail(Status status, Error error = 0) {
    r_.status = status;
    r_.error = error;
    return false;
  }
  bool opened(ReorganizeHooks::Look look, const OpenResult& result);
  bool writable();
  bool measured_whole();
  bool look(const std::string& name);
  bool make_temporary();
  bool take();
  bool copy_member(int old_index, int slot);
  bool rewritten(const DirectoryEntry& old_entry, const Rewrite& rewrite,
                 const MemberWriter& out, uint64_t sector, int slot);
  bool take_back(uint64_t start);
  bool copy_members();
  bool settle_and_commit();

  Library old_;
  Library new_;
  platform::Replacement temporary_;
  WorkBuffer buffer_;  // the loads members are copied in
  ReorganizeHooks& hooks_;
  platform::FileInfo old_info_;
  std::string final_;  // the old library's file, its links followed
  Reorganized r_;
};

bool Reorganizer::opened(ReorganizeHooks::Look look, const OpenResult& result) {
  r_.library = old_.name;
  if (!hooks_.opened(look, result, old_) || !result.opened())
    return fail(Status::kStopped);
  return true;
}

// The old library opens for writing, as the commands that change it in
// place need it to.
bool Reorganizer::writable() {
  Error e = core::writable(old_);
  return e == 0 || fail(Status::kNotWritable, e);
}

// Measured, with every active member's sectors in the file: a packed copy
// must not make a damaged library look whole.
bool Reorganizer::measured_whole() {
  for (int i : member_slots(old_)) {
    const DirectoryEntry& e = old_.directory[i];
    if (!sectors_in_file(e, old_info_.size)) {
      r_.member = e;
      return fail(Status::kCutShort);
    }
  }
  return true;
}

// The first look, under a shared lock that is let go before the slots are
// chosen.
bool Reorganizer::look(const std::string& name) {
  if (!opened(ReorganizeHooks::Look::kFirst,
              open_library(old_, name, Access::kReadOnly)))
    return false;
  if (Error e = old_.files.info(old_.handle(), old_info_))
    return fail(Status::kMeasureFailed, e);
  if (!writable()) return false;
  hooks_.looked(old_, free_slots(old_));
  if (!measured_whole()) return false;
  old_.file.close();  // nothing is locked while the slots are chosen
  return true;
}

// The temporary file, made beside the old library's file before the
// library is taken.
bool Reorganizer::make_temporary() {
  if (Error e = old_.files.final_name(old_.name, final_))
    return fail(Status::kCannotMakeTemporary, e);
  Error e = temporary_.make(final_, kTemporaryMode,
                            platform::Replacement::Naming::kNamed, new_.file);
  r_.temporary = temporary_.temporary_name();
  new_.name = r_.temporary;
  return e == 0 || fail(Status::kCannotMakeTemporary, e);
}

// The library taken under its exclusive lock and read anew: what another
// run changed meanwhile is copied too.
bool Reorganizer::take() {
  if (!opened(ReorganizeHooks::Look::kTaken,
              open_library(old_, old_.name, Access::kReadExclusive)))
    return false;
  if (!platform::name_stands_for(old_.files, final_, old_.handle()))
    return fail(Status::kPointedElsewhere);
  if (Error e = old_.files.info(old_.handle(), old_info_))
    return fail(Status::kMeasureFailed, e);
  return writable() && measured_whole();
}

// Appends the old entry's stored sectors to the new library as its entry
// `slot`, with the old entry's fields and its name in directory form.
bool Reorganizer::copy_member(int old_index, int slot) {
  const DirectoryEntry& old_entry = old_.directory[old_index];
  int64_t end = 0;
  if (Error e = new_.files.seek(new_.handle(), 0, platform::Whence::kEnd, end))
    return fail(Status::kWriteFailed, e);
  uint64_t sector = (uint64_t(end) + kSectorSize - 1) / kSectorSize;
  if (sector > kMaxSector) return fail(Status::kPastLastSector);
  MemberWriter out(new_.files, new_.handle());
  Rewrite rewrite = hooks_.rewrite(old_, old_entry, out);
  if (out.failed()) return fail(Status::kWriteFailed, out.error());
  if (rewrite.verdict == Rewrite::Verdict::kStop) return fail(Status::kStopped);
  if (rewrite.verdict == Rewrite::Verdict::kRewritten && !out.full())
    return rewritten(old_entry, rewrite, out, sector, slot);
  if (out.written() > 0 || out.full()) {
    if (!take_back(uint64_t(end))) return false;
  }
  platform::FileSink sink(new_.files, new_.handle());
  MemberRead read = read_member(old_, old_entry, buffer_, sink, Extent::kStoredSectors);
  if (!read.ok())
    return fail(read.status == MemberRead::Status::kLibraryReadFailed
                    ? Status::kReadFailed
                    : Status::kWriteFailed,
                read.error);
  if (read.sectors_missing) {
    r_.member = old_entry;
    return fail(Status::kCutShort);
  }
  DirectoryEntry& e = new_.directory[slot];
  e = old_entry;  // length, crc, dates, times and pad count
  e.status = kStatusActive;
  char display[kDisplayNameBytes];
  to_display_name(old_entry.name, display);
  uint8_t field[kDirectoryNameBytes] = {};
  to_directory_name(display, field);
  std::memcpy(e.name, field, kNameBytes);
  e.index = uint16_t(sector);
  std::memset(e.filler, 0, kFillerBytes);
  return true;
}

// What a hook wrote taken back: the file cut to where the member began,
// its handle there again.
bool Reorganizer::take_back(uint64_t start) {
  if (Error e = new_.files.truncate(new_.handle(), start)) return fail(Status::kWriteFailed, e);
  int64_t at = 0;
  if (Error e = new_.files.seek(new_.handle(), int64_t(start), platform::Whence::kStart, at))
    return fail(Status::kWriteFailed, e);
  return true;
}

// The bytes a hook wrote made the member: its last sector completed with
// pad bytes (in the CRC too), its entry the old one's dates under the new
// name.
bool Reorganizer::rewritten(const DirectoryEntry& old_entry, const Rewrite& rewrite,
                            const MemberWriter& out, uint64_t sector, int slot) {
  uint64_t bytes = out.written();
  uint8_t pad = uint8_t((kSectorSize - bytes % kSectorSize) % kSectorSize);
  uint16_t crc = out.crc();
  if (pad > 0) {
    uint8_t fill[kSectorSize];
    std::memset(fill, kPadByte, sizeof fill);
    size_t done = 0;
    if (Error e = new_.files.write(new_.handle(), fill, pad, done))
      return fail(Status::kWriteFailed, e);
    crc = crc_block(fill, pad, crc);
  }
  DirectoryEntry& e = new_.directory[slot];
  e = old_entry;  // dates and times
  e.status = kStatusActive;
  std::memcpy(e.name, rewrite.name, kNameBytes);
  e.index = uint16_t(sector);
  e.length = uint16_t((bytes + pad) / kSectorSize);
  e.crc = crc_finish(crc);
  e.pad_count = pad;
  std::memset(e.filler, 0, kFillerBytes);
  return true;
}

bool Reorganizer::copy_members() {
  int filled = 0;
  for (int i : member_slots(old_)) {
    const DirectoryEntry& e = old_.directory[i];
    if (++filled >= new_.entry_count) {
      r_.members = int(count_entries(old_).members);
      return fail(Status::kNoRoom);
    }
    hooks_.copying(e);
    if (!copy_member(i, filled)) return false;
  }
  return true;
}

// The new library's directory written, with the old one's owner, group
// and permissions, on stable storage and in the old one's place.
bool Reorganizer::settle_and_commit() {
  new_.directory[0].created_date = old_.directory[0].created_date;
  new_.directory[0].created_time = old_.directory[0].created_time;
  if (Error e = write_back_directory(new_)) return fail(Status::kWriteBackFailed, e);
  if (Error e = temporary_.keep(old_info_)) return fail(Status::kModeFailed, e);
  using Done = platform::Replacement::Committed::Status;
  platform::Replacement::Committed c =
      temporary_.commit(platform::Over::kAnything, platform::Durability::kDurable);
  switch (c.status) {
    case Done::kCommitted: return true;
    case Done::kSyncFailed:
    case Done::kCloseFailed: return fail(Status::kSyncFailed, c.error);
    case Done::kNameFailed: return fail(Status::kRenameFailed, c.error);
    case Done::kFolderSyncFailed: return fail(Status::kFolderSyncFailed, c.error);
  }
  return false;
}

Reorganized Reorganizer::run(const std::string& name) {
  if (!look(name)) return r_;
  r_.slots = hooks_.slots(old_);
  if (r_.slots <= 0) {
    fail(Status::kStopped);
    return r_;
  }
  if (!make_temporary() || !take()) return r_;
  // The new directory starts from the old one's image: entry 0 keeps its
  // creation date and time, and the fields a new directory does not set
  // keep what they held.
  new_.directory = old_.directory;
  if (Error e = write_empty_directory(new_, r_.slots, true)) {
    fail(Status::kDirectoryFailed, e);
    return r_;
  }
  if (copy_members()) settle_and_commit();
  return r_;
}

}  // namespace

bytes::Error MemberWriter::write(const uint8_t* data, size_t length) {
  if (error_ != 0) return error_;
  if (written_ + length > kMaxMemberBytes) {
    full_ = true;
    error_ = EFBIG;
    return error_;
  }
  size_t done = 0;
  if (platform::Error e = files_.write(h_, data, length, done)) {
    error_ = e;
    return e;
  }
  crc_ = crc_block(data, length, crc_);
  written_ += length;
  return 0;
}

Reorganized reorganize(platform::FileOps& ops, platform::Clock& clock,
                       const std::string& name, ReorganizeHooks& hooks) {
  Reorganizer reorganizer(ops, clock, hooks);
  return reorganizer.run(name);
}

}  // namespace core
