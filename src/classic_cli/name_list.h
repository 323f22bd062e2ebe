// The names typed after the library, each in a slot of the build's width,
// as the old program kept them.
#pragma once

#include <string>
#include <vector>

namespace classic_cli {

constexpr int kMaxInputNames = 128;

// 128 slots of the build's slot width, zero-filled, in command-line order.
class NameList {
 public:
  void reset(int slot_bytes);
  // Stores the name upper-cased; false when it does not fit a slot.
  bool add(const std::string& name);
  int count() const { return count_; }
  const char* name(int i) const { return slots_.data() + size_t(i) * slot_bytes_; }
  int slot_bytes() const { return slot_bytes_; }

 private:
  std::vector<char> slots_;
  int slot_bytes_ = 0;
  int count_ = 0;
};

}  // namespace classic_cli
