/*
 * Builds a library in a temporary file and gives it its final name in two calls: make(), then
 * commit(), with the caller filling the library between them. The replacement object opens the
 * file into the library's own handle, so both work on one open file. A failure at a step before
 * the rename returns early and leaves the temporary file to the destructor.
 */
#include "core/new_library.h"

#include <cerrno>

#include "core/writeback.h"

namespace core {
namespace {

constexpr uint32_t kNewFileMode = 0666;  // less the umask

}  // namespace

NewLibrary::Made NewLibrary::make(const std::string& name, int slots) {
  // A name that stands for nothing yet is the file's own.
  std::string final_name;
  if (lib_.files.final_name(name, final_name) != 0) final_name = name;
  Made m;
  if (platform::Error e = new_.make(final_name, kNewFileMode,
                                    platform::Replacement::Naming::kNamed, lib_.file)) {
    m.status = Made::Status::kCannotCreate;
    m.error = e;
    return m;
  }
  // Set only once the file exists, so a failed creation leaves the temporary name empty.
  temporary_ = new_.temporary_name();
  lib_.name = temporary_;
  if (platform::Error e = lib_.files.lock(lib_.handle(), platform::LockMode::kExclusive)) {
    m.status = Made::Status::kCannotCreate;
    m.error = e;
  } else if (platform::Error e2 = write_empty_directory(lib_, slots, false)) {
    m.status = Made::Status::kWriteFailed;
    m.error = e2;
  }
  return m;
}

NewLibrary::Committed NewLibrary::commit(Over over) {
  using Status = Committed::Status;
  using Done = platform::Replacement::Committed::Status;
  Committed c;
  // The directory must be written first: the replacement's commit flushes and closes the file.
  if (platform::Error e = write_back_directory(lib_)) {
    c.status = Status::kWriteFailed;
    c.error = e;
    return c;
  }
  platform::Replacement::Committed r = new_.commit(
      over == Over::kAnEmptyFile ? platform::Over::kAnEmptyFile : platform::Over::kNothing,
      platform::Durability::kDurable);
  c.error = r.error;
  switch (r.status) {
    case Done::kCommitted: break;
    case Done::kSyncFailed:
    case Done::kCloseFailed: c.status = Status::kSyncFailed; break;
    case Done::kNameFailed: c.status = Status::kRenameFailed; break;
    case Done::kFolderSyncFailed: c.status = Status::kFolderSyncFailed; break;
  }
  return c;
}

}  // namespace core
