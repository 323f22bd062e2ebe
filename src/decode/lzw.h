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
  uint8_t first[kCodes];    // the string's first byte
  uint16_t length[kCodes];  // its bytes, as its predecessor's were when set
  bool plain[kCodes];       // none of them 0x90, nor its predecessor's

  void set(uint16_t code, uint16_t p, uint8_t s) {
    pred[code] = p;
    suffix[code] = s;
    bool one = p >= kCodes;
    first[code] = one ? s : first[p];
    length[code] = one ? 1 : uint16_t(length[p] < kCodes ? length[p] + 1 : kCodes);
    plain[code] = (one || plain[p]) && s != 0x90;
  }

  // Hands the string of `code` to the run-length layer. A predecessor is
  // always defined before the strings that name it and never changes once
  // named, so a chain visits each code at most once and fits kCodes bytes;
  // a longer one is refused rather than followed. A string without 0x90
  // that fits the output's piece is written into it directly, from its
  // end; one that does not turn out as long as it was is not.
  bool emit(Decoding& d, Rle& rle, uint16_t code) const {
    size_t n = length[code];
    if (plain[code] && !rle.pending()) {
      if (uint8_t* at = d.out.room(n)) {
        uint16_t c = code;
        size_t i = n;
        while (i > 0 && c < kCodes) {
          at[--i] = suffix[c];
          c = pred[c];
        }
        if (i == 0 && c >= kCodes) {
          d.out.commit(n);
          rle.repeat_next(suffix[code]);
          return true;
        }
      }
    }
    uint8_t text[kCodes];
    size_t start = kCodes;
    bool none_90 = true;
    for (;;) {
      if (start == 0) return d.damaged("string longer than 4096 bytes");
      uint8_t b = suffix[code];
      none_90 &= b != 0x90;
      text[--start] = b;
      code = pred[code];
      if (code >= kCodes) break;
    }
    return rle.put_all(text + start, kCodes - start, none_90);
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
