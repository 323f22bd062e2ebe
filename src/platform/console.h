// The console: standard output for messages, standard error for the
// complaints that must not mix with them, standard input for the slot
// answer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "bytes/bytes.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write_out(const char* text, size_t length) = 0;
  virtual void write_error(const char* text, size_t length) = 0;
  // Reads one line of at most `max` characters (the newline not kept) into
  // `buffer`, terminated. Returns its length, or -1 at the end of input.
  // Standard output is flushed first.
  virtual int read_line(char* buffer, int max) = 0;
  virtual void flush() = 0;
  // The reason (an errno value) the first write to standard output that
  // failed or came up short gave; 0 while every write went out whole.
  virtual int output_error() const { return 0; }
};

// printf-style output to the console's standard output.
void print(Console& console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void vprint(Console& console, const char* format, va_list args);
// The same to standard error.
void vprint_error(Console& console, const char* format, va_list args);

// The process's own standard streams, standard output through a buffer of
// its own: one write per buffer-full and at every flush.
class StdConsole : public Console {
 public:
  ~StdConsole() override { flush(); }
  void write_out(const char* text, size_t length) override;
  void write_error(const char* text, size_t length) override;
  int read_line(char* buffer, int max) override;
  void flush() override;
  // Once a write has failed, later output is dropped.
  int output_error() const override { return out_error_; }

 private:
  char buffer_[8192];
  size_t used_ = 0;
  int out_error_ = 0;
};

// True when standard error is a terminal, where a line that changes in
// place (progress) can be shown.
bool standard_error_is_terminal();
// True when standard output is a terminal, where no binary data belongs.
bool standard_output_is_terminal();

// Opens the null device on any of standard input, output and error that is
// closed, so that no file the run opens takes their place (a library taken
// for standard input would answer the slot prompt with its own bytes).
void open_standard_streams();

// Bytes to standard output. The console keeps its own failure for the end
// of the run.
class ConsoleSink : public bytes::Sink {
 public:
  explicit ConsoleSink(Console& console) : console_(console) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    console_.write_out(reinterpret_cast<const char*>(data), length);
    return 0;
  }

 private:
  Console& console_;
};

}  // namespace platform
