#include "core/reorganize.h"

#include <cstring>

#include "core/members.h"
#include "core/names.h"
#include "core/writeback.h"

namespace lbr {
namespace {

using platform::Error;

// The temporary library is readable by its owner only until it has its
// directory and the old library's permissions.
constexpr uint32_t kTemporaryMode = 0600;

}  // namespace

Reorganization::~Reorganization() { give_up(); }

void Reorganization::give_up() {
  new_.file.close();
  if (made_) new_.files.remove(temporary_);
  made_ = false;
  old_.file.close();
}

OpenResult Reorganization::look(const std::string& name) {
  return open_library(old_, name, Access::kReadOnly);
}

OpenResult Reorganization::take() {
  return open_library(old_, old_.name, Access::kReadExclusive);
}

Error Reorganization::measure() {
  return old_.files.info(old_.handle(), old_info_);
}

void Reorganization::let_go() { old_.file.close(); }

int Reorganization::old_free_slots() const { return int(count_entries(old_).empty); }

int Reorganization::first_member_cut_short() const {
  for (int i : member_slots(old_))
    if (!sectors_in_file(old_.directory[i], old_info_.size)) return i;
  return -1;
}

Error Reorganization::make_temporary() {
  if (Error e = old_.files.final_name(old_.name, final_)) return e;
  platform::Handle h = platform::kNoHandle;
  Error e = platform::create_unique(new_.files, final_, kTemporaryMode, h,
                                    temporary_);
  if (e != 0) return e;
  new_.file.reset(h);
  new_.name = temporary_;
  made_ = true;
  return 0;
}

bool Reorganization::taken_at_final_name() const {
  return platform::name_stands_for(old_.files, final_, old_.handle());
}

Error Reorganization::make_directory(int slots) {
  // The new directory starts from the old one's image: entry 0 keeps its
  // creation date and time, and the fields a new directory does not set
  // keep what they held.
  new_.directory = old_.directory;
  return write_empty_directory(new_, slots, true);
}

Reorganization::Copied Reorganization::copy_member(int old_index, int slot,
                                                   WorkBuffer& buffer) {
  Copied c;
  const DirectoryEntry& old_entry = old_.directory[old_index];
  int64_t end = 0;
  if (Error e = new_.files.seek(new_.handle(), 0, platform::Whence::kEnd, end)) {
    c.status = Copied::Status::kWriteFailed;
    c.error = e;
    return c;
  }
  uint64_t sector = (uint64_t(end) + SECTOR_SIZE - 1) / SECTOR_SIZE;
  if (sector > MAX_SECTOR) {
    c.status = Copied::Status::kPastLastSector;
    return c;
  }
  FileSink sink(new_.files, new_.handle());
  MemberRead r = read_member(old_, old_entry, buffer, sink, Extent::kStoredSectors);
  if (!r.ok()) {
    c.status = r.status == MemberRead::Status::kLibraryReadFailed
                   ? Copied::Status::kReadFailed
                   : Copied::Status::kWriteFailed;
    c.error = r.error;
    return c;
  }
  if (r.sectors_missing) {
    c.status = Copied::Status::kCutShort;
    return c;
  }
  DirectoryEntry& e = new_.directory[slot];
  e = old_entry;  // length, crc, dates, times and pad count
  e.status = STATUS_ACTIVE;
  char display[DISPLAY_NAME_BYTES];
  to_display_name(old_entry.name, display);
  uint8_t field[DIRECTORY_NAME_BYTES] = {};
  to_directory_name(display, field);
  std::memcpy(e.name, field, NAME_BYTES);
  e.index = uint16_t(sector);
  std::memset(e.filler, 0, FILLER_BYTES);
  return c;
}

Reorganization::Settled Reorganization::settle() {
  Settled s;
  new_.directory[0].created_date = old_.directory[0].created_date;
  new_.directory[0].created_time = old_.directory[0].created_time;
  if (Error e = write_back_directory(new_)) {
    s.status = Settled::Status::kWriteBackFailed;
    s.error = e;
    return s;
  }
  // The owner first, since giving a file away may clear its mode's set-id
  // bits; a process that may not give the owner may still give the group.
  // Where it may give neither, the new library is its own, as any file it
  // makes.
  platform::Handle h = new_.handle();
  if (new_.files.set_owner(h, old_info_.owner, old_info_.group) != 0)
    new_.files.set_owner(h, platform::kSameId, old_info_.group);
  if (Error e = new_.files.set_mode(h, old_info_.mode)) {
    s.status = Settled::Status::kModeFailed;
    s.error = e;
  } else if (Error e2 = new_.files.sync(h)) {
    s.status = Settled::Status::kSyncFailed;
    s.error = e2;
  }
  return s;
}

Reorganization::Committed Reorganization::commit() {
  Committed c;
  if (Error e = new_.files.rename(temporary_, final_)) {
    c.status = Committed::Status::kRenameFailed;
    c.error = e;
    return c;
  }
  made_ = false;
  new_.file.close();  // flushed already
  old_.file.close();
  if (Error e = new_.files.sync_folder_of(final_)) {
    c.status = Committed::Status::kFolderSyncFailed;
    c.error = e;
  }
  return c;
}

}  // namespace lbr
