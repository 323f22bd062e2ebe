// What both Crunch generations share: a table of 4096 strings, each a
// predecessor code and a suffix byte, expanded without recursion; and the
// checksum word after the end code.
#pragma once

#include <cstdint>
#include <cstring>

#include "decode/stream.h"

namespace decode {

struct LzwStrings {
  static constexpr uint16_t kCodes = 4096;
  static constexpr uint16_t kNoPred = 0xFFFF;  // a one-byte string
  // One entry past the codes, never read: where a decoder sets a string
  // it has no code for, so that whether it has one takes no branch.
  static constexpr uint16_t kSpare = kCodes;
  static constexpr uint16_t kEntries = kCodes + 1;

  uint16_t pred[kEntries];
  uint8_t suffix[kEntries];
  uint8_t first[kEntries];    // the string's first byte
  uint16_t length[kEntries];  // its bytes, as its predecessor's were when set
  bool plain[kEntries];       // none of them 0x90, nor its predecessor's
  // A string of up to kShort bytes also whole, to be copied in one go.
  static constexpr size_t kShort = 16;
  uint8_t text[kEntries][kShort];

  void set(uint16_t code, uint16_t p, uint8_t s) {
    pred[code] = p;
    suffix[code] = s;
    bool one = p >= kCodes;
    first[code] = one ? s : first[p];
    size_t n = one ? 0 : length[p];
    length[code] = uint16_t(n < kCodes ? n + 1 : kCodes);
    plain[code] = (one || plain[p]) && s != 0x90;
    if (n < kShort) {
      if (n > 0) std::memcpy(text[code], text[p], kShort);
      text[code][n] = s;
    }
  }

  // Hands the string of `code` to the run-length layer. A predecessor is
  // always defined before the strings that name it and never changes once
  // named, so a chain visits each code at most once and fits kCodes bytes;
  // a longer one is refused rather than followed. A string without 0x90
  // that fits the output's piece is written into it directly, from its
  // end; one that does not turn out as long as it was is not.
  __attribute__((always_inline)) bool emit(Decoding& d, Rle& rle, uint16_t code) const {
    size_t n = length[code];
    if (plain[code] && !rle.pending() && fast_emit(d.out, code, n)) {
      rle.repeat_next(suffix[code]);
      return true;
    }
    return emit_through_run_layer(d, rle, code);
  }

 private:
  // Any string, a byte at a time through the run-length layer; a short
  // one from its copy kept whole, a longer one gathered along its chain.
  __attribute__((noinline)) bool emit_through_run_layer(Decoding& d, Rle& rle,
                                                        uint16_t code) const {
    if (length[code] <= kShort) return rle.put_all(text[code], length[code], plain[code]);
    uint8_t bytes[kCodes];
    size_t start = kCodes;
    bool none_90 = true;
    for (;;) {
      if (start == 0) return d.damaged("string longer than 4096 bytes");
      uint8_t b = suffix[code];
      none_90 &= b != 0x90;
      bytes[--start] = b;
      code = pred[code];
      if (code >= kCodes) break;
    }
    return rle.put_all(bytes + start, kCodes - start, none_90);
  }

  // Writes the n bytes of `code` into the output's piece: a short string
  // in one copy, a longer one from its end back to its last short
  // predecessor, and that in one copy. false, with nothing counted, when
  // the piece lacks room or the chain is not as long as the string was.
  __attribute__((always_inline)) bool fast_emit(Output& out, uint16_t code,
                                                size_t n) const {
    if (n <= kShort) {
      uint8_t* at = out.room(kShort);
      if (at == nullptr) return false;
      std::memcpy(at, text[code], kShort);
      out.commit(n);
      return true;
    }
    uint8_t* at = out.room(n);
    if (at == nullptr) return false;
    uint16_t c = code;
    size_t i = n;
    while (c < kCodes && length[c] > kShort && i > kShort) {
      at[--i] = suffix[c];
      c = pred[c];
    }
    // A sound chain's lengths drop by one a step: the first short one is
    // kShort long, and the copy of it goes exactly before the bytes walked.
    if (c >= kCodes || i != kShort || length[c] != kShort) return false;
    std::memcpy(at, text[c], kShort);
    out.commit(n);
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
