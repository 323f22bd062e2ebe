/*
 * Ends a run by throwing its status; a process-wide flag remembers failures until reset.
 */
#include "platform/exit.h"

namespace platform {
namespace {
bool g_failed = false;
}

void end_run(int status) { throw RunEnded{status}; }
void note_failure() { g_failed = true; }
bool failure_noted() { return g_failed; }
void reset_run_status() { g_failed = false; }

}  // namespace platform
