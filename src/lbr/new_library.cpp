/*
 * Builds a library under a temporary name and renames it when complete; made_ tells the destructor
 * whether a file is still there to remove.
 */
#include "lbr/new_library.h"

#include <cerrno>

namespace lbr {
namespace {

constexpr uint32_t kNewFileMode = 0666;  // less the umask

}  // namespace
NewLibrary::~NewLibrary() {
  lib_.file.close();
  if (made_) lib_.files.remove(temporary_);
}

CreateResult NewLibrary::make(const std::string& name, int slots) {
  name_ = name;
  platform::Handle h = platform::kNoHandle;
  platform::Error e = platform::create_unique(lib_.files, name, kNewFileMode, h, temporary_);
  platform::File held(lib_.files, h);
  CreateResult result;
  if (e != 0) {
    temporary_.clear();
    result.open = OpenResult{OpenStatus::kCannotCreate, e};
    return result;
  }
  // Set before the directory is written, so that a failure in create_directory still gets the file
  // removed.
  made_ = true;
  held.close();
  return create_directory(lib_, temporary_, slots, false, Made::kEmptyIt);
}

NewLibrary::Committed NewLibrary::commit() {
  using Status = Committed::Status;
  Committed c;
  // Each step runs only if the one before succeeded; after a failure made_ stays true and the
  // destructor cleans up.
  if (!write_directory(lib_)) {
    c.status = Status::kWriteFailed;
  } else if (platform::Error e = lib_.files.sync(lib_.handle())) {
    c.status = Status::kSyncFailed;
    c.error = e;
  } else if (platform::Error e2 = lib_.files.rename_new(temporary_, name_)) {
    c.status = Status::kRenameFailed;
    c.error = e2;
  } else {
    made_ = false;
    // The new name on stable storage too; the library is whole either way.
    lib_.files.sync_folder_of(name_);
    lib_.file.close();
  }
  return c;
}

}  // namespace lbr
