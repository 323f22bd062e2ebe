// The pieces every decoder is made of: the input pulled through a fixed
// buffer, bit readers in both bit orders, the output with its checksum and
// cap, the run-length layer, and the state of one decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "decode/decode.h"

namespace decode {

// The bit readers load eight bytes at a time as a word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bytes load low first");

// The stored bytes, pulled from the source a buffer at a time. Bytes past
// `given` are delivered too; beyond_given() tells whether one was taken.
class ByteInput {
 public:
  static constexpr size_t kBufferBytes = 4096;
  // The longest header, and the eight bytes kept when reading on.
  static_assert(kBufferBytes >= kHeaderBytesMax + 8, "the header fits the buffer");

  ByteInput(bytes::Source& source, uint64_t given) : source_(source), given_(given) {}

  // The next byte; false at the end of the source (or when it failed).
  bool next(uint8_t& byte) {
    if (pos_ == end_ && !refill()) return false;
    byte = buffer_[pos_++];
    return true;
  }

  // Reads on until n (at most kBufferBytes) bytes not yet taken lie in the
  // buffer, or the source has no more; how many lie there, from ahead_bytes().
  size_t ahead(size_t n) {
    while (end_ - pos_ < n && fill_more()) {
    }
    return end_ - pos_;
  }
  const uint8_t* ahead_bytes() const { return buffer_ + pos_; }

  // Copies up to n of the next bytes without taking them; how many there
  // are. n is at most kBufferBytes.
  size_t peek(uint8_t* out, size_t n) {
    size_t have = ahead(n) < n ? end_ - pos_ : n;
    std::memcpy(out, buffer_ + pos_, have);
    return have;
  }

  // Takes n bytes that ahead() or peek() showed.
  void skip(size_t n) { pos_ += n; }

  // Puts back the last n bytes taken (n at most kKeptBytes), for a bit
  // reader that took more than it used: the buffer keeps that many taken
  // bytes when it reads on.
  static constexpr size_t kKeptBytes = 8;
  void give_back(size_t n) { pos_ -= n; }

  uint64_t taken() const { return dropped_ + pos_; }
  uint64_t given() const { return given_; }
  bool beyond_given() const { return taken() > given_; }
  bool read_failed() const { return failed_; }
  // The source's code for its failure; 0 when it claimed too many bytes.
  bytes::Error error() const { return error_; }

 private:
  bool refill() { return fill_more(); }
  // Moves what is left, and the last kKeptBytes taken, to the front and
  // reads behind it; false when no byte came. A source that claims more
  // bytes than there was room for has failed: nothing is written past the
  // buffer.
  bool fill_more() {
    if (done_) return false;
    size_t keep = pos_ < kKeptBytes ? pos_ : kKeptBytes;
    if (pos_ > keep) {
      size_t from = pos_ - keep;
      std::memmove(buffer_, buffer_ + from, end_ - from);
      end_ -= from;
      dropped_ += from;
      pos_ = keep;
    }
    if (end_ == kBufferBytes) return false;
    size_t n = 0;
    error_ = source_.read(buffer_ + end_, kBufferBytes - end_, n);
    if (error_ != 0 || n == 0 || n > kBufferBytes - end_) {
      done_ = true;
      failed_ = error_ != 0 || n != 0;
      return false;
    }
    end_ += n;
    return true;
  }

  bytes::Source& source_;
  uint64_t given_;
  uint64_t dropped_ = 0;  // bytes taken and gone from the buffer
  bool done_ = false;
  bool failed_ = false;
  bytes::Error error_ = 0;
  size_t pos_ = 0, end_ = 0;
  uint8_t buffer_[kBufferBytes];
};

// Bits most significant first (Crunch, CrLZH): a w-bit value is the next w
// bits, the first of them its highest. The bits come through a register
// of 64, filled a few bytes at a time; what it holds unused goes back to
// the input when the reader is done (or settle() is called), so that the
// input counts as taken exactly the bytes a bit was used from. A read the
// input cannot satisfy takes every byte there was.
class MsbBits {
 public:
  explicit MsbBits(ByteInput& in) : in_(in) {}
  ~MsbBits() { settle(); }
  MsbBits(const MsbBits&) = delete;
  MsbBits& operator=(const MsbBits&) = delete;

  // false when the input ends first: the bits are not there.
  __attribute__((always_inline)) bool read(int width, uint32_t& value) {
    if (count_ < width && !fill(width)) return drain();
    value = width == 0 ? 0 : uint32_t(reg_ >> (64 - width));
    reg_ <<= width;
    count_ -= width;
    return true;
  }

  bool bit(uint32_t& value) { return read(1, value); }

  // The next k bits (at most 32) as a number, the first of them its
  // highest, without taking them; false when the input holds fewer.
  bool peek(int k, uint32_t& value) {
    if (count_ < k && !fill(k)) return false;
    value = uint32_t(reg_ >> (64 - k));
    return true;
  }

  // Takes n of the bits peek() showed.
  void skip(int n) {
    reg_ <<= n;
    count_ -= n;
  }

  // Drops the rest of the byte in hand: the next read starts at a byte.
  void align() { skip(count_ % 8); }

  // The next whole byte, after align().
  bool byte(uint8_t& value) {
    uint32_t v;
    if (!read(8, v)) return false;
    value = uint8_t(v);
    return true;
  }

  // Gives the whole bytes in hand back to the input.
  void settle() {
    in_.give_back(size_t(count_ / 8));
    count_ %= 8;
  }

 private:
  // Takes bytes into the register until it holds `want` bits or more;
  // false when the input has too few.
  __attribute__((noinline)) bool fill(int want) {
    size_t room = size_t(64 - count_) / 8;
    size_t have = in_.ahead(8);
    const uint8_t* p = in_.ahead_bytes();
    if (have >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      w = __builtin_bswap64(w);
      int bits = int(room) * 8;
      if (bits > 0) reg_ |= (w >> (64 - bits)) << (64 - count_ - bits);
      count_ += bits;
      in_.skip(room);
      return count_ >= want;
    }
    if (have > room) have = room;
    for (size_t i = 0; i < have; ++i) {
      reg_ |= uint64_t(p[i]) << (56 - count_);
      count_ += 8;
    }
    in_.skip(have);
    return count_ >= want;
  }
  // The input ended within a read: all of it counts as taken.
  bool drain() {
    reg_ = 0;
    count_ = 0;
    return false;
  }

  ByteInput& in_;
  uint64_t reg_ = 0;  // the next bit is the highest
  int count_ = 0;
};

// Bits least significant first (Squeeze), through a register as MsbBits.
class LsbBits {
 public:
  explicit LsbBits(ByteInput& in) : in_(in) {}
  ~LsbBits() { settle(); }
  LsbBits(const LsbBits&) = delete;
  LsbBits& operator=(const LsbBits&) = delete;

  bool bit(uint32_t& value) {
    if (count_ == 0 && !fill(1)) return drain();
    value = uint32_t(reg_ & 1);
    reg_ >>= 1;
    --count_;
    return true;
  }

  // The next k bits (at most 32) as a number, the first of them its
  // lowest, without taking them; false when the input holds fewer.
  bool peek(int k, uint32_t& value) {
    if (count_ < k && !fill(k)) return false;
    value = uint32_t(reg_ & ((uint64_t(1) << k) - 1));
    return true;
  }

  // Takes n of the bits peek() showed.
  void skip(int n) {
    reg_ >>= n;
    count_ -= n;
  }

  // Gives the whole bytes in hand back to the input.
  void settle() {
    in_.give_back(size_t(count_ / 8));
    reg_ &= (uint64_t(1) << (count_ % 8)) - 1;
    count_ %= 8;
  }

 private:
  __attribute__((noinline)) bool fill(int want) {
    size_t room = size_t(64 - count_) / 8;
    size_t have = in_.ahead(8);
    const uint8_t* p = in_.ahead_bytes();
    if (have >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      int bits = int(room) * 8;
      if (bits > 0) reg_ |= (bits == 64 ? w : w & ((uint64_t(1) << bits) - 1)) << count_;
      count_ += bits;
      in_.skip(room);
      return count_ >= want;
    }
    if (have > room) have = room;
    for (size_t i = 0; i < have; ++i) {
      reg_ |= uint64_t(p[i]) << count_;
      count_ += 8;
    }
    in_.skip(have);
    return count_ >= want;
  }
  bool drain() {
    reg_ = 0;
    count_ = 0;
    return false;
  }

  ByteInput& in_;
  uint64_t reg_ = 0;  // the next bit is the lowest
  int count_ = 0;
};

// The decoded bytes: held to kOutputCap, handed to the sink a piece at a
// time and summed for the checksum a piece at a time. Every way in checks
// the room left, so the cap holds inside a run, a string or a match.
class Output {
 public:
  static constexpr size_t kPieceBytes = 16384;
  enum class Stop { kNone, kCap, kSink };

  explicit Output(bytes::Sink& sink) : sink_(sink) {}

  // false once the output has stopped (the cap reached or the sink failed).
  bool put(uint8_t b) {
    if (used_ == room_ && !make_room()) return false;
    piece_[used_++] = b;
    return true;
  }

  // n copies of b.
  bool put_run(uint8_t b, size_t n) {
    while (n > 0) {
      if (used_ == room_ && !make_room()) return false;
      size_t k = room_ - used_ < n ? room_ - used_ : n;
      std::memset(piece_ + used_, b, k);
      used_ += k;
      n -= k;
    }
    return true;
  }

  // n bytes from `data`, which must not lie in the piece.
  bool put_bytes(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (used_ == room_ && !make_room()) return false;
      size_t k = room_ - used_ < n ? room_ - used_ : n;
      std::memcpy(piece_ + used_, data, k);
      used_ += k;
      data += k;
      n -= k;
    }
    return true;
  }

  // Where n more bytes go in the piece as it is, within the cap, for
  // commit() to count once written; nullptr when they do not fit (put()
  // and put_bytes() hand the piece on first).
  uint8_t* room(size_t n) { return room_ - used_ >= n ? piece_ + used_ : nullptr; }
  void commit(size_t n) { used_ += n; }

  // Hands what is held to the sink, also once the cap has stopped the
  // output (the bytes before it were decoded); false once stopped.
  bool flush() {
    if (stop_ == Stop::kSink) return false;
    if (used_ > 0) {
      error_ = sink_.write(piece_, used_);
      if (error_ != 0) {
        stop_ = Stop::kSink;
        return false;
      }
      if (size_ == 0) first_ = piece_[0];
      sum_ = uint16_t(sum_ + piece_sum());
      size_ += used_;
      used_ = 0;
      room_ = room_for(size_);
    }
    return stop_ == Stop::kNone;
  }

  uint64_t size() const { return size_ + used_; }
  uint16_t sum() const { return uint16_t(sum_ + piece_sum()); }
  uint8_t first() const { return size_ > 0 ? first_ : used_ > 0 ? piece_[0] : 0; }
  Stop stopped() const { return stop_; }
  // The sink's code, once it has refused a piece.
  bytes::Error error() const { return error_; }

 private:
  // How much of a piece may be filled once `flushed` bytes are out.
  static size_t room_for(uint64_t flushed) {
    uint64_t left = kOutputCap - flushed;
    return left < kPieceBytes ? size_t(left) : kPieceBytes;
  }

  // The piece is full or the cap reached: hands the piece on when it is
  // the piece; false when the output stops here.
  bool make_room() {
    if (stop_ != Stop::kNone) return false;
    if (size_ + used_ >= kOutputCap) {
      stop_ = Stop::kCap;
      return false;
    }
    return flush();
  }

  uint16_t piece_sum() const {
    uint32_t s = 0;
    for (size_t i = 0; i < used_; ++i) s += piece_[i];
    return uint16_t(s);
  }

  bytes::Sink& sink_;
  uint64_t size_ = 0;  // bytes handed to the sink
  uint16_t sum_ = 0;   // of those bytes
  uint8_t first_ = 0;
  Stop stop_ = Stop::kNone;
  bytes::Error error_ = 0;
  size_t used_ = 0;
  size_t room_ = room_for(0);
  uint8_t piece_[kPieceBytes];
};

// The run-length layer of Squeeze and Crunch: "90 n" repeats the byte
// before it to n copies in all, "90 00" is a literal 0x90. Its state lives
// for the whole file.
class Rle {
 public:
  explicit Rle(Output& out) : out_(out) {}

  bool put(uint8_t b) {
    if (pending_) {
      pending_ = false;
      if (b == 0) return out_.put(0x90);
      return out_.put_run(rep_, uint32_t(b) - 1);
    }
    if (b == 0x90) {
      pending_ = true;
      return true;
    }
    rep_ = b;
    return out_.put(b);
  }

  // A "90" waits for its count.
  bool pending() const { return pending_; }
  // Bytes without 0x90 went to the output directly: `last` of them is the
  // one a run repeats.
  void repeat_next(uint8_t last) { rep_ = last; }

  // The bytes of a string, in order; `plain` when none of them is 0x90,
  // so that they go on whole.
  bool put_all(const uint8_t* p, size_t n, bool plain) {
    if (plain && !pending_ && n > 0) {
      rep_ = p[n - 1];
      return out_.put_bytes(p, n);
    }
    for (size_t i = 0; i < n; ++i)
      if (!put(p[i])) return false;
    return true;
  }

 private:
  Output& out_;
  uint8_t rep_ = 0;
  bool pending_ = false;
};

// One decoding: its input, its output and its result so far.
struct Decoding {
  Decoding(bytes::Source& source, uint64_t given, bytes::Sink& sink, Result& r)
      : in(source, given), out(sink), result(r) {}

  // Records damage found; returns false so that a decoder can `return
  // d.damaged("...")`. Where in the input it lay is taken once the body
  // has returned and its bit reader given back what it did not use.
  bool damaged(std::string detail) {
    result.detail = std::move(detail);
    damage_noted = true;
    return false;
  }

  ByteInput in;
  Output out;
  Result& result;
  bool damage_noted = false;
};

// The format bodies. Each starts with the input just past the header and
// returns true once its end code is read, with result.stored_checksum set
// (Crunch and CrLZH read it after the end code; Squeeze has it from the
// header) and, for Squeeze, result.squeeze_stamp when the date extension is
// there. false: d.damaged() was called, or the output or input stopped.
bool decode_squeeze(Decoding& d);
bool decode_crunch1(Decoding& d);
bool decode_crunch2(Decoding& d);
// low_bits: 6 for CrLZH v1, 5 for v2.
bool decode_crlzh(Decoding& d, int low_bits);

}  // namespace decode
