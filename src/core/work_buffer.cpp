#include "core/work_buffer.h"

#include <cstdlib>

namespace lbr {

bool size_work_buffer(WorkBuffer& buffer) {
  uint32_t size = WORK_BUFFER_FIRST_TRY;
  for (;;) {
    void* probe = std::malloc(size);
    if (probe != nullptr) {
      std::free(probe);
      break;
    }
    if (size < WORK_BUFFER_RESERVE + WORK_BUFFER_MINIMUM + WORK_BUFFER_STEP)
      return false;
    size -= WORK_BUFFER_STEP;
  }
  if (size < WORK_BUFFER_RESERVE + WORK_BUFFER_MINIMUM) return false;
  buffer.assign(uint16_t(size - WORK_BUFFER_RESERVE));
  return true;
}

}  // namespace lbr
