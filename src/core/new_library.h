// A library made anew: built under a temporary name beside the name it is
// to have, filled, put on stable storage and only then given that name,
// so that the name never holds a library made in part, and never one that
// took the place of a file another run put there meanwhile.
#pragma once

#include <string>

#include "core/library.h"
#include "platform/replacement.h"

namespace core {

class NewLibrary {
 public:
  NewLibrary(platform::FileOps& ops, platform::Clock& clock)
      : lib_(ops, clock), new_(ops) {}
  // One that was not committed leaves no file behind: the temporary
  // library is closed and removed.
  ~NewLibrary() = default;
  NewLibrary(const NewLibrary&) = delete;
  NewLibrary& operator=(const NewLibrary&) = delete;

  struct Made {
    enum class Status { kMade, kCannotCreate, kWriteFailed };
    Status status = Status::kMade;
    // The reason it could not be made or written.
    platform::Error error = 0;
    bool ok() const { return status == Status::kMade; }
  };
  // Makes an empty library of this many slots (1 to 255), stamped with the
  // clock, under a name of its own (platform::Replacement, named: "qo??????.tmp")
  // in the folder of the name's file (where a symbolic link of that name
  // leads), open for reading and writing under an exclusive lock.
  Made make(const std::string& name, int slots);
  Library& library() { return lib_; }
  // "" until make() has made one.
  const std::string& temporary_name() const { return temporary_; }

  // What commit() may put the library in place of: nothing, or also a
  // file of no bytes, which holds no library and nothing to lose.
  enum class Over { kNothing, kAnEmptyFile };

  struct Committed {
    enum class Status {
      kCommitted, kWriteFailed, kSyncFailed, kRenameFailed, kFolderSyncFailed
    };
    Status status = Status::kCommitted;
    // The reason of each failure; EEXIST for kRenameFailed when something
    // has taken the name meanwhile.
    platform::Error error = 0;
    bool ok() const { return status == Status::kCommitted; }
    // The library has the name: after kFolderSyncFailed too, though the
    // folder's list of names may not be on stable storage yet.
    bool in_place() const { return ok() || status == Status::kFolderSyncFailed; }
  };
  // The directory written, the file on stable storage and closed, then
  // renamed to the name given to make() unless something has that name by
  // now (with Over::kAnEmptyFile, something other than an empty file, which
  // is replaced while it is held under an exclusive lock), and the folder
  // flushed. Unless it is in place nothing has that name from here.
  Committed commit(Over over = Over::kNothing);

 private:
  Library lib_;
  platform::Replacement new_;  // over lib_.file, so it goes first
  std::string temporary_;
};

}  // namespace core
