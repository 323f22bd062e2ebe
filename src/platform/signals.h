// A run ended by SIGINT, SIGTERM or SIGHUP removes the files it made for
// itself and has not handed on yet (a temporary library, an output still
// being written under its temporary name), then ends as that signal ends
// a process. The files are kept in a small table that the signal handler
// reads without allocating or locking; the file operations fill it in.
#pragma once

#include <signal.h>

#include <string>

namespace platform {

// What a write to a pipe that nobody reads any more does to the run.
enum class BrokenPipe {
  kEndsTheRun,     // SIGPIPE ends it, as it ends cat
  kFailsTheWrite,  // the write fails with EPIPE, told as any failed write
};

// Every program's signals, set up once from its entry: a write past the
// file-size limit (ulimit -f) fails with EFBIG, to be told like any other
// failed write, rather than SIGXFSZ ending the run half-way through (a
// temporary file left, a library left longer); SIGPIPE as asked; and the
// ending signals remove the files the run made (below).
void set_up_signals(BrokenPipe pipe);

// Installs the handlers; called once, from the program's own entry. A
// signal the process was started with ignored stays ignored.
void remove_made_files_on_signals();

// Notes a host path made by this run; the ticket to forget it by, or -1
// when the table is full or the path too long (it is then not removed).
// Called with the signals held, so that no signal falls between making
// the file and noting it.
int note_made_file(const std::string& host_path);
void forget_made_file(int ticket);

// Holds SIGINT, SIGTERM and SIGHUP for its scope: a signal that comes
// meanwhile is handled when the scope ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace platform
