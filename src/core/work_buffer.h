// The WorkBuffer: the block through which member data moves between the
// library and ordinary files, a buffer load per read and per write. pamu
// and pemi size theirs as the old program did; lbr, and the reorganize
// that copies members from library to library, use kWorkBufferLarge.
#pragma once

#include <cstdint>
#include <vector>

namespace core {

constexpr uint32_t kWorkBufferFirstTry = 61440;
constexpr uint32_t kWorkBufferStep = 512;
constexpr uint32_t kWorkBufferReserve = 11192;
constexpr uint32_t kWorkBufferMinimum = 512;
// The buffer of a program that has no memory to probe, as lbr: loads of
// this size keep the calls to the system few for a large member and stay
// within the processor's cache.
constexpr uint32_t kWorkBufferLarge = 256 * 1024;

class WorkBuffer {
 public:
  uint8_t* data() { return bytes_.data(); }
  uint32_t size() const { return uint32_t(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  // A buffer of exactly this size (tests and callers that know theirs).
  void assign(uint32_t size) { bytes_.assign(size, 0); }

 private:
  std::vector<uint8_t> bytes_;
};

// Sizes the buffer as the old program did: the first probe of memory that
// can be had, stepping down from kWorkBufferFirstTry, less the reserve
// that stays free for the files a command opens. false when not even the
// minimum is left.
bool size_work_buffer(WorkBuffer& buffer);

}  // namespace core
