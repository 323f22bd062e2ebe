// CrLZH, both generations: LZSS over a 2048-byte window, its literals,
// lengths and the end coded by an adaptive Huffman tree of 315 symbols,
// match positions by a fixed prefix code for their upper six bits followed
// by 6 (v1) or 5 (v2) plain low bits. No run-length layer: the decoded
// bytes are the file.
#include <cstring>

#include "decode/crlzh_codes.h"
#include "decode/stream.h"

namespace decode {
namespace {

using namespace crlzh;

constexpr uint32_t kWindowBytes = 2048;

// The window: the last 2048 bytes written, all blanks before the first.
// They lie in a longer line of bytes, each written once at the end of it
// (the line moves back to its last 2048 bytes when it is full), so that a
// match is copied eight bytes at a time, and may copy a few bytes too
// many: the bytes past the end are not yet written.
class History {
 public:
  static constexpr uint32_t kLongestMatch = kSymbols - 1 - kLengthBase;  // 60
  // What a match's copy may write: its bytes rounded up to eight.
  static constexpr size_t kCopied = (kLongestMatch + 7) / 8 * 8;

  // The blanks before the first byte; the rest of the line is written
  // before it is read (a copy's extra bytes are never counted).
  History() { std::memset(bytes_, ' ', kWindowBytes); }

  void put(uint8_t b) {
    make_room();
    *end_++ = b;
  }

  // Appends the `length` bytes that lie `pos` + 1 back (0 is the byte
  // written last), as a copy byte by byte would, repeating the match's own
  // bytes where it reaches into them; a distance past the window wraps
  // round it, as in a ring of 2048 bytes. Where the match now lies.
  const uint8_t* copy(uint32_t pos, uint32_t length) {
    make_room();
    uint32_t back = pos % kWindowBytes + 1;
    uint8_t* to = end_;
    const uint8_t* from = to - back;
    if (back >= 8) {
      copy_words(to, from, length);
    } else {
      for (uint32_t k = 0; k < length; ++k) to[k] = from[k];
    }
    end_ += length;
    return to;
  }

  // Eight bytes at a time, the last piece whole: kCopied bytes at most
  // for a match. Each piece is read before it is written, so bytes of
  // `to` that earlier pieces wrote are read as written when `from` lies
  // at least eight before it.
  static void copy_words(uint8_t* to, const uint8_t* from, uint32_t length) {
    for (uint32_t k = 0; k < length; k += 8) {
      uint64_t w;
      std::memcpy(&w, from + k, 8);
      std::memcpy(to + k, &w, 8);
    }
  }

 private:
  static constexpr uint32_t kLine = 8 * kWindowBytes;
  void make_room() {
    if (end_ > bytes_ + kLine - kCopied) {
      std::memmove(bytes_, end_ - kWindowBytes, kWindowBytes);
      end_ = bytes_ + kWindowBytes;
    }
  }

  uint8_t bytes_[kLine];
  uint8_t* end_ = bytes_ + kWindowBytes;  // where the next byte goes
};

// A match's distance back from the byte written last (0 is that byte):
// the first byte holds the prefix code and the top of the low bits, the
// rest of the low bits follow.
bool read_position(MsbBits& bits, int low_bits, uint32_t& pos) {
  uint32_t first, rest;
  // The longest position, 8 + 6 bits, in one look where the input has it.
  if (bits.peek(16, first)) {
    const PositionPrefix& p = kPositions.entry[first >> 8];
    int taken = p.length + low_bits;
    pos = (uint32_t(p.upper) << low_bits) |
          ((first >> (16 - taken)) & ((uint32_t(1) << low_bits) - 1));
    bits.skip(taken);
    return true;
  }
  if (!bits.read(8, first)) return false;
  const PositionPrefix& p = kPositions.entry[first];
  int more = p.length + low_bits - 8;
  if (!bits.read(more, rest)) return false;
  uint32_t v = (first << more) | rest;
  pos = (uint32_t(p.upper) << low_bits) | (v & ((uint32_t(1) << low_bits) - 1));
  return true;
}

// The checksum word after the end symbol, at the next byte, low byte first.
bool read_checksum(Decoding& d, MsbBits& bits) {
  bits.align();
  uint8_t lo, hi;
  if (!bits.byte(lo) || !bits.byte(hi))
    return d.damaged("checksum missing (data cut short)");
  d.result.stored_checksum = uint16_t(lo | (hi << 8));
  return true;
}

}  // namespace

bool decode_crlzh(Decoding& d, int low_bits) {
  MsbBits bits(d.in);
  Tree tree;
  History history;

  for (;;) {
    int sym = tree.symbol(bits);
    if (sym == Tree::kNoBits) return false;
    if (sym == Tree::kLost) return d.damaged("adaptive tree walk found no leaf");
    if (sym < kEndSymbol) {
      uint8_t b = uint8_t(sym);
      if (!d.out.put(b)) return false;
      history.put(b);
      continue;
    }
    if (sym == kEndSymbol) return read_checksum(d, bits);
    uint32_t pos;
    if (!read_position(bits, low_bits, pos)) return false;
    uint32_t length = uint32_t(sym - kLengthBase);
    const uint8_t* match = history.copy(pos, length);
    if (uint8_t* at = d.out.room(History::kCopied)) {
      History::copy_words(at, match, length);
      d.out.commit(length);
    } else if (!d.out.put_bytes(match, length)) {
      return false;
    }
  }
}

}  // namespace decode
