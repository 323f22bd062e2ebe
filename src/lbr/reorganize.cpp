/*
 * Copies a library's members into a temporary one and swaps it in by rename. The calls run in
 * order: open, keep_mode, make_temporary, copy_member for each member, settle, commit. Both
 * libraries stay open throughout, and made_ marks a temporary file that give_up must remove if
 * commit is not reached.
 */
#include "lbr/reorganize.h"

#include <cstring>

#include "lbr/members.h"
#include "lbr/names.h"

namespace lbr {
namespace {

using platform::Error;

const char kTemporaryName[] = "qo$$$$$$.tmp";

// The directory part of a library name: up to its last "/" or "\", or the
// drive of a name "X:NAME"; empty for a name in the current directory.
std::string directory_part(const std::string& name) {
  // "lib/a.lbr" gives "lib/", "X:A.LBR" gives "X:" and "a.lbr" gives "", so the temporary name can
  // simply be appended.
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) return name.substr(0, cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return std::string();
}

// Writes into the new library, failing on any error.
class LibrarySink : public ByteSink {
 public:
  explicit LibrarySink(Library& lib) : lib_(lib) {}
  Error write(const uint8_t* data, size_t length) override {
    size_t done = 0;
    return lib_.files.write(lib_.handle(), data, length, done);
  }

 private:
  Library& lib_;
};

}  // namespace

Reorganization::~Reorganization() { give_up(); }

// Closes the temporary library before removing it. After a commit made_ is false, so nothing is
// removed.
void Reorganization::give_up() {
  new_.file.close();
  if (made_ && !temporary_.empty()) new_.files.remove(temporary_);
  made_ = false;
  old_.file.close();
}

OpenResult Reorganization::open(const std::string& name) {
  temporary_ = directory_part(name) + kTemporaryName;
  return open_library(old_, name, Access::kReadExclusive);
}

// Must succeed before settle(), which puts old_mode_ on the new file; left unset it is 0, which
// grants no permissions.
Error Reorganization::keep_mode() {
  platform::FileInfo info;
  if (Error e = old_.files.info(old_.handle(), info)) return e;
  old_mode_ = info.mode;
  return 0;
}

int Reorganization::old_free_slots() const {
  int free = 0;
  for (int i = 0; i < old_.entry_count; ++i)
    if (old_.directory[i].status == STATUS_EMPTY) ++free;
  return free;
}

bool Reorganization::temporary_is_the_library() const {
  return platform::name_stands_for(old_.files, temporary_, old_.handle());
}

bool Reorganization::temporary_exists() const {
  platform::FileInfo info;
  return new_.files.info_by_name(temporary_, info) == 0;
}

CreateResult Reorganization::make_temporary(int slots) {
  // The new directory starts from the old one's image: entry 0 keeps its
  // creation date and time, and the fields a new directory does not set
  // keep what they held.
  new_.directory = old_.directory;
  // Set first, so that a creation failing part-way is also cleaned up.
  made_ = true;
  return create_directory(new_, temporary_, slots, true, Made::kEmptyIt);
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
  // The member's index is the file's end in sectors, rounded up: an end of 3 * SECTOR_SIZE gives
  // 3. The limit is checked before any data is copied and before the value is narrowed to 16 bits.
  uint64_t sector = (uint64_t(end) + SECTOR_SIZE - 1) / SECTOR_SIZE;
  if (sector > MAX_SECTOR) {
    c.status = Copied::Status::kPastLastSector;
    return c;
  }
  LibrarySink sink(new_);
  MemberRead r = read_member(old_, old_entry, buffer, sink, Extent::kStoredSectors);
  if (!r.ok()) {
    // Only a failed read of the old library counts as a read failure; any other status is reported
    // as a failed write.
    c.status = r.status == MemberRead::Status::kLibraryReadFailed
                   ? Copied::Status::kReadFailed
                   : Copied::Status::kWriteFailed;
    c.error = r.error;
    return c;
  }
  // The slot is filled only after the data has been copied, so a failed copy leaves the entry as
  // it was.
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
  // The sync comes last so that it covers both the directory and the mode change.
  if (!write_directory(new_)) {
    s.status = Settled::Status::kWriteBackFailed;
  } else if (Error e = new_.files.set_mode(new_.handle(), old_mode_)) {
    s.status = Settled::Status::kModeFailed;
    s.error = e;
  } else if (Error e2 = new_.files.sync(new_.handle())) {
    s.status = Settled::Status::kSyncFailed;
    s.error = e2;
  }
  return s;
}

Error Reorganization::commit() {
  // On failure made_ stays true, so the temporary file is still removed and the old library keeps
  // its name. Both files are closed only after the rename, which holds their locks until the swap
  // is done.
  if (Error e = new_.files.rename(temporary_, old_.name)) return e;
  made_ = false;
  new_.file.close();  // flushed already
  old_.file.close();
  return 0;
}

}  // namespace lbr
