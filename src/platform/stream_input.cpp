/*
 * Classifies an input name with stat and isatty, and reads a stream into memory in pieces under a
 * byte limit. The two share no state, each looking the name up itself. A failed open or read comes
 * back as errno, beside any bytes already read.
 */
#include "platform/stream_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

bool is_stream(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
         S_ISSOCK(st.st_mode);
}

// Reads `fd` to its end or until more than `limit` bytes are in.
void read_all(int fd, uint64_t limit, StreamRead& r) {
  constexpr size_t kPiece = 64 * 1024;
  for (;;) {
    // Never wraps: each pass starts with at most `limit` bytes held.
    uint64_t room = limit - r.bytes.size();
    // With limit 10 and 4 bytes in, room is 6 and want 7; a seventh byte makes 11, which is cut to
    // 10 and marked larger.
    size_t want = size_t(room < kPiece ? room + 1 : kPiece);  // one more tells "larger"
    size_t at = r.bytes.size();
    r.bytes.resize(at + want);
    ssize_t n = ::read(fd, r.bytes.data() + at, want);
    if (n < 0 && errno == EINTR) {
      r.bytes.resize(at);
      continue;
    }
    r.bytes.resize(at + (n > 0 ? size_t(n) : 0));
    if (n < 0) {
      r.error = errno;
      return;
    }
    if (n == 0) return;
    if (r.bytes.size() > limit) {
      r.bytes.resize(size_t(limit));
      r.larger = true;
      return;
    }
  }
}

}  // namespace

InputKind input_kind(const std::string& name) {
  if (name == kStandardInput) return ::isatty(0) == 1 ? InputKind::kTerminal : InputKind::kStream;
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !is_stream(st)) return InputKind::kOther;
  if (S_ISCHR(st.st_mode)) {
    // O_NONBLOCK keeps this probe from waiting on a device; if it fails, the name still counts as
    // a stream.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      bool terminal = ::isatty(fd) == 1;
      ::close(fd);
      if (terminal) return InputKind::kTerminal;
    }
  }
  return InputKind::kStream;
}

StreamRead read_stream(const std::string& name, uint64_t limit) {
  StreamRead r;
  if (name == kStandardInput) {
    read_all(0, limit, r);
    return r;
  }
  int fd = -1;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  read_all(fd, limit, r);
  ::close(fd);
  return r;
}

}  // namespace platform
