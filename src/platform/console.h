// The console: standard output for messages, standard error for the one
// start-up complaint, standard input for the slot answer.
#pragma once

#include <cstdarg>
#include <cstddef>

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
};

// Opens the null device on any of standard input, output and error that is
// closed, so that no file the run opens takes their place (a library taken
// for standard input would answer the slot prompt with its own bytes).
void open_standard_streams();

Console& console();
void set_console(Console* c);  // nullptr restores standard streams

// printf-style output to standard output.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_puts(const char* text);
void con_error(const char* text);
int con_read_line(char* buffer, int max);
void con_flush();

}  // namespace platform
