// The real file services, on a POSIX system.
#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/dos_time.h"
#include "platform/posix_file_ops.h"
#include "platform/dos.h"
#include "platform/signals.h"

namespace platform {
namespace {

// A modification time in local time (`t`, from localtime_r), to two
// seconds, held to the years a DOS date can carry.
DosStamp stamp_from_local(const struct tm& t) {
  DateRecord date;
  // Brought near the DOS years first: a DateRecord's year has 16 bits.
  int year = std::min(std::max(t.tm_year + 1900, kDosFirstYear - 1), kDosLastYear + 1);
  date.year = int16_t(year);
  date.month = int16_t(t.tm_mon + 1);
  date.day = int16_t(t.tm_mday);
  TimeRecord time;
  time.hour = int16_t(t.tm_hour);
  time.minute = int16_t(t.tm_min);
  time.second = int16_t(t.tm_sec > 59 ? 59 : t.tm_sec);  // a leap second
  return held_dos_stamp(date, time);
}

// The same of a moment, which localtime_r cannot place when it lies out
// of every year it takes.
DosStamp stamp_from_time(time_t when) {
  struct tm t;
  if (::localtime_r(&when, &t) == nullptr)
    return when < 0 ? kDosFirstMoment : kDosLastMoment;
  return stamp_from_local(t);
}

time_t time_from_local(const DateRecord& date, const TimeRecord& time) {
  return time_t(local_time_seconds(date, time));
}

time_t time_from_stamp(const DosStamp& s) {
  DateRecord date;
  TimeRecord time;
  unpack_dos_stamp(s, date, time);
  return time_from_local(date, time);
}

Error set_times(Handle h, time_t when) {
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(h, times) == 0 ? 0 : errno;
}

// 0 for a regular file, else the reason it cannot be used as one; `st`
// is what the look found.
int regular_or_reason(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
}

// A handle opened without blocking (so that opening a FIFO never waits)
// keeps that mode: on a regular file the common file systems never take
// it into account. One that does says EAGAIN; the mode is then cleared
// and the call made again. False when there was no such mode to clear.
bool clear_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return false;
  return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void fill(const struct stat& st, FileInfo& out) {
  out.regular = S_ISREG(st.st_mode);
  out.links = uint64_t(st.st_nlink);
  out.device = uint64_t(st.st_dev);
  out.inode = uint64_t(st.st_ino);
  out.size = uint64_t(st.st_size);
  out.mode = uint32_t(st.st_mode & 07777);
  out.owner = uint32_t(st.st_uid);
  out.group = uint32_t(st.st_gid);
  struct tm t;
  time_t when = st.st_mtime;
  // One conversion to local time for the year and the stamp.
  if (::localtime_r(&when, &t) != nullptr) {
    out.modified_year = t.tm_year + 1900;
    out.stamp = stamp_from_local(t);
  } else {
    out.modified_year = 0;
    out.stamp = when < 0 ? kDosFirstMoment : kDosLastMoment;
  }
  out.has_stamp = true;
  out.has_modified = true;
  out.modified = int64_t(when);
}

// The type in the entry tells a regular file without a look at the file
// itself; only a symbolic link, or a file system that leaves the type out,
// needs one (the link followed).
bool is_regular_entry(DIR* d, const struct dirent* e) {
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// How many symbolic links lead_to follows before it gives up, as the
// system does.
constexpr int kMostLinks = 40;

Error real_path(const std::string& path, std::string& out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return errno;
  out = real;
  std::free(real);
  return 0;
}

// Where the symbolic link leads in the end, links followed, as a path
// without links: the file, or, when the last link leads to no file, the
// file it would be, in a folder that is there.
Error lead_to(const std::string& link, std::string& out) {
  std::string at = link;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      std::string folder;
      if (Error e = real_path(folder_of(at), folder)) return e;
      out = (folder == "/" ? "" : folder) + at.substr(at.find_last_of('/'));
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) return real_path(at, out);
    char target[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n < 0) return errno;
    std::string next(target, size_t(n));
    at = next[0] == '/' ? next : folder_of(at) + "/" + next;
  }
  return ELOOP;
}

}  // namespace

// A folder open_folder() holds is named "/proc/self/fd/N" (see
// name_in_folder): a path through it is given to the *at calls as the
// folder's handle and the rest, so that the system does not walk /proc for
// every name. Any other path stays as it is, taken from the current folder.
PosixFileOps::At PosixFileOps::at(const std::string& path) {
  static const char kPrefix[] = "/proc/self/fd/";
  constexpr size_t kPrefixBytes = sizeof kPrefix - 1;
  At a;
  a.dir = AT_FDCWD;
  a.path = path;
  if (path.compare(0, kPrefixBytes, kPrefix) != 0) return a;
  size_t end = kPrefixBytes;
  int fd = 0;
  while (end < path.size() && path[end] >= '0' && path[end] <= '9' && fd < (1 << 24))
    fd = fd * 10 + (path[end++] - '0');
  if (end == kPrefixBytes || (end < path.size() && path[end] != '/')) return a;
  {
    std::lock_guard<std::mutex> hold(open_mutex_);
    if (folders_.count(fd) == 0) return a;
  }
  size_t rest = path.find_first_not_of('/', end);
  a.dir = fd;
  a.path = rest == std::string::npos ? "." : path.substr(rest);
  return a;
}

PosixFileOps::~PosixFileOps() {
  close_all();
  std::lock_guard<std::mutex> hold(open_mutex_);
  for (const auto& made : made_) forget_made_file(made.second);
}

void PosixFileOps::forget(const std::string& path) {
  std::lock_guard<std::mutex> hold(open_mutex_);
  auto it = made_.find(path);
  if (it == made_.end()) return;
  forget_made_file(it->second);
  made_.erase(it);
}

// Runs `op` on the host path of the name as typed and, when that finds
// nothing, again on the path the look-up gives if that is another one: a
// name that exists as typed costs no look-up. `used` is the path of the
// last run of `op`.
template <typename Op>
Error PosixFileOps::on_existing(const std::string& name, std::string& used,
                                Op op) {
  if (Error e = paths_.exact(name, used)) return e;
  Error e = op(used);
  if (e != ENOENT && e != ENOTDIR) return e;
  std::string found;
  if (paths_.resolve(name, found) != 0 || found == used) return e;
  used = found;
  return op(used);
}

Error PosixFileOps::open_regular(const std::string& name, OpenMode mode,
                                 Handle& out, struct stat& st) {
  out = kNoHandle;
  // Not blocking on the open: a FIFO of that name must not hang the run.
  int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC |
              O_NONBLOCK;
  if (mode == OpenMode::kReadWriteExisting) flags |= O_NOFOLLOW;
  int fd = -1;
  std::string path;
  Error e = on_existing(name, path, [&](const std::string& p) {
    At a = at(p);
    fd = ::openat(a.dir, a.path.c_str(), flags);
    return fd < 0 ? errno : 0;
  });
  if (e != 0) return e;
  if (Error why = regular_or_reason(fd, st)) {
    ::close(fd);
    return why;
  }
  // A regular file: the mode that kept the open from waiting stays (see
  // clear_non_blocking).
  out = track(fd);
  return 0;
}

Error PosixFileOps::open(const std::string& name, OpenMode mode, Handle& out) {
  struct stat st;
  return open_regular(name, mode, out, st);
}

Error PosixFileOps::open_with_info(const std::string& name, OpenMode mode,
                                   Handle& out, FileInfo& info) {
  struct stat st;
  if (Error e = open_regular(name, mode, out, st)) return e;
  fill(st, info);
  return 0;
}

Error PosixFileOps::create_new(const std::string& name, uint32_t mode,
                               Handle& out) {
  out = kNoHandle;
  std::string path;
  if (Error e = paths_.resolve(name, path)) return e;
  SignalsHeld held;  // made and noted in one step
  At a = at(path);
  int fd = ::openat(a.dir, a.path.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode_t(mode));
  if (fd < 0) return errno;
  note_made(path);
  paths_.added(path);
  out = track(fd);
  return 0;
}

void PosixFileOps::note_made(const std::string& path) {
  int ticket = note_made_file(path);
  if (ticket >= 0) {
    std::lock_guard<std::mutex> hold(open_mutex_);
    made_[path] = ticket;
  }
}

Error PosixFileOps::create_unnamed(const std::string& beside, uint32_t mode,
                                   Handle& out) {
  out = kNoHandle;
  std::string path;
  if (Error e = paths_.resolve(beside.empty() ? "." : beside, path)) return e;
  At a = at(beside.empty() ? path : folder_of(path));
  int fd = ::openat(a.dir, a.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return errno;
  out = track(fd);
  return 0;
}

Error PosixFileOps::link_new(Handle h, const std::string& name, bool temporary) {
  std::string path;
  if (Error e = paths_.resolve(name, path)) return e;
  // A temporary name is made and noted in one step; a final one is not
  // noted, and needs no signals held.
  std::optional<SignalsHeld> held;
  if (temporary) held.emplace();
  At a = at(path);
  // The empty path of the handle itself names the file in one step, to a
  // process the system lets do so (ENOENT for others); the file's entry
  // under /proc names it to any process, a walk through /proc further.
  // Once the first is refused where the second works, only the second is
  // tried.
  static std::atomic<bool> empty_path_refused{false};
  bool linked = false;
  if (!empty_path_refused.load(std::memory_order_relaxed)) {
    if (::linkat(h, "", a.dir, a.path.c_str(), AT_EMPTY_PATH) == 0)
      linked = true;
    else if (errno != ENOENT)
      return errno;
  }
  if (!linked) {
    const std::string self = "/proc/self/fd/" + std::to_string(h);
    if (::linkat(AT_FDCWD, self.c_str(), a.dir, a.path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return errno;
    empty_path_refused.store(true, std::memory_order_relaxed);
  }
  if (temporary) note_made(path);
  paths_.added(path);
  return 0;
}

Error PosixFileOps::read(Handle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = ::read(h, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno) && clear_non_blocking(h)) continue;
    if (n < 0) return errno;
    got = size_t(n);
    return 0;
  }
}

Error PosixFileOps::read_at(Handle h, uint64_t offset, void* buffer, size_t count,
                            size_t& got) {
  got = 0;
  if (offset > uint64_t(INT64_MAX)) return EINVAL;
  for (;;) {
    ssize_t n = ::pread(h, buffer, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno) && clear_non_blocking(h)) continue;
    if (n < 0) return errno;
    got = size_t(n);
    return 0;
  }
}

Error PosixFileOps::write(Handle h, const void* buffer, size_t count,
                          size_t& done) {
  done = 0;
  while (done < count) {
    ssize_t n = ::write(h, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_block(errno) && clear_non_blocking(h)) continue;
    if (n < 0) return errno;
    if (n == 0) return kNothingWritten;
    done += size_t(n);
  }
  return 0;
}

Error PosixFileOps::seek(Handle h, int64_t offset, Whence whence,
                         int64_t& position) {
  int w = whence == Whence::kStart ? SEEK_SET
          : whence == Whence::kEnd ? SEEK_END
                                   : SEEK_CUR;
  off_t r = ::lseek(h, off_t(offset), w);
  if (r < 0) return errno;
  position = int64_t(r);
  return 0;
}

Error PosixFileOps::truncate(Handle h, uint64_t size) {
  while (::ftruncate(h, off_t(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Error PosixFileOps::close(Handle h) {
  {
    std::lock_guard<std::mutex> hold(open_mutex_);
    open_.erase(h);
    folders_.erase(h);
  }
  return ::close(h) == 0 ? 0 : errno;
}

Error PosixFileOps::sync(Handle h) {
  return ::fsync(h) == 0 ? 0 : errno;
}

Error PosixFileOps::sync_file_system(Handle h) {
  return ::syncfs(h) == 0 ? 0 : errno;
}

Error PosixFileOps::sync_folder_of(const std::string& name) {
  int fd = -1;
  bool held_open = false;  // a folder open_folder() holds: flushed as it is
  std::string path;
  Error e = on_existing(name, path, [&](const std::string& p) {
    At a = at(folder_of(p));
    if (a.dir != AT_FDCWD && a.path == ".") {
      fd = a.dir;
      held_open = true;
      return 0;
    }
    fd = ::openat(a.dir, a.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
  });
  if (e != 0) return e;
  e = ::fsync(fd) == 0 ? 0 : errno;
  if (!held_open) ::close(fd);
  return e;
}

Error PosixFileOps::remove(const std::string& name) {
  std::string path;
  SignalsHeld held;
  Error e = on_existing(name, path, [&](const std::string& p) {
    At a = at(p);
    return ::unlinkat(a.dir, a.path.c_str(), 0) == 0 ? 0 : errno;
  });
  if (e != 0) return e;
  forget(path);
  paths_.removed(path);
  return 0;
}

Error PosixFileOps::rename(const std::string& from, const std::string& to) {
  std::string a, b;
  if (Error e = paths_.resolve(to, b)) return e;
  SignalsHeld held;
  At to_at = at(b);
  Error e = on_existing(from, a, [&](const std::string& p) {
    At from_at = at(p);
    return ::renameat(from_at.dir, from_at.path.c_str(), to_at.dir, to_at.path.c_str()) == 0
               ? 0
               : errno;
  });
  if (e != 0) return e;
  forget(a);  // handed on under its new name
  paths_.removed(a);
  paths_.added(b);
  return 0;
}

Error PosixFileOps::final_name(const std::string& name, std::string& out) {
  std::string path;
  struct stat st;
  Error e = on_existing(name, path, [&](const std::string& p) {
    At a = at(p);
    return ::fstatat(a.dir, a.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  });
  if (e != 0) return e;
  out = name;
  if (!S_ISLNK(st.st_mode)) return 0;
  std::string target;
  if (Error e2 = lead_to(path, target)) return e2;
  // A host path is a DOS-style name as it stands, but for a "\", which
  // that rule takes for a folder separator.
  if (paths_.rule() == NameRule::kDos && target.find('\\') != std::string::npos)
    return EINVAL;
  out = target;
  return 0;
}

Error PosixFileOps::rename_new(const std::string& from, const std::string& to) {
  std::string a, b;
  if (Error e = paths_.resolve(to, b)) return e;
  bool in_one_step = true;
  {
    SignalsHeld held;
    At to_at = at(b);
    Error e = on_existing(from, a, [&](const std::string& p) {
      At from_at = at(p);
      if (::renameat2(from_at.dir, from_at.path.c_str(), to_at.dir, to_at.path.c_str(),
                      RENAME_NOREPLACE) == 0)
        return 0;
      in_one_step = errno != EINVAL && errno != ENOSYS;
      return errno;
    });
    if (e == 0) {
      forget(a);  // handed on under its new name
      paths_.removed(a);
      paths_.added(b);
      return 0;
    }
    if (in_one_step) return e;
  }
  // A file system that cannot do it in one step: look, then rename.
  return FileOps::rename_new(from, to);
}

Error PosixFileOps::info(Handle h, FileInfo& out) {
  struct stat st;
  if (::fstat(h, &st) != 0) return errno;
  fill(st, out);
  return 0;
}

Error PosixFileOps::info_by_name(const std::string& name, FileInfo& out) {
  struct stat st;
  std::string path;
  Error e = on_existing(name, path, [&](const std::string& p) {
    At a = at(p);
    return ::fstatat(a.dir, a.path.c_str(), &st, 0) == 0 ? 0 : errno;
  });
  if (e == 0) fill(st, out);
  return e;
}

Error PosixFileOps::set_mode(Handle h, uint32_t mode) {
  return ::fchmod(h, mode_t(mode)) == 0 ? 0 : errno;
}

Error PosixFileOps::set_owner(Handle h, uint32_t owner, uint32_t group) {
  return ::fchown(h, uid_t(owner), gid_t(group)) == 0 ? 0 : errno;
}

Error PosixFileOps::lock(Handle h, LockMode mode) {
  int op = mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH;
  while (::flock(h, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Error PosixFileOps::get_stamp(Handle h, DosStamp& stamp) {
  struct stat st;
  if (::fstat(h, &st) != 0) return errno;
  stamp = stamp_from_time(st.st_mtime);
  return 0;
}

Error PosixFileOps::set_stamp(Handle h, const DosStamp& stamp) {
  return set_times(h, time_from_stamp(stamp));
}

Error PosixFileOps::set_local_time(Handle h, const DateRecord& date,
                                   const TimeRecord& time) {
  return set_times(h, time_from_local(date, time));
}

Error PosixFileOps::make_folder(const std::string& name, uint32_t mode) {
  std::string path;
  if (Error e = paths_.resolve(name, path)) return e;
  At a = at(path);
  if (::mkdirat(a.dir, a.path.c_str(), mode_t(mode)) != 0) return errno;
  paths_.added(path);
  return 0;
}

Error PosixFileOps::list_directory(const std::string& name,
                                   std::vector<DirectoryItem>& out) {
  DIR* d = nullptr;
  std::string path;
  Error e = on_existing(name.empty() ? "." : name, path,
                        [&](const std::string& p) {
                          d = ::opendir(p.c_str());
                          return d == nullptr ? errno : 0;
                        });
  if (e != 0) return e;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0)
      continue;
    DirectoryItem item{entry->d_name, is_regular_entry(d, entry)};
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    item.folder = type == DT_DIR;
    item.link = type == DT_LNK;
    out.push_back(item);
    names.push_back(entry->d_name);
  }
  ::closedir(d);
  paths_.listed(path, names);
  return 0;
}

Error PosixFileOps::open_folder(Handle parent, const std::string& name, bool make,
                                Handle& out) {
  out = kNoHandle;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  std::string path;
  int fd = -1;
  if (parent == kNoHandle) {
    if (Error e = paths_.resolve(name.empty() ? "." : name, path)) return e;
    At a = at(path);
    fd = ::openat(a.dir, a.path.c_str(), flags);
    if (fd < 0) return errno;
  } else {
    // One name, never a path: what a "/" in it would reach is not below.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return EINVAL;
    fd = ::openat(parent, name.c_str(), flags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && make) {
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
      fd = ::openat(parent, name.c_str(), flags | O_NOFOLLOW);
    }
    if (fd < 0) {
      // A symbolic link is refused by O_NOFOLLOW as "not a folder" or as
      // ELOOP, as the system has it: told apart here.
      Error e = errno;
      struct stat st;
      if ((e == ENOTDIR || e == ELOOP) &&
          ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return e;
    }
    std::lock_guard<std::mutex> hold(open_mutex_);
    auto it = folders_.find(parent);
    path = (it == folders_.end() ? std::string(".") : it->second) + "/" + name;
  }
  out = track(fd);
  std::lock_guard<std::mutex> hold(open_mutex_);
  folders_[out] = path;
  return 0;
}

std::string PosixFileOps::name_in_folder(Handle folder, const std::string& name) {
  // The folder's entry under /proc leads to the folder itself, whatever
  // its path stands for meanwhile.
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  std::string base;
  if (proc) {
    base = "/proc/self/fd/" + std::to_string(folder);
  } else {
    std::lock_guard<std::mutex> hold(open_mutex_);
    auto it = folders_.find(folder);
    base = it == folders_.end() ? "." : it->second;
  }
  return name.empty() ? base : base + "/" + name;
}

Error PosixFileOps::hold_exclusive(Handle h, Handle& holder) {
  holder = kNoHandle;
  int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The same open file as `h`: its lock is the one `h` holds, kept while
  // either is open.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    Error e = errno;
    ::close(fd);
    return e;
  }
  holder = track(fd);
  return 0;
}

Error PosixFileOps::remove_unheld(const std::string& name) {
  std::string path;
  if (Error e = paths_.resolve(name, path)) return e;
  At a = at(path);
  int fd = ::openat(a.dir, a.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  Error e = 0;
  struct stat st, named;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = ENXIO;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    e = errno == EWOULDBLOCK ? EBUSY : errno;
  } else if (st.st_size == 0 && ::time(nullptr) - st.st_ctime < 60) {
    e = EBUSY;  // made this minute, perhaps not marked yet
  } else if (::fstatat(a.dir, a.path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
             named.st_dev != st.st_dev ||
             named.st_ino != st.st_ino) {
    e = EBUSY;  // the name stands for another file now
  } else {
    SignalsHeld held;
    e = ::unlinkat(a.dir, a.path.c_str(), 0) == 0 ? 0 : errno;
    if (e == 0) paths_.removed(path);
  }
  ::close(fd);
  return e;
}

void PosixFileOps::close_all() {
  std::lock_guard<std::mutex> hold(open_mutex_);
  for (Handle h : open_) ::close(h);
  open_.clear();
  folders_.clear();
  paths_.forget();
}

}  // namespace platform

