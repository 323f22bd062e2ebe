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

// The stored bytes, pulled from the source a buffer at a time. Bytes past
// `given` are delivered too; beyond_given() tells whether one was taken.
class ByteInput {
 public:
  static constexpr size_t kBufferBytes = 4096;
  static_assert(kBufferBytes >= kHeaderBytesMax, "the header fits the buffer");

  ByteInput(Source& source, uint64_t given) : source_(source), given_(given) {}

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

  uint64_t taken() const { return dropped_ + pos_; }
  uint64_t given() const { return given_; }
  bool beyond_given() const { return taken() > given_; }
  bool read_failed() const { return failed_; }

 private:
  bool refill() {
    dropped_ += pos_;
    pos_ = end_ = 0;
    return fill_more();
  }
  // Moves what is left to the front and reads behind it; false when no
  // byte came. A source that claims more bytes than there was room for
  // has failed: nothing is written past the buffer.
  bool fill_more() {
    if (done_) return false;
    if (pos_ > 0) {
      std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
      end_ -= pos_;
      dropped_ += pos_;
      pos_ = 0;
    }
    if (end_ == kBufferBytes) return false;
    long n = source_.read(buffer_ + end_, kBufferBytes - end_);
    if (n <= 0 || size_t(n) > kBufferBytes - end_) {
      done_ = true;
      failed_ = n != 0;
      return false;
    }
    end_ += size_t(n);
    return true;
  }

  Source& source_;
  uint64_t given_;
  uint64_t dropped_ = 0;  // bytes taken and gone from the buffer
  bool done_ = false;
  bool failed_ = false;
  size_t pos_ = 0, end_ = 0;
  uint8_t buffer_[kBufferBytes];
};

// Bits most significant first (Crunch, CrLZH): a w-bit value is the next w
// bits, the first of them its highest.
class MsbBits {
 public:
  explicit MsbBits(ByteInput& in) : in_(in) {}

  // false when the input ends first: the bits are not there.
  bool read(int width, uint32_t& value) {
    while (count_ < width) {
      uint8_t b;
      if (!in_.next(b)) return false;
      bits_ = (bits_ << 8) | b;
      count_ += 8;
    }
    count_ -= width;
    value = uint32_t(bits_ >> count_) & ((uint32_t(1) << width) - 1);
    return true;
  }

  bool bit(uint32_t& value) { return read(1, value); }

  // Drops the rest of the byte in hand: the next read starts at a byte.
  void align() { count_ -= count_ % 8; }

  // The next whole byte, after align().
  bool byte(uint8_t& value) {
    uint32_t v;
    if (!read(8, v)) return false;
    value = uint8_t(v);
    return true;
  }

 private:
  ByteInput& in_;
  uint64_t bits_ = 0;
  int count_ = 0;  // bits in hand, the lowest `count_` of bits_
};

// Bits least significant first (Squeeze).
class LsbBits {
 public:
  explicit LsbBits(ByteInput& in) : in_(in) {}

  bool bit(uint32_t& value) {
    if (count_ == 0) {
      uint8_t b;
      if (!in_.next(b)) return false;
      bits_ = b;
      count_ = 8;
    }
    value = bits_ & 1;
    bits_ >>= 1;
    --count_;
    return true;
  }

  // The next k bits (at most 9) as a number, the first of them its lowest,
  // without taking them; false when the input holds fewer.
  bool peek(int k, uint32_t& value) {
    if (count_ < k) {
      size_t need = size_t(k - count_ + 7) / 8;
      if (in_.ahead(need) < need) return false;
      const uint8_t* p = in_.ahead_bytes();
      uint32_t more = p[0];
      if (need > 1) more |= uint32_t(p[1]) << 8;
      value = (bits_ | more << count_) & ((uint32_t(1) << k) - 1);
      return true;
    }
    value = bits_ & ((uint32_t(1) << k) - 1);
    return true;
  }

  // Takes n of the bits peek() showed, the bytes they lie in with them.
  void skip(int n) {
    if (n <= count_) {
      bits_ >>= n;
      count_ -= n;
      return;
    }
    n -= count_;
    in_.skip(size_t(n / 8));
    if (n % 8 == 0) {
      bits_ = 0;
      count_ = 0;
      return;
    }
    bits_ = uint32_t(*in_.ahead_bytes()) >> (n % 8);
    count_ = 8 - n % 8;
    in_.skip(1);
  }

  // Drops the rest of the byte in hand.
  void align() { count_ = 0; }

 private:
  ByteInput& in_;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// The decoded bytes: held to kOutputCap, handed to the sink a piece at a
// time and summed for the checksum a piece at a time. Every way in checks
// the room left, so the cap holds inside a run, a string or a match.
class Output {
 public:
  static constexpr size_t kPieceBytes = 16384;
  enum class Stop { kNone, kCap, kSink };

  explicit Output(Sink& sink) : sink_(sink) {}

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
      if (!sink_.write(piece_, used_)) {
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

  Sink& sink_;
  uint64_t size_ = 0;  // bytes handed to the sink
  uint16_t sum_ = 0;   // of those bytes
  uint8_t first_ = 0;
  Stop stop_ = Stop::kNone;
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
  Decoding(Source& source, uint64_t given, Sink& sink, Result& r)
      : in(source, given), out(sink), result(r) {}

  // Records damage found at the present input position; returns false so
  // that a decoder can `return d.damaged("...")`.
  bool damaged(std::string detail) {
    result.detail = std::move(detail);
    result.damaged_at = in.taken();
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
// header) and, for Squeeze, result.squeeze_date when the date extension is
// there. false: d.damaged() was called, or the output or input stopped.
bool decode_squeeze(Decoding& d);
bool decode_crunch1(Decoding& d);
bool decode_crunch2(Decoding& d);
// low_bits: 6 for CrLZH v1, 5 for v2.
bool decode_crlzh(Decoding& d, int low_bits);

}  // namespace decode
