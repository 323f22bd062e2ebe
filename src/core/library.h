// The open library: its state, opening and validating it, and the walk over
// its members (a new directory and a changed one written back are in
// writeback.h). Nothing here prints or asks: each call returns what
// happened, and the caller tells the user.
#pragma once

#include <cstdint>
#include <string>

#include "core/layout.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace core {

// One library as a run works on it. The file is closed when the object
// goes, and with it its lock.
struct Library {
  Library(platform::FileOps& ops, platform::Clock& clock_)
      : files(ops), clock(clock_), file(ops) {}

  platform::FileOps& files;
  platform::Clock& clock;

  std::string name;  // as the caller named it
  platform::File file;
  Directory directory = {};
  int16_t entry_count = 0;
  bool directory_crc_present = false;
  // The stored directory CRC did not match when it was opened.
  bool directory_crc_mismatch = false;
  // The directory as open_library read it, put back by write_back_directory
  // when writing a changed one fails part-way; 0 bytes for a file made
  // anew.
  Directory directory_as_opened = {};
  uint32_t bytes_as_opened = 0;

  platform::Handle handle() const { return file.handle(); }
};

// kReadExclusive: only read, but under an exclusive lock, for a command
// that must keep every writer out while it works from the library.
enum class Access { kReadOnly, kReadWrite, kReadExclusive };

enum class OpenStatus {
  kOpened,             // directory_crc_mismatch tells whether its CRC held
  kMissing,            // no such file, or an empty one
  kCannotOpen,         // there, but the system refuses it: `error` says why
  kDirectoryTooLong,   // entry 0 claims more than 64 directory sectors
  kNotALibrary,        // shorter than one entry, or entry 0 is no directory
  kDirectoryCutShort,  // the directory could not be read whole
};

struct OpenResult {
  OpenStatus status = OpenStatus::kMissing;
  platform::Error error = 0;
  bool opened() const { return status == OpenStatus::kOpened; }
  // Present but unusable: every status but opened and missing.
  bool refused() const { return !opened() && status != OpenStatus::kMissing; }
};

// Opens the named library and reads and checks its directory. A reader
// holds a shared lock on the file, a writer an exclusive one, until it is
// closed; a library that does not open is closed again at once.
OpenResult open_library(Library& lib, const std::string& name, Access access);

// The CRC-16 of the first `entries` entries with entry 0's crc taken as 0.
uint16_t directory_crc(Directory& directory, int entries);

// The slots of the library's members, in directory order: the active
// entries after entry 0, which is the directory's own.
//   for (int slot : member_slots(lib)) ... lib.directory[slot] ...
class MemberSlots {
 public:
  class Iterator {
   public:
    Iterator(const Library& lib, int slot) : lib_(&lib), slot_(slot) { settle(); }
    int operator*() const { return slot_; }
    Iterator& operator++() {
      ++slot_;
      settle();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return slot_ != other.slot_; }

   private:
    // On to the next active entry, or the end.
    void settle() {
      while (slot_ < lib_->entry_count && lib_->directory[slot_].status != kStatusActive)
        ++slot_;
    }
    const Library* lib_;
    int slot_;
  };
  explicit MemberSlots(const Library& lib) : lib_(lib) {}
  Iterator begin() const { return Iterator(lib_, 1); }
  Iterator end() const { return Iterator(lib_, lib_.entry_count < 1 ? 1 : lib_.entry_count); }

 private:
  const Library& lib_;
};
inline MemberSlots member_slots(const Library& lib) { return MemberSlots(lib); }

// The counts a listing ends with.
struct EntryCounts {
  uint32_t bytes = 0;    // member sizes, the directory's own included
  unsigned members = 0;  // active entries, the directory's own left out
  unsigned deleted = 0;
  unsigned empty = 0;
};
EntryCounts count_entries(const Library& lib);

}  // namespace core
