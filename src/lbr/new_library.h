// A library made anew: built under a temporary name beside the name it is
// to have, filled, put on stable storage and only then given that name,
// so that the name never holds a library made in part, and never one that
// took the place of a file another run put there meanwhile.
#pragma once

#include <string>

#include "lbr/library.h"

namespace lbr {

class NewLibrary {
 public:
  NewLibrary(platform::FileOps& ops, platform::Clock& clock) : lib_(ops, clock) {}
  // One that was not committed leaves no file behind: the temporary
  // library is closed and removed.
  ~NewLibrary();
  NewLibrary(const NewLibrary&) = delete;
  NewLibrary& operator=(const NewLibrary&) = delete;

  // Makes an empty library of this many slots (1 to 255) under a name of
  // its own beside the name (platform::create_unique: "DIR/qo??????.tmp"),
  // open for reading and writing under an exclusive lock. A failure to
  // make the file is kCannotCreate with the system's reason.
  CreateResult make(const std::string& name, int slots);
  Library& library() { return lib_; }
  // "" until make() has made one.
  const std::string& temporary_name() const { return temporary_; }

  struct Committed {
    enum class Status { kCommitted, kWriteFailed, kSyncFailed, kRenameFailed };
    Status status = Status::kCommitted;
    // The system's reason; EEXIST for kRenameFailed when something has
    // taken the name meanwhile.
    platform::Error error = 0;
    bool ok() const { return status == Status::kCommitted; }
  };
  // The directory written, the file on stable storage, then renamed to
  // the name given to make() unless something has that name by now; the
  // library is closed then. On failure nothing has that name from here.
  Committed commit();

 private:
  Library lib_;
  std::string name_;
  std::string temporary_;
  bool made_ = false;
};

}  // namespace lbr
