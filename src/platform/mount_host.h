// What the mount asks of the host system: files read at any offset from
// many threads at once (pread), what identifies a file's state (so that a
// library changed underneath is seen), the entries of a folder with their
// kinds, links read, and the log a detached mount writes its reasons to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "platform/file_ops.h"

namespace platform {

// What a path or an open file is, as the mount shows it.
struct HostInfo {
  enum class Kind { kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kOther;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0, group = 0;
  // Size, time and inode as they were: the same file, unchanged.
  bool same_state(const HostInfo& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_seconds == other.modified_seconds &&
           modified_nanoseconds == other.modified_nanoseconds;
  }
};

// The path itself (a link is not followed), or with `follow` what a link
// leads to.
Error host_info(const std::string& path, HostInfo& out, bool follow = false);
// Where a link leads, as it is written.
Error host_read_link(const std::string& path, std::string& out);

struct HostItem {
  std::string name;
  HostInfo::Kind kind = HostInfo::Kind::kOther;
};
// The entries of a folder, "." and ".." left out, sorted by name.
Error host_list(const std::string& path, std::vector<HostItem>& out);

// A regular file open for reading at any offset, by any number of threads
// at once. Its size is the size it had when it was opened or last looked
// at (state()).
class HostFile : public bytes::RandomSource {
 public:
  ~HostFile() override;
  // Opens a regular file (not a link's target: the path as it is, but a
  // link to a file is followed); ENOENT, EACCES, EISDIR, ... as the system
  // says.
  static Error open(const std::string& path, std::unique_ptr<HostFile>& out);
  uint64_t size() const override { return info_.size; }
  Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override;
  // What the open file is now (fstat); `info()` keeps what it was.
  Error state(HostInfo& out) const;
  const HostInfo& info() const { return info_; }
  // The open file's descriptor, for an interface that hands the file's
  // pages on without reading them (splice): valid while this is open.
  int descriptor() const { return fd_; }
  // A shared lock, as the library core's readers take one, held until
  // unlock(): writers that take their exclusive lock wait meanwhile.
  Error lock_shared();
  void unlock();

 private:
  explicit HostFile(int fd) : fd_(fd) {}
  int fd_;
  HostInfo info_;
};

// One line of the mount's reasons: on standard error in the foreground,
// in the system log (the user facility, as "lbr mount") once detached.
void mount_log(const std::string& line);
void mount_log_to_system();

// The calling thread gives way to every other of the process and of the
// system (the lowest priority, as nice 19): work done ahead of need never
// delays an answer.
void lower_this_thread();

// SIGHUP, SIGINT and SIGTERM back to their default (the file system
// interface then sets its own, which end the mount cleanly), unless they
// are ignored.
void default_ending_signals();

// The calling thread takes no signal: they go to the threads that wait
// for them.
void block_signals_in_this_thread();

// What the mount's request loop asks of the system for the device it
// reads requests from: reads that do not wait, a wait for it (or for a
// wake-up) to be ready, and a clock to spin by.
Error set_nonblocking(int fd);
// A wake-up that every waiter of wait_ready() sees once raised.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void raise();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};
// Waits until `fd` can be read, the wake-up was raised, or `milliseconds`
// passed (-1: no limit); true when `fd` can be read (or fails).
bool wait_ready(int fd, const Wakeup& wakeup, int milliseconds);
// Nanoseconds of a clock that only goes forward.
int64_t steady_nanoseconds();

// Seconds since the epoch of this moment now.
int64_t seconds_now();

// The user and group this process runs as.
void current_user(uint32_t& user, uint32_t& group);
// A path made absolute (from the current folder), links left as they are.
std::string absolute_path(const std::string& path);

}  // namespace platform
