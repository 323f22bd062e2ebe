// The real file services, on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/file_ops.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;
// How often create makes the name anew when it was renamed away while the
// lock was awaited.
constexpr int kCreateTries = 20;

// A modification time in local time, to two seconds, held to the years a
// DOS date can carry: earlier reads as the first moment of 1980, later as
// the last of 2107.
DosStamp stamp_from_time(time_t when) {
  const DosStamp first{uint16_t((1 << 5) | 1), 0};
  const DosStamp last{uint16_t((127 << 9) | (12 << 5) | 31),
                      uint16_t((23 << 11) | (59 << 5) | 29)};
  struct tm t;
  if (::localtime_r(&when, &t) == nullptr) return when < 0 ? first : last;
  int year = t.tm_year + 1900;
  if (year < kFirstDosYear) return first;
  if (year > kLastDosYear) return last;
  int second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second
  DosStamp s;
  s.date = uint16_t(((year - kFirstDosYear) << 9) | ((t.tm_mon + 1) << 5) |
                    t.tm_mday);
  s.time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (second / 2));
  return s;
}

time_t time_from_stamp(const DosStamp& s) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = (s.date >> 9) + kFirstDosYear - 1900;
  t.tm_mon = ((s.date >> 5) & 0x0F) - 1;
  t.tm_mday = s.date & 0x1F;
  t.tm_hour = s.time >> 11;
  t.tm_min = (s.time >> 5) & 0x3F;
  t.tm_sec = (s.time & 0x1F) * 2;
  t.tm_isdst = -1;
  return ::mktime(&t);
}

// 0 for a regular file, else the reason it cannot be used as one.
int regular_or_reason(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
}

class PosixFileOps : public FileOps {
 public:
  Handle open(const std::string& name, OpenMode mode) override {
    std::string path;
    if (!resolve(name, path)) return kNoHandle;
    int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC |
                O_NONBLOCK;
    if (mode == OpenMode::kReadWriteCreate) flags |= O_CREAT;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return fail();
    int why = regular_or_reason(fd);
    if (why != 0) {
      ::close(fd);
      errno = why;
      return fail();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return track(fd);
  }

  // The file is locked before it is emptied, and emptied only while the
  // name still stands for the file locked (another run may have renamed
  // it away in the meantime; the name is then made anew).
  Handle create(const std::string& name) override {
    std::string path;
    if (!resolve(name, path)) return kNoHandle;
    for (int attempt = 0;; ++attempt) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) return fail();
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      struct stat held = {}, named = {};
      bool same = ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                  held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      if (!same && attempt < kCreateTries) {
        ::close(fd);
        continue;
      }
      if (S_ISREG(held.st_mode) && held.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        int why = errno;
        ::close(fd);
        errno = why;
        return fail();
      }
      return track(fd);
    }
  }

  long read(Handle h, void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(h, static_cast<char*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail();
      if (n == 0) break;
      done += size_t(n);
    }
    return long(done);
  }

  long write(Handle h, const void* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      ssize_t n =
          ::write(h, static_cast<const char*>(buffer) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return done == 0 ? -1 : long(done);
      }
      done += size_t(n);
    }
    return long(done);
  }

  int64_t seek(Handle h, int64_t offset, Whence whence) override {
    int w = whence == Whence::kStart ? SEEK_SET
            : whence == Whence::kEnd ? SEEK_END
                                     : SEEK_CUR;
    off_t r = ::lseek(h, off_t(offset), w);
    if (r < 0) return fail();
    return int64_t(r);
  }

  int close(Handle h) override {
    open_.erase(h);
    return ::close(h) == 0 ? 0 : fail();
  }

  int sync(Handle h) override { return ::fsync(h) == 0 ? 0 : fail(); }

  int remove(const std::string& name) override {
    std::string path;
    if (!resolve(name, path)) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : fail();
  }

  int rename(const std::string& from, const std::string& to) override {
    std::string a, b;
    if (!resolve(from, a) || !resolve(to, b)) return -1;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : fail();
  }

  int info(Handle h, FileInfo& out) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return fail();
    fill(st, out);
    return 0;
  }

  int info_by_name(const std::string& name, FileInfo& out) override {
    std::string path;
    if (!resolve(name, path)) return -1;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail();
    fill(st, out);
    return 0;
  }

  int set_mode(Handle h, uint32_t mode) override {
    return ::fchmod(h, mode_t(mode)) == 0 ? 0 : fail();
  }

  int lock(Handle h, LockMode mode) override {
    int op = mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH;
    while (::flock(h, op) != 0) {
      if (errno != EINTR) return fail();
    }
    return 0;
  }

  int get_stamp(Handle h, DosStamp& stamp) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return fail();
    stamp = stamp_from_time(st.st_mtime);
    return 0;
  }

  int set_stamp(Handle h, const DosStamp& stamp) override {
    struct timespec times[2];
    times[0].tv_sec = time_from_stamp(stamp);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(h, times) == 0 ? 0 : fail();
  }

  int list_directory(const std::string& name,
                     std::vector<DirectoryItem>& out) override {
    std::string path;
    if (!resolve(name.empty() ? "." : name, path)) return -1;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return fail();
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
        continue;
      struct stat st;
      bool regular = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 &&
                     S_ISREG(st.st_mode);
      out.push_back(DirectoryItem{e->d_name, regular});
    }
    ::closedir(d);
    return 0;
  }

  int error() const override { return error_; }

  void close_all() override {
    for (Handle h : open_) ::close(h);
    open_.clear();
  }

 private:
  bool resolve(const std::string& name, std::string& path) {
    if (host_path(name, path)) return true;
    error_ = errno;
    return false;
  }
  int fail() {
    error_ = errno;
    return -1;
  }
  Handle track(int fd) {
    open_.insert(fd);
    return fd;
  }
  static void fill(const struct stat& st, FileInfo& out) {
    out.regular = S_ISREG(st.st_mode);
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    out.size = uint64_t(st.st_size);
    out.mode = uint32_t(st.st_mode & 07777);
  }

  int error_ = 0;
  std::set<Handle> open_;
};

FileOps* g_ops = nullptr;

}  // namespace

FileOps& real_file_ops() {
  static PosixFileOps ops;
  return ops;
}

FileOps& file_ops() { return g_ops != nullptr ? *g_ops : real_file_ops(); }

void set_file_ops(FileOps* ops) { g_ops = ops; }

bool name_stands_for(const std::string& name, Handle h) {
  FileInfo held, named;
  return file_ops().info(h, held) == 0 &&
         file_ops().info_by_name(name, named) == 0 && same_file(held, named);
}

std::string reason(int error_number) { return std::strerror(error_number); }

}  // namespace platform
