// The end of a run: its exit status and the exit routine.
#pragma once

namespace platform {

// Thrown by end_run and caught by the entry function, so that the exit
// routine runs the same way in the programs and in tests.
struct RunEnded {
  int status;
};

// Ends the run at once with this status; every open file is closed.
[[noreturn]] void end_run(int status);

// Marks the run as failed: it will end with status 1 at least.
void note_failure();
bool failure_noted();
void reset_run_status();

}  // namespace platform
