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
// `given` are delivered too; the first one taken marks beyond_given().
class ByteInput {
 public:
  static constexpr size_t kBufferBytes = 4096;
  static_assert(kBufferBytes >= kHeaderBytesMax, "the header fits the buffer");

  ByteInput(Source& source, uint64_t given) : source_(source), given_(given) {}

  // The next byte; false at the end of the source (or when it failed).
  bool next(uint8_t& byte) {
    if (pos_ == end_ && !refill()) return false;
    byte = buffer_[pos_++];
    if (++taken_ > given_) beyond_given_ = true;
    return true;
  }

  // Copies up to n of the next bytes without taking them; how many there
  // are. n is at most kBufferBytes.
  size_t peek(uint8_t* out, size_t n) {
    while (end_ - pos_ < n && fill_more()) {
    }
    size_t have = end_ - pos_ < n ? end_ - pos_ : n;
    std::memcpy(out, buffer_ + pos_, have);
    return have;
  }

  // Takes n bytes that peek showed.
  void skip(size_t n) {
    pos_ += n;
    taken_ += n;
    if (taken_ > given_) beyond_given_ = true;
  }

  uint64_t taken() const { return taken_; }
  uint64_t given() const { return given_; }
  bool beyond_given() const { return beyond_given_; }
  bool read_failed() const { return failed_; }

 private:
  bool refill() {
    pos_ = end_ = 0;
    return fill_more();
  }
  // Moves what is left to the front and reads behind it; false when no
  // byte came.
  bool fill_more() {
    if (done_) return false;
    if (pos_ > 0) {
      std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (end_ == kBufferBytes) return false;
    long n = source_.read(buffer_ + end_, kBufferBytes - end_);
    if (n <= 0) {
      done_ = true;
      failed_ = n < 0;
      return false;
    }
    end_ += size_t(n);
    return true;
  }

  Source& source_;
  uint64_t given_;
  uint64_t taken_ = 0;
  bool beyond_given_ = false;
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

  // Drops the rest of the byte in hand.
  void align() { count_ = 0; }

 private:
  ByteInput& in_;
  uint32_t bits_ = 0;
  int count_ = 0;
};

// The decoded bytes: summed for the checksum, held to kOutputCap, handed to
// the sink a piece at a time.
class Output {
 public:
  static constexpr size_t kPieceBytes = 16384;
  enum class Stop { kNone, kCap, kSink };

  explicit Output(Sink& sink) : sink_(sink) {}

  // false once the output has stopped (the cap reached or the sink failed).
  bool put(uint8_t b) {
    if (size_ >= kOutputCap) return stop(Stop::kCap);
    if (used_ == kPieceBytes && !flush()) return false;
    if (size_ == 0) first_ = b;
    piece_[used_++] = b;
    sum_ = uint16_t(sum_ + b);
    ++size_;
    return true;
  }

  // n copies of b.
  bool put_run(uint8_t b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (!put(b)) return false;
    return true;
  }

  // Hands what is held to the sink, also once the cap has stopped the
  // output (the bytes before it were decoded); false once stopped.
  bool flush() {
    if (stop_ == Stop::kSink) return false;
    if (used_ > 0 && !sink_.write(piece_, used_)) {
      stop_ = Stop::kSink;
      return false;
    }
    used_ = 0;
    return stop_ == Stop::kNone;
  }

  uint64_t size() const { return size_; }
  uint16_t sum() const { return sum_; }
  uint8_t first() const { return first_; }
  Stop stopped() const { return stop_; }

 private:
  bool stop(Stop why) {
    if (stop_ == Stop::kNone) stop_ = why;
    return false;
  }

  Sink& sink_;
  uint64_t size_ = 0;
  uint16_t sum_ = 0;
  uint8_t first_ = 0;
  Stop stop_ = Stop::kNone;
  size_t used_ = 0;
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
