#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void hand_back_large_blocks() {
  // A fixed threshold also stops glibc from raising it after each free.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace platform
