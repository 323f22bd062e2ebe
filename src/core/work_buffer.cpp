/*
 * Probes malloc with falling sizes, freeing each block it gets since only the size matters, then
 * allocates the buffer separately; on failure the buffer is left untouched.
 */
#include "core/work_buffer.h"

#include <cstdlib>

namespace core {

bool size_work_buffer(WorkBuffer& buffer) {
  uint32_t size = kWorkBufferFirstTry;
  for (;;) {
    void* probe = std::malloc(size);
    if (probe != nullptr) {
      std::free(probe);
      break;
    }
    // Tested before subtracting, so the last size probed is 11776, which would leave 584 bytes.
    if (size < kWorkBufferReserve + kWorkBufferMinimum + kWorkBufferStep)
      return false;
    size -= kWorkBufferStep;
  }
  if (size < kWorkBufferReserve + kWorkBufferMinimum) return false;
  // At most 61440 - 11192 = 50248, which fits 16 bits.
  buffer.assign(uint16_t(size - kWorkBufferReserve));
  return true;
}

}  // namespace core
