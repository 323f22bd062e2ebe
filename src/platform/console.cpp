#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Standard output through a buffer of our own: one write per buffer-full
// and at every flush, with no stream library in between.
class StdConsole : public Console {
 public:
  void write_out(const char* text, size_t length) override {
    if (used_ + length > sizeof buffer_) flush();
    if (length >= sizeof buffer_) {
      write_all(1, text, length);
      return;
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
  }
  void write_error(const char* text, size_t length) override {
    flush();
    write_all(2, text, length);
  }
  int read_line(char* buffer, int max) override {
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
      if (length < max) buffer[length++] = c;
    }
    buffer[length] = '\0';
    return any ? length : -1;
  }
  void flush() override {
    write_all(1, buffer_, used_);
    used_ = 0;
  }

 private:
  static void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= size_t(w);
    }
  }
  char buffer_[8192];
  size_t used_ = 0;
};

StdConsole g_std;
Console* g_console = nullptr;

}  // namespace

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

Console& console() { return g_console != nullptr ? *g_console : g_std; }
void set_console(Console* c) { g_console = c; }

void con_printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    console().write_out(small, size_t(n));
    return;
  }
  char* big = new char[size_t(n) + 1];
  va_start(args, format);
  std::vsnprintf(big, size_t(n) + 1, format, args);
  va_end(args);
  console().write_out(big, size_t(n));
  delete[] big;
}

void con_puts(const char* text) { console().write_out(text, std::strlen(text)); }
void con_error(const char* text) {
  console().write_error(text, std::strlen(text));
}
int con_read_line(char* buffer, int max) {
  return console().read_line(buffer, max);
}
void con_flush() { console().flush(); }

}  // namespace platform
