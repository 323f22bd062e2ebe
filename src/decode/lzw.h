// What both Crunch generations share: a table of 4096 strings, each a
// predecessor code and a suffix byte, expanded without recursion; and the
// checksum word after the end code.
#pragma once

#include <cstdint>

#include "decode/stream.h"

namespace decode {

struct LzwStrings {
  static constexpr uint16_t kCodes = 4096;
  static constexpr uint16_t kNoPred = 0xFFFF;  // a one-byte string

  uint16_t pred[kCodes];
  uint8_t suffix[kCodes];
  uint8_t first[kCodes];  // the string's first byte

  void set(uint16_t code, uint16_t p, uint8_t s) {
    pred[code] = p;
    suffix[code] = s;
    first[code] = p < kCodes ? first[p] : s;
  }

  // Hands the string of `code` to the run-length layer. A predecessor is
  // always defined before the strings that name it, so a chain visits each
  // code at most once and fits kCodes bytes; a longer one is refused
  // rather than followed.
  bool emit(Decoding& d, Rle& rle, uint16_t code) const {
    uint8_t text[kCodes];
    size_t start = kCodes;
    for (;;) {
      if (start == 0) return d.damaged("string longer than 4096 bytes");
      text[--start] = suffix[code];
      code = pred[code];
      if (code >= kCodes) break;
    }
    for (size_t i = start; i < kCodes; ++i)
      if (!rle.put(text[i])) return false;
    return true;
  }
};

// After the end code: zero bits to the byte boundary, then the checksum
// word, low byte first.
inline bool read_checksum(Decoding& d, MsbBits& bits) {
  bits.align();
  uint8_t lo, hi;
  if (!bits.byte(lo) || !bits.byte(hi))
    return d.damaged("checksum missing (data cut short)");
  d.result.stored_checksum = uint16_t(lo | hi << 8);
  return true;
}

}  // namespace decode
