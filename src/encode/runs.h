// The run-length layer of Squeeze and Crunch, from the writing side. The
// decoders read "90 n" as n copies in all of the byte sent before it,
// counting the one already out, and "90 00" as a 0x90 of its own.
//
// The bytes are cut into blocks: a run of one byte, or one 0x90. A run's
// first byte is always sent as itself, and only the rest of it as "90 n"
// repeats: then the byte repeated is the one just sent, which every
// decoder agrees on. (Which byte "90 n" repeats at the very start, or
// after a 0x90 sent as "90 00", the decoders of the day did not all say
// alike; this writer never asks them.) A 0x90 is always "90 00": it is
// never the byte repeated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encode {

constexpr uint8_t kRunMark = 0x90;
// "90 n" adds n - 1 copies: at most 254.
constexpr uint32_t kLongestRepeat = 254;

// Cuts the bytes fed to it into blocks and hands each, once whole, to
// `block(byte, length)`: a run of `length` copies of `byte` (which is
// never 0x90), or `length` 0x90 bytes in a row, each of which is sent as
// 90 00 (a row of them may come in several blocks).
class RunCutter {
 public:
  template <class Block>
  void feed(const uint8_t* p, size_t n, Block&& block) {
    size_t i = 0;
    while (i < n) {
      uint8_t b = p[i];
      size_t j = i + 1;
      while (j < n && p[j] == b) ++j;
      if (length_ > 0 && b == byte_) {
        length_ += j - i;
      } else {
        if (length_ > 0) block(byte_, length_);
        byte_ = b;
        length_ = j - i;
      }
      i = j;
    }
    // 0x90 bytes are sent one by one whatever follows: those in hand go
    // now, so that a long row of them is never held.
    if (length_ > 0 && byte_ == kRunMark) {
      block(byte_, length_);
      length_ = 0;
    }
  }

  // The block still open at the end of the input.
  template <class Block>
  void finish(Block&& block) {
    if (length_ > 0) block(byte_, length_);
    length_ = 0;
  }

 private:
  uint8_t byte_ = 0;
  uint64_t length_ = 0;
};

}  // namespace encode
