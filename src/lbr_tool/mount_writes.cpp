// The steps of one change are the core's, composed here as lbr add, lbr
// delete and lbr rename compose them: the members appended, the directory
// written back, the file cut back to its old length when that fails.
// (lbr add keeps its own composition in add.cpp, with its messages; the
// two are to become one silent call of the members layer.)
#include "lbr_tool/mount_writes.h"

#include <cerrno>
#include <cstring>

#include "core/dates.h"
#include "core/library.h"
#include "core/members.h"
#include "core/names.h"
#include "core/recovery.h"
#include "core/work_buffer.h"
#include "core/writeback.h"
#include "platform/dos.h"
#include "platform/posix_file_ops.h"

namespace lbr_tool {
namespace {

// All that one change of a library needs, made afresh for each call. The order of the fields
// matters: lib is built on files and clock, so they are declared before it and outlive it, fields
// being destroyed in reverse order.
struct Opened {
  platform::PosixFileOps files{"", platform::NameRule::kExact};
  platform::SystemClock clock;
  core::Library lib{files, clock};
};

// Gives 0 with the library open for reading and writing, or an errno with `why` filled in. A file
// that is no library may come without an error number, and then EIO stands in for it. A directory
// CRC mismatch is refused here, before a caller has altered anything.
int open_for_change(Opened& o, const std::string& library, std::string& why) {
  core::OpenResult r = core::open_library(o.lib, library, core::Access::kReadWrite);
  if (!r.opened()) {
    why = "cannot be changed: " + (r.error != 0 ? platform::reason(r.error) : std::string("not a library"));
    return r.error != 0 ? r.error : EIO;
  }
  if (o.lib.directory_crc_mismatch) {
    why = "not changed while its directory is damaged";
    return EIO;
  }
  return 0;
}

// The slot that holds the entry now, or -1.
int slot_of(const core::Library& lib, const core::DirectoryEntry& entry) {
  // The whole entry is compared, not just the name: a member replaced or altered since the mount
  // read it no longer matches, and the caller gives up instead of touching a different one.
  for (int slot : core::member_slots(lib))
    if (std::memcmp(&lib.directory[slot], &entry, sizeof entry) == 0) return slot;
  return -1;
}

int appended_errno(const core::Appended& a, std::string& why) {
  using Status = core::Appended::Status;
  switch (a.status) {
    case Status::kStored: return 0;
    case Status::kNoRoom: why = "no free slot left (lbr pack frees deleted ones)"; return ENOSPC;
    case Status::kLibraryFull: why = "too long: a member cannot start past sector 65535"; return EFBIG;
    // The limit is 65535 sectors of 128 bytes, 8388480 bytes.
    case Status::kTooLong: why = "too long for a member (8388480 bytes at most)"; return EFBIG;
    case Status::kSourceFailed: why = "cannot read the bytes written"; return EIO;
    case Status::kLibraryWriteFailed: why = "cannot write: " + platform::reason(a.error); return a.error;
  }
  return EIO;
}

// For remove and rename, which alter nothing but the directory: no member bytes were appended, so
// a failure needs no cutting back as in add. `what` ends the message, as in "nothing deleted".
int written_back(core::Library& lib, std::string& why, const char* what) {
  if (platform::Error e = core::write_back_and_close(lib)) {
    why = "cannot write its directory back: " + platform::reason(e) + "; nothing " + what;
    return e;
  }
  return 0;
}

}  // namespace

int MountWrites::add(const std::string& library, const std::string& name,
                     const std::vector<uint8_t>& bytes, std::string& why) {
  Opened o;
  if (int e = open_for_change(o, library, why)) return e;
  core::NameField field{};
  core::to_directory_name(name.c_str(), field.data());
  char display[core::kDisplayNameBytes];
  core::to_display_name(field.data(), display);
  // The name is looked up as the directory field will hold it, converted there and back, so a
  // match does not hang on how the caller spelled it. The slot found goes to append_member as the
  // one to replace.
  int replaces = core::find_entry(o.lib, display);
  core::DateRecord date;
  core::TimeRecord time;
  o.clock.now(date, time);
  core::MemberDates dates;
  dates.created_date = core::day_number_from_date(date);
  dates.created_time = core::time_word_from_time(time);
  // Taken before anything is appended: both failure paths below cut the file back to this length.
  // A library of 12800 bytes that had grown to 14080 when the append failed is cut to 12800 again.
  uint64_t before = 0;
  if (platform::Error e = core::library_length(o.lib, before)) {
    why = "cannot read: " + platform::reason(e);
    return e;
  }
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferLarge);
  bytes::MemorySource source(bytes.data(), bytes.size());
  core::Appended a = core::append_member(o.lib, buffer, source, field.data(), bytes.size(), dates,
                                         replaces);
  if (int e = appended_errno(a, why)) {
    core::cut_back(o.lib, before);
    return e;
  }
  // Writing back and closing are two steps here, unlike in written_back, because cut_back needs
  // the library still open when the directory cannot be written.
  if (platform::Error e = core::write_back_directory(o.lib)) {
    why = "cannot write its directory back: " + platform::reason(e) + "; nothing added";
    core::cut_back(o.lib, before);
    return e;
  }
  if (platform::Error e = o.lib.file.close()) {
    why = "cannot close: " + platform::reason(e);
    return e;
  }
  return 0;
}

int MountWrites::remove(const std::string& library, const core::DirectoryEntry& entry,
                        std::string& why) {
  Opened o;
  if (int e = open_for_change(o, library, why)) return e;
  int slot = slot_of(o.lib, entry);
  if (slot < 0) {
    why = "changed meanwhile; nothing deleted";
    return ENOENT;
  }
  o.lib.directory[slot].status = core::kStatusDeleted;
  return written_back(o.lib, why, "deleted");
}

int MountWrites::rename(const std::string& library, const core::DirectoryEntry& entry,
                        const std::string& new_name, std::string& why) {
  Opened o;
  if (int e = open_for_change(o, library, why)) return e;
  int slot = slot_of(o.lib, entry);
  if (slot < 0) {
    why = "changed meanwhile; nothing renamed";
    return ENOENT;
  }
  uint8_t field[core::kDirectoryNameBytes];
  core::to_directory_name(new_name.c_str(), field);
  core::Renamed r = core::rename_entry(o.lib, slot, field);
  // The first try tells in r.other which slot holds the new name. Renaming slot 3 to a name slot 5
  // holds gives other = 5; slot 5 is marked deleted and the second try can succeed. The test
  // against slot keeps the member from deleting itself. Both alterations are made in memory and
  // reach the file in one write back.
  if (!r.ok() && r.other >= 0 && r.other != slot) {
    o.lib.directory[r.other].status = core::kStatusDeleted;
    r = core::rename_entry(o.lib, slot, field);
  }
  if (!r.ok()) {
    why = "cannot be renamed";
    return EEXIST;
  }
  return written_back(o.lib, why, "renamed");
}

}  // namespace lbr_tool
