// The one byte interface every layer moves bytes through: a source that
// hands out the next bytes, a source read at any offset, a sink that takes
// bytes in pieces, and the few small ones every user of them needs. Header
// only, below every other layer: it knows no file, no library and no
// format. The file-backed ones are the platform's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bytes {

// A source's or sink's own failure code (an errno value, say); 0 is none.
// Whoever moves bytes between them never looks into one: it stops and
// hands it back as it was given.
using Error = int;

// The next bytes of something read from start to end.
class Source {
 public:
  virtual ~Source() = default;
  // Up to `max` next bytes into `buffer`, `got` of them (0 at the end).
  virtual Error read(uint8_t* buffer, size_t max, size_t& got) = 0;
};

// Bytes read at any offset: a file of known size.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual uint64_t size() const = 0;
  // Up to `max` bytes from `offset` into `buffer`, `got` of them (fewer
  // only at the end).
  virtual Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) = 0;
};

// Where bytes go, in pieces. A sink takes every byte it is given or says
// why not.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Error write(const uint8_t* data, size_t length) = 0;
};

// Keeps nothing.
class NullSink : public Sink {
 public:
  Error write(const uint8_t*, size_t) override { return 0; }
};

// Counts what passes on to the next sink (none: it is dropped).
class CountingSink : public Sink {
 public:
  CountingSink() = default;
  explicit CountingSink(Sink& next) : next_(&next) {}
  Error write(const uint8_t* data, size_t length) override {
    if (next_ != nullptr) {
      if (Error e = next_->write(data, length)) return e;
    }
    count += length;
    return 0;
  }
  uint64_t count = 0;

 private:
  Sink* next_ = nullptr;
};

// Bytes collected in memory; with a limit, a piece that would take them
// past it is refused whole with kPastLimit (never an errno: the caller
// says what the limit meant).
class MemorySink : public Sink {
 public:
  static constexpr Error kPastLimit = -1;
  static constexpr uint64_t kNoLimit = ~uint64_t(0);
  explicit MemorySink(uint64_t limit = kNoLimit) : limit_(limit) {}
  Error write(const uint8_t* data, size_t length) override {
    if (length > limit_ - bytes.size()) return kPastLimit;
    bytes.insert(bytes.end(), data, data + length);
    return 0;
  }
  uint64_t limit() const { return limit_; }
  std::vector<uint8_t> bytes;

 private:
  uint64_t limit_;
};

// Bytes in memory, read from start to end.
class MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  Error read(uint8_t* buffer, size_t max, size_t& got) override {
    got = std::min(max, length_ - pos_);
    if (got > 0) std::memcpy(buffer, data_ + pos_, got);
    pos_ += got;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

// Bytes in memory, read at any offset.
class MemoryRandomSource : public RandomSource {
 public:
  MemoryRandomSource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  uint64_t size() const override { return length_; }
  Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    got = offset >= length_ ? 0 : size_t(std::min<uint64_t>(max, length_ - offset));
    if (got > 0) std::memcpy(buffer, data_ + offset, got);
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace bytes
