/*
 * Keeps names upper-cased in fixed-width slots of one zero-filled buffer. reset must run before
 * add, which leaves at least one zero byte after each name as its terminator.
 */
#include "classic_cli/name_list.h"

#include "core/names.h"

namespace classic_cli {

void NameList::reset(int slot_bytes) {
  slot_bytes_ = slot_bytes;
  count_ = 0;
  slots_.assign(size_t(kMaxInputNames) * size_t(slot_bytes), '\0');
}

bool NameList::add(const std::string& name) {
  if (name.size() + 1 > size_t(slot_bytes_) || count_ >= kMaxInputNames)
    return false;
  char* slot = slots_.data() + size_t(count_) * slot_bytes_;
  for (size_t i = 0; i < name.size(); ++i) slot[i] = core::to_upper(name[i]);
  ++count_;
  return true;
}

}  // namespace classic_cli
