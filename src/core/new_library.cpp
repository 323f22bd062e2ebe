#include "core/new_library.h"

#include <cerrno>

#include "core/writeback.h"

namespace lbr {
namespace {

constexpr uint32_t kNewFileMode = 0666;  // less the umask

}  // namespace

NewLibrary::~NewLibrary() {
  lib_.file.close();
  if (made_) lib_.files.remove(temporary_);
}

NewLibrary::Made NewLibrary::make(const std::string& name, int slots) {
  // A name that stands for nothing yet is the file's own.
  if (lib_.files.final_name(name, name_) != 0) name_ = name;
  Made m;
  platform::Handle h = platform::kNoHandle;
  if (platform::Error e = platform::create_unique(lib_.files, name_, kNewFileMode,
                                                  h, temporary_)) {
    temporary_.clear();
    m.status = Made::Status::kCannotCreate;
    m.error = e;
    return m;
  }
  made_ = true;
  lib_.file.reset(h);
  lib_.name = temporary_;
  if (platform::Error e = lib_.files.lock(h, platform::LockMode::kExclusive)) {
    m.status = Made::Status::kCannotCreate;
    m.error = e;
  } else if (platform::Error e2 = write_empty_directory(lib_, slots, false)) {
    m.status = Made::Status::kWriteFailed;
    m.error = e2;
  }
  return m;
}

// The file of the name, when it holds no byte, is replaced: held under an
// exclusive lock while the name stands for it, so that a library another
// run puts there at the same moment is never the one replaced. EEXIST when
// the name stands for anything else.
platform::Error NewLibrary::rename_over_empty_file() {
  platform::FileOps& files = lib_.files;
  platform::File there(files);
  platform::Error e = platform::open_locked(
      files, name_, platform::OpenMode::kReadWriteExisting,
      platform::LockMode::kExclusive, there);
  if (e == ENOENT) return files.rename_new(temporary_, name_);  // gone meanwhile
  platform::FileInfo held;
  if (e != 0 || files.info(there.handle(), held) != 0 || held.size != 0 ||
      !platform::name_stands_for(files, name_, there.handle()))
    return EEXIST;
  return files.rename(temporary_, name_);
}

NewLibrary::Committed NewLibrary::commit(Over over) {
  using Status = Committed::Status;
  Committed c;
  if (platform::Error e = write_back_directory(lib_)) {
    c.status = Status::kWriteFailed;
    c.error = e;
    return c;
  }
  if (platform::Error e = lib_.files.sync(lib_.handle())) {
    c.status = Status::kSyncFailed;
    c.error = e;
    return c;
  }
  platform::Error e = lib_.files.rename_new(temporary_, name_);
  if (e == EEXIST && over == Over::kAnEmptyFile) e = rename_over_empty_file();
  if (e != 0) {
    c.status = Status::kRenameFailed;
    c.error = e;
    return c;
  }
  made_ = false;
  lib_.file.close();
  // The new name on stable storage too; the library is whole either way.
  if (platform::Error e2 = lib_.files.sync_folder_of(name_)) {
    c.status = Status::kFolderSyncFailed;
    c.error = e2;
  }
  return c;
}

}  // namespace lbr
