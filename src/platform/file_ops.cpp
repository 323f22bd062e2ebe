#include "platform/file_ops.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/dos_time.h"

namespace platform {
namespace {

// How often a name is opened again when another run renamed a file over it
// while its lock was awaited.
constexpr int kReopenTries = 20;
// How many names create_unique tries before it gives up: with 36^6 names
// only a folder crowded on purpose takes more than one.
constexpr int kUniqueTries = 100;
constexpr int kRandomLetters = 6;

// The folder part of a name: up to its last "/" or "\", or the drive of a
// name "X:NAME"; empty for a name in the current folder.
std::string folder_part(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) return name.substr(0, cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2);
  return std::string();
}

// Drawn afresh from the system for every name, so that processes forked
// from one another never walk through the same names. The kernel is asked
// directly: setting up a std::random_device for each name costs many
// times more (it probes the processor every time).
uint64_t random_bits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == ssize_t(sizeof bits)) return bits;
  std::random_device source;
  return (uint64_t(source()) << 32) | uint64_t(source());
}

std::string random_file_name() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t kCount = sizeof kLetters - 1;
  uint64_t bits = random_bits();
  std::string name = "qo";
  for (int i = 0; i < kRandomLetters; ++i, bits /= kCount)
    name += kLetters[bits % kCount];
  return name + ".tmp";
}

}  // namespace

Error FileOps::make_folder(const std::string&, uint32_t) { return ENOTSUP; }

Error FileOps::open_with_info(const std::string& name, OpenMode mode, Handle& out,
                              FileInfo& info) {
  if (Error e = open(name, mode, out)) return e;
  if (Error e = this->info(out, info)) {
    close(out);
    out = kNoHandle;
    return e;
  }
  return 0;
}

Error FileOps::read_at(Handle h, uint64_t offset, void* buffer, size_t count,
                       size_t& got) {
  got = 0;
  int64_t at = 0;
  if (Error e = seek(h, int64_t(offset), Whence::kStart, at)) return e;
  return read(h, buffer, count, got);
}

Error FileOps::rename_new(const std::string& from, const std::string& to) {
  FileInfo taken;
  if (info_by_name(to, taken) == 0) return EEXIST;
  return rename(from, to);
}

Error FileOps::set_local_time(Handle h, const DateRecord& date,
                              const TimeRecord& time) {
  DosStamp stamp;
  if (!dos_stamp_of(date, time, stamp)) return EINVAL;
  return set_stamp(h, stamp);
}

Error FileOps::create_unnamed(const std::string&, uint32_t, Handle& out) {
  out = kNoHandle;
  return EOPNOTSUPP;
}

Error FileOps::sync_file_system(Handle) { return EOPNOTSUPP; }

Error FileOps::link_new(Handle, const std::string&, bool) { return EOPNOTSUPP; }

Error FileOps::open_folder(Handle, const std::string&, bool, Handle& out) {
  out = kNoHandle;
  return EOPNOTSUPP;
}

std::string FileOps::name_in_folder(Handle, const std::string& name) { return name; }

Error FileOps::hold_exclusive(Handle, Handle& holder) {
  holder = kNoHandle;
  return EOPNOTSUPP;
}

Error FileOps::remove_unheld(const std::string&) { return EOPNOTSUPP; }

bool is_temporary_file_name(const std::string& file_name) {
  if (file_name.size() != 2 + kRandomLetters + 4) return false;
  if (file_name.compare(0, 2, "qo") != 0) return false;
  if (file_name.compare(2 + kRandomLetters, 4, ".tmp") != 0) return false;
  for (int i = 0; i < kRandomLetters; ++i) {
    char c = file_name[size_t(2 + i)];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}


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

Error read_fully_at(FileOps& ops, Handle h, uint64_t offset, void* buffer,
                    size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    size_t n = 0;
    Error e = ops.read_at(h, offset + got, static_cast<uint8_t*>(buffer) + got,
                          count - got, n);
    if (e != 0) return e;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

// open_locked(), also reading what the handle holds once the lock is
// taken. When that cannot be read, its reason comes back with the file
// open and locked in `out` all the same.
namespace {

Error open_locked_as(FileOps& ops, const std::string& name, OpenMode mode,
                     LockMode lock, File& out, FileInfo& held) {
  for (int attempt = 0;; ++attempt) {
    Handle h = kNoHandle;
    if (Error e = ops.open(name, mode, h)) return e;
    File file(ops, h);
    if (Error e = ops.lock(h, lock)) return e;
    FileInfo named;
    Error e = ops.info(h, held);
    if (attempt >= kReopenTries || e != 0 ||
        (ops.info_by_name(name, named) == 0 && same_file(named, held))) {
      out = std::move(file);
      return e;
    }
  }
}

}  // namespace

Error open_locked(FileOps& ops, const std::string& name, OpenMode mode,
                  LockMode lock, File& out) {
  FileInfo held;
  Error e = open_locked_as(ops, name, mode, lock, out, held);
  return out.is_open() ? 0 : e;
}

namespace {

// Tries `make` on fresh temporary names in the folder of `beside` while the
// name it tried is taken.
template <typename Make>
Error on_unique_name(const std::string& beside, std::string& made, Make make) {
  const std::string folder = folder_part(beside);
  Error e = EEXIST;
  for (int attempt = 0; attempt < kUniqueTries && e == EEXIST; ++attempt) {
    made = folder + random_file_name();
    e = make(made);
  }
  return e;
}

}  // namespace

Error create_unique(FileOps& ops, const std::string& beside, uint32_t mode,
                    Handle& out, std::string& made) {
  out = kNoHandle;
  return on_unique_name(beside, made, [&](const std::string& name) {
    return ops.create_new(name, mode, out);
  });
}

Error link_unique(FileOps& ops, Handle h, const std::string& beside,
                  std::string& made) {
  return on_unique_name(beside, made, [&](const std::string& name) {
    return ops.link_new(h, name, true);
  });
}

bool name_stands_for(FileOps& ops, const std::string& name, Handle h) {
  FileInfo held, named;
  return ops.info_by_name(name, named) == 0 && ops.info(h, held) == 0 &&
         same_file(held, named);
}

std::string reason(Error error) {
  if (error == kNothingWritten) return "nothing was written, and the system gave no reason";
  return std::strerror(error);
}


}  // namespace platform
