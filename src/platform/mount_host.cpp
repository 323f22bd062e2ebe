/*
 * Wraps the Linux calls for looking up paths, reading regular files by offset, logging, signals
 * and waiting on a descriptor. Functions that return Error give 0 or an errno value. Stat results
 * pass through describe(), so what a HostFile kept at its open can be compared with what state()
 * reads later. A Wakeup's eventfd is never read here, so once raised it stays readable and each
 * later wait_ready() on it returns at once.
 */
#include "platform/mount_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

namespace platform {
namespace {

HostInfo::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HostInfo::Kind::kFile;
  if (S_ISDIR(mode)) return HostInfo::Kind::kFolder;
  if (S_ISLNK(mode)) return HostInfo::Kind::kLink;
  return HostInfo::Kind::kOther;
}

void describe(const struct stat& st, HostInfo& out) {
  out.kind = kind_of(st.st_mode);
  out.device = uint64_t(st.st_dev);
  out.inode = uint64_t(st.st_ino);
  out.size = uint64_t(st.st_size);
  out.modified_seconds = int64_t(st.st_mtim.tv_sec);
  out.modified_nanoseconds = int64_t(st.st_mtim.tv_nsec);
  // The file type bits are dropped, since `kind` carries them: 0100644 becomes 0644.
  out.mode = uint32_t(st.st_mode & 07777);
  out.owner = uint32_t(st.st_uid);
  out.group = uint32_t(st.st_gid);
}

std::atomic<bool> to_system{false};

}  // namespace

Error host_info(const std::string& path, HostInfo& out, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  describe(st, out);
  return 0;
}

Error host_read_link(const std::string& path, std::string& out) {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) return errno;
  // readlink() writes no terminating zero, so the count gives the length.
  out.assign(buffer.data(), size_t(n));
  return 0;
}

Error host_list(const std::string& path, std::vector<HostItem>& out) {
  out.clear();
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return errno;
  int dir_fd = ::dirfd(d);
  errno = 0;
  while (struct dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    HostItem item;
    item.name = name;
    switch (entry->d_type) {
      case DT_REG: item.kind = HostInfo::Kind::kFile; break;
      case DT_DIR: item.kind = HostInfo::Kind::kFolder; break;
      case DT_LNK: item.kind = HostInfo::Kind::kLink; break;
      // Some file systems leave the type unfilled; the entry itself is then looked at, a link as a
      // link.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          item.kind = kind_of(st.st_mode);
        break;
      }
      default: item.kind = HostInfo::Kind::kOther; break;
    }
    out.push_back(std::move(item));
  }
  Error e = errno;
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const HostItem& a, const HostItem& b) { return a.name < b.name; });
  return e;
}

HostFile::~HostFile() { ::close(fd_); }

Error HostFile::open(const std::string& path, std::unique_ptr<HostFile>& out) {
  // Not blocking on the open: a FIFO of that name must not hang the mount.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Kept before close(), which may change errno.
    Error e = errno;
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  ::fcntl(fd, F_SETFL, 0);
  // The HostFile owns the descriptor from here on; the failing paths above close it themselves.
  out.reset(new HostFile(fd));
  describe(st, out->info_);
  return 0;
}

// One pread() may give less than was asked, so it repeats until `max` bytes or the end of the
// file. Reading 100 bytes at offset 950 of a 1000-byte file gets 50, then 0, and returns success
// with `got` at 50.
Error HostFile::read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  while (got < max) {
    ssize_t n = ::pread(fd_, buffer + got, max - got, off_t(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return 0;
}

Error HostFile::state(HostInfo& out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno;
  describe(st, out);
  return 0;
}

// flock() locks belong to the open file, not to a thread: threads locking through one HostFile
// share a single lock, and the first unlock() drops it for them all.
Error HostFile::lock_shared() {
  while (::flock(fd_, LOCK_SH) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void HostFile::unlock() { ::flock(fd_, LOCK_UN); }

void mount_log_to_system() {
  ::openlog("lbr mount", LOG_PID, LOG_USER);
  // Set after openlog(), so a thread that sees it true logs under the right name.
  to_system = true;
}

void mount_log(const std::string& line) {
  if (to_system) {
    ::syslog(LOG_ERR, "%s", line.c_str());
    return;
  }
  std::string text = "lbr: " + line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

void lower_this_thread() {
  // On Linux a thread's id given to setpriority sets that thread alone.
  ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
}

void default_ending_signals() {
  for (int s : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction old;
    // A signal already ignored, as under nohup, stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::signal(s, SIG_DFL);
  }
}

void block_signals_in_this_thread() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

Error set_nonblocking(int fd) {
  // The present flags are read first so that adding O_NONBLOCK keeps them.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void Wakeup::raise() {
  uint64_t one = 1;
  // The write can be refused when the counter is full, but the descriptor is readable then anyway,
  // so the result is not needed.
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

bool wait_ready(int fd, const Wakeup& wakeup, int milliseconds) {
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {wakeup.fd(), POLLIN, 0}};
  // Without an eventfd only `fd` is polled, and raise() cannot end the wait.
  int n = ::poll(fds, wakeup.fd() >= 0 ? 2 : 1, milliseconds);
  // A wake-up alone makes n 1 but leaves fds[0].revents 0, hence false; an error or hang-up on
  // `fd` sets revents too and gives true.
  return n > 0 && fds[0].revents != 0;
}

int64_t steady_nanoseconds() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t seconds_now() { return int64_t(::time(nullptr)); }

void current_user(uint32_t& user, uint32_t& group) {
  user = uint32_t(::getuid());
  group = uint32_t(::getgid());
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> here(4096);
  if (::getcwd(here.data(), here.size()) == nullptr) return path;
  std::string base = here.data();
  // "lib" becomes "/srv/lib" from "/srv", and "/lib" rather than "//lib" from the root.
  return base == "/" ? "/" + path : base + "/" + path;
}

}  // namespace platform
