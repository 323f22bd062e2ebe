// How the process takes memory from the system.
#pragma once

namespace platform {

// Blocks of 1 MiB and more are mapped on their own and handed back to the
// system when freed, never kept in a thread's heap for later: a run whose
// threads each held a large buffer for a while would otherwise keep one
// per thread until it ends.
void hand_back_large_blocks();

}  // namespace platform
