// Reorganize: the active members packed into a fresh library with a
// directory of a new size, which then takes the old library's place in one
// rename.
//
// The new library is built under a temporary name of its own, made
// exclusively in the folder of the old library's file (where a library
// named by a symbolic link lives), flushed to stable storage and renamed
// over the old one, so at every instant the library's name holds either
// the whole old library or the whole new one. The old library is only
// read: first under a shared lock, to tell its size before the user is
// asked, which is let go again, so that nothing is locked while the
// answer is awaited; then, from after the answer until the rename, under
// an exclusive lock, read anew, so that no add or delete can change it
// behind the copy and none made meanwhile is lost.
#pragma once

#include <string>

#include "core/library.h"
#include "core/work_buffer.h"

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

  // Opens the old library for reading under a shared lock (look), or under
  // an exclusive one (take), then measures it: measure()'s error when its
  // size and permissions cannot be read.
  OpenResult look(const std::string& name);
  OpenResult take();
  platform::Error measure();
  // Closes the old library, and with it its lock.
  void let_go();
  const Library& old_library() const { return old_; }
  const Library& new_library() const { return new_; }
  int old_free_slots() const;
  // The first active entry, from 1, whose stored sectors do not all lie in
  // the old library's file as measured; -1 when every one does.
  int first_member_cut_short() const;

  // The temporary library's name once make_temporary has tried to make it.
  const std::string& temporary_name() const { return temporary_; }
  // Makes the temporary library's file, empty and readable by its owner
  // only, in the folder of the old library's file.
  platform::Error make_temporary();
  // True when the name the new library will be renamed to stands for the
  // old library as taken: false when a symbolic link that named it was
  // pointed elsewhere meanwhile.
  bool taken_at_final_name() const;
  // Writes the temporary library's empty directory of this many slots (1
  // to 255), from the image of the old directory as taken last; 0 or the
  // reason it could not be written.
  platform::Error make_directory(int slots);

  struct Copied {
    enum class Status {
      kCopied, kReadFailed, kWriteFailed, kPastLastSector, kCutShort
    };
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
  // The new library's directory written, with the old one's owner and
  // group where the system lets this process give them, and its
  // permission bits, on stable storage.
  Settled settle();

  struct Committed {
    enum class Status { kCommitted, kRenameFailed, kFolderSyncFailed };
    Status status = Status::kCommitted;
    platform::Error error = 0;
  };
  // Renames the new library over the old one, closes both, and flushes
  // the folder that holds the library. After kFolderSyncFailed the new
  // library has taken the old one's place.
  Committed commit();

 private:
  void give_up();

  Library old_;
  Library new_;
  platform::FileInfo old_info_;
  std::string final_;      // the old library's file, its links followed
  std::string temporary_;
  bool made_ = false;      // the temporary file is there to be removed
};

}  // namespace lbr
