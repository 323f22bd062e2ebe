// The pieces every encoder is made of: the input read a piece at a time,
// the output handed to the sink a piece at a time, bit writers in both bit
// orders, and the state of one encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encode/encode.h"

namespace encode {

// One reading of the input from its start, a piece at a time, summing its
// bytes as they go by. The source's size is taken as the input's length:
// a source that ends sooner has changed since (or fails).
class Reader {
 public:
  static constexpr size_t kPieceBytes = 32768;

  Reader(bytes::RandomSource& source, uint64_t size) : source_(source), size_(size) {}

  // Up to `max` next bytes into `buffer`: how many (0 at the end, or once
  // the reading has failed or found the input shorter).
  size_t read(uint8_t* buffer, size_t max) {
    if (failed_ || short_ || offset_ >= size_) return 0;
    if (max > size_ - offset_) max = size_t(size_ - offset_);
    size_t got = 0;
    bytes::Error e = source_.read_at(offset_, buffer, max, got);
    if (e != 0 || got > max) {
      failed_ = true;
      error_ = e;
      return 0;
    }
    if (got == 0) {
      short_ = true;
      return 0;
    }
    uint32_t s = 0;
    for (size_t i = 0; i < got; ++i) s += buffer[i];
    sum_ = uint16_t(sum_ + s);
    offset_ += got;
    return got;
  }

  // Reads until `buffer` holds `want` bytes or the input ends: how many.
  size_t fill(uint8_t* buffer, size_t want) {
    size_t have = 0;
    while (have < want) {
      size_t got = read(buffer + have, want - have);
      if (got == 0) break;
      have += got;
    }
    return have;
  }

  bool failed() const { return failed_; }
  bytes::Error error() const { return error_; }
  // The source ended before its size.
  bool cut_short() const { return short_; }
  bool whole() const { return !failed_ && !short_ && offset_ == size_; }
  uint64_t offset() const { return offset_; }
  uint16_t sum() const { return sum_; }

 private:
  bytes::RandomSource& source_;
  uint64_t size_;
  uint64_t offset_ = 0;
  uint16_t sum_ = 0;
  bool failed_ = false;
  bool short_ = false;
  bytes::Error error_ = 0;
};

// The stream's bytes, handed to the sink a piece at a time. Once the sink
// has refused a piece, nothing more is handed on.
class ByteOutput {
 public:
  static constexpr size_t kPieceBytes = 16384;

  explicit ByteOutput(bytes::Sink& sink) : sink_(sink) {}

  void put(uint8_t b) {
    if (used_ == kPieceBytes) flush();
    piece_[used_++] = b;
  }
  void put_bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) put(p[i]);
  }
  void put_word(uint16_t w) {
    put(uint8_t(w & 0xFF));
    put(uint8_t(w >> 8));
  }
  // Four bytes, the highest of `w` first.
  void put_high_first(uint32_t w) {
    if (kPieceBytes - used_ < 4) flush();
    piece_[used_] = uint8_t(w >> 24);
    piece_[used_ + 1] = uint8_t(w >> 16);
    piece_[used_ + 2] = uint8_t(w >> 8);
    piece_[used_ + 3] = uint8_t(w);
    used_ += 4;
  }

  // Hands what is held on; false once the sink has refused a piece.
  bool flush() {
    if (error_ == 0 && used_ > 0) {
      error_ = sink_.write(piece_, used_);
      if (error_ == 0) written_ += used_;
    }
    used_ = 0;
    return error_ == 0;
  }

  bool failed() const { return error_ != 0; }
  bytes::Error error() const { return error_; }
  // Bytes handed to the sink, and those held besides.
  uint64_t written() const { return written_; }
  uint64_t size() const { return written_ + used_; }

 private:
  bytes::Sink& sink_;
  bytes::Error error_ = 0;
  uint64_t written_ = 0;
  size_t used_ = 0;
  uint8_t piece_[kPieceBytes];
};

// Bits most significant first (Crunch, CrLZH): a w-bit value goes out as
// its w bits, the highest first.
class MsbBitWriter {
 public:
  explicit MsbBitWriter(ByteOutput& out) : out_(out) {}

  // `width` (at most 32) low bits of `value`.
  void put(uint64_t value, int width) {
    reg_ = (reg_ << width) | (value & ((uint64_t(1) << width) - 1));
    count_ += width;
    if (count_ >= 32) {
      count_ -= 32;
      out_.put_high_first(uint32_t(reg_ >> count_));
    }
  }

  // Zero bits to the next byte boundary; every bit out.
  void align() {
    if (count_ % 8 != 0) put(0, 8 - count_ % 8);
    while (count_ >= 8) {
      count_ -= 8;
      out_.put(uint8_t(reg_ >> count_));
    }
  }

  // Bits written, the partial byte's among them.
  uint64_t bits() const { return (out_.size() * 8) + uint64_t(count_); }

 private:
  ByteOutput& out_;
  uint64_t reg_ = 0;  // the last count_ bits not yet out
  int count_ = 0;
};

// Bits least significant first (Squeeze): stream bit k is bit k % 8 of
// byte k / 8.
class LsbBitWriter {
 public:
  explicit LsbBitWriter(ByteOutput& out) : out_(out) {}

  // `width` (at most 56) bits of `value`, the lowest first.
  void put(uint64_t value, int width) {
    reg_ |= (value & ((uint64_t(1) << width) - 1)) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.put(uint8_t(reg_));
      reg_ >>= 8;
      count_ -= 8;
    }
  }

  void align() {
    if (count_ > 0) put(0, 8 - count_);
  }

 private:
  ByteOutput& out_;
  uint64_t reg_ = 0;
  int count_ = 0;
};

// One encoding: the input, its size, the output and the result so far.
struct Encoding {
  Encoding(bytes::RandomSource& source, bytes::Sink& sink, Result& r)
      : input(source), size(source.size()), out(sink), result(r) {}

  // The outcome of a reading of the input that did not end whole.
  void reading_failed(const Reader& reader) {
    if (reader.failed()) {
      result.outcome = Outcome::kReadFailed;
      result.error = reader.error();
    } else {
      result.outcome = Outcome::kInputChanged;
      result.detail = "the input ended at " + std::to_string(reader.offset()) +
                      " bytes, not " + std::to_string(size);
    }
  }

  bytes::RandomSource& input;
  uint64_t size;
  // The header as far as the method does not write it itself: Squeeze's
  // name field; Crunch's and CrLZH's signature, field and levels.
  std::vector<uint8_t> header;
  ByteOutput out;
  Result& result;
};

// The format bodies: each writes the whole stream (the header bytes given
// in `header` among it), reading the input as often as it needs; false
// with the result's outcome set when it could not.
bool encode_squeeze(Encoding& e, const Options& options);
bool encode_crunch2(Encoding& e);
bool encode_crlzh2(Encoding& e);

}  // namespace encode
