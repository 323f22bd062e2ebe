/*
 * Collects standard output in a buffer and writes it with raw system calls, while standard error
 * bypasses the buffer. Both an error message and a line read flush first, so text appears in the
 * order it was printed and a prompt shows before the wait. The printf-style helpers format the
 * whole text, then hand it to either output through one shared routine. The first output failure
 * is kept and silences later output.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_ops.h"

namespace platform {
namespace {

// 0 when every byte went out, else the reason (kNothingWritten for a
// write that moved nothing).
int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return kNothingWritten;
    p += w;
    n -= size_t(w);
  }
  return 0;
}

}  // namespace

void StdConsole::write_out(const char* text, size_t length) {
  if (used_ + length > sizeof buffer_) flush();
  if (out_error_ != 0) return;
  // Text of a buffer-full or more is written directly. Order still holds: either the flush above
  // ran or nothing was being held.
  if (length >= sizeof buffer_) {
    out_error_ = write_all(1, text, length);
    return;
  }
  std::memcpy(buffer_ + used_, text, length);
  used_ += length;
}

void StdConsole::write_error(const char* text, size_t length) {
  flush();
  write_all(2, text, length);
}

int StdConsole::read_line(char* buffer, int max) {
  flush();
  int length = 0;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    // Characters past max are read but dropped, so the next call starts on a new line. The buffer
    // needs max + 1 bytes for the terminator.
    if (length < max) buffer[length++] = c;
  }
  buffer[length] = '\0';
  return any ? length : -1;
}

void StdConsole::flush() {
  if (out_error_ == 0 && used_ > 0) out_error_ = write_all(1, buffer_, used_);
  used_ = 0;
}

bool standard_error_is_terminal() { return ::isatty(2) == 1; }
bool standard_output_is_terminal() { return ::isatty(1) == 1; }

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// The formatted text handed to one of the console's two outputs.
void vprint_to(Console& console, void (Console::*write)(const char*, size_t),
               const char* format, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so the second pass for text of 512 bytes or more needs its
  // own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n >= 0 && size_t(n) < sizeof small) {
    (console.*write)(small, size_t(n));
  } else if (n >= 0) {
    std::vector<char> big(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    (console.*write)(big.data(), size_t(n));
  }
  va_end(again);
}

}  // namespace

void vprint(Console& console, const char* format, va_list args) {
  vprint_to(console, &Console::write_out, format, args);
}

void vprint_error(Console& console, const char* format, va_list args) {
  vprint_to(console, &Console::write_error, format, args);
}

void print(Console& console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(console, format, args);
  va_end(args);
}

}  // namespace platform
