#include "platform/file_ops.h"

#include <cstring>

namespace platform {
namespace {

// How often a name is opened again when another run renamed a file over it
// while its lock was awaited.
constexpr int kReopenTries = 20;

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    ops_ = other.ops_;
    h_ = other.release();
  }
  return *this;
}

Error File::close() {
  if (h_ == kNoHandle) return 0;
  Handle h = release();
  return ops_->close(h);
}

Error read_fully(FileOps& ops, Handle h, void* buffer, size_t count,
                 size_t& got) {
  got = 0;
  while (got < count) {
    size_t n = 0;
    Error e = ops.read(h, static_cast<uint8_t*>(buffer) + got, count - got, n);
    if (e != 0) return e;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

Error open_locked(FileOps& ops, const std::string& name, OpenMode mode,
                  LockMode lock, File& out) {
  for (int attempt = 0;; ++attempt) {
    Handle h = kNoHandle;
    if (Error e = ops.open(name, mode, h)) return e;
    File file(ops, h);
    if (Error e = ops.lock(h, lock)) return e;
    FileInfo held, named;
    if (attempt >= kReopenTries || ops.info(h, held) != 0 ||
        (ops.info_by_name(name, named) == 0 && same_file(named, held))) {
      out = std::move(file);
      return 0;
    }
  }
}

Error create_emptied(FileOps& ops, const std::string& name, File& out) {
  File file(ops);
  if (Error e = open_locked(ops, name, OpenMode::kReadWriteCreate,
                            LockMode::kExclusive, file))
    return e;
  FileInfo held;
  if (Error e = ops.info(file.handle(), held)) return e;
  if (held.size > 0) {
    if (Error e = ops.truncate(file.handle(), 0)) return e;
  }
  out = std::move(file);
  return 0;
}

bool name_stands_for(FileOps& ops, const std::string& name, Handle h) {
  FileInfo held, named;
  return ops.info(h, held) == 0 && ops.info_by_name(name, named) == 0 &&
         same_file(held, named);
}

std::string reason(Error error) { return std::strerror(error); }

}  // namespace platform
