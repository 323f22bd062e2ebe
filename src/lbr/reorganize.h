// Reorganize: the active members packed into a fresh library with a
// directory of a new size, which then takes the old library's place in one
// rename.
//
// The new library is built under a temporary name in the old library's own
// directory, flushed to stable storage and renamed over the old one, so at
// every instant the library's name holds either the whole old library or
// the whole new one. The old library is only read; it is held under an
// exclusive lock from the moment its directory is taken until the rename
// is done, so that no add or delete can change it behind the copy.
#pragma once

#include <string>

#include "lbr/library.h"
#include "lbr/work_buffer.h"

namespace lbr {

class Reorganization {
 public:
  Reorganization(platform::FileOps& ops, platform::Clock& clock)
      : old_(ops, clock), new_(ops, clock) {}
  // One that was not committed leaves the old library as it was: the
  // temporary library is closed and removed.
  ~Reorganization();
  Reorganization(const Reorganization&) = delete;
  Reorganization& operator=(const Reorganization&) = delete;

  // Opens the old library, read-only under an exclusive lock, then takes
  // note of its permission bits: keep_mode()'s error when they cannot be
  // read.
  OpenResult open(const std::string& name);
  platform::Error keep_mode();
  const Library& old_library() const { return old_; }
  const Library& new_library() const { return new_; }
  int old_free_slots() const;

  // The temporary library's name: "qo$$$$$$.tmp" beside the old library.
  const std::string& temporary_name() const { return temporary_; }
  // True when that name stands for the old library itself (a library so
  // named in a folder whose name holds ".LBR"): making it would empty the
  // library being copied.
  bool temporary_is_the_library() const;
  // Makes the temporary library with this many slots (1 to 255).
  CreateResult make_temporary(int slots);
  // True when a file of the temporary name is there now.
  bool temporary_exists() const;

  struct Copied {
    enum class Status { kCopied, kReadFailed, kWriteFailed, kPastLastSector };
    Status status = Status::kCopied;
    platform::Error error = 0;
    bool ok() const { return status == Status::kCopied; }
  };
  // Appends the old entry's stored sectors to the new library as its entry
  // `slot`, with the old entry's fields and its name in directory form.
  Copied copy_member(int old_index, int slot, WorkBuffer& buffer);

  struct Settled {
    enum class Status { kSettled, kWriteBackFailed, kModeFailed, kSyncFailed };
    Status status = Status::kSettled;
    platform::Error error = 0;
    bool ok() const { return status == Status::kSettled; }
  };
  // The new library's directory written, with the old one's permission
  // bits, on stable storage. It stays open, and so locked, until it has
  // taken the old one's place: another reorganize in the same directory
  // cannot empty it before the rename.
  Settled settle();

  // Renames the new library over the old one and closes both.
  platform::Error commit();

 private:
  void give_up();

  Library old_;
  Library new_;
  uint32_t old_mode_ = 0;
  std::string temporary_;  // "" when there is no temporary file to remove
  bool made_ = false;
};

}  // namespace lbr
