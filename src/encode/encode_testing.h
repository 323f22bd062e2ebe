// What the encoders' tests share: sources made from a rule instead of a
// buffer (so that 16 MiB cost no memory and can be read as often as an
// encoder likes), a sink that checks what it is given against such a rule,
// and the round trip through the project's decoders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "decode/decode.h"
#include "encode/encode.h"
#include "members/methods.h"
#include "support/case_names.h"
#include "support/decode_testing.h"

namespace decode {
// A method's name in a parameterised case's description.
inline void PrintTo(Method m, std::ostream* os) {
  const encode::Writer* w = encode::writer_of(m);
  *os << (w != nullptr ? w->name : members::method_name(m));
}
}  // namespace decode

namespace encode_testing {

using Bytes = std::string;

inline const char* method_label(decode::Method m) {
  const encode::Writer* w = encode::writer_of(m);
  return w != nullptr ? w->name : members::method_name(m);
}

// The bytes of a file of `size` bytes, from a rule: every byte the same,
// or bytes that look random (the same ones at each reading).
class RuleSource : public bytes::RandomSource {
 public:
  enum class Rule { kOneByte, kRandom };
  RuleSource(Rule rule, uint64_t size, uint8_t byte = 'A')
      : rule_(rule), size_(size), byte_(byte) {}
  uint64_t size() const override { return size_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    got = offset >= size_ ? 0 : size_t(std::min<uint64_t>(max, size_ - offset));
    for (size_t i = 0; i < got; ++i) buffer[i] = at(offset + i);
    return 0;
  }
  // The byte at `offset`: for kRandom, a byte of a splitmix64 value of
  // the offset's eight-byte group.
  uint8_t at(uint64_t offset) const {
    if (rule_ == Rule::kOneByte) return byte_;
    uint64_t z = (offset / 8 + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return uint8_t(z >> (8 * (offset % 8)));
  }

 private:
  Rule rule_;
  uint64_t size_;
  uint8_t byte_;
};

// Checks each byte it is given against a rule source's.
class RuleSink : public bytes::Sink {
 public:
  explicit RuleSink(const RuleSource& rule) : rule_(rule) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i)
      if (first_wrong == UINT64_MAX && data[i] != rule_.at(count + i)) first_wrong = count + i;
    count += length;
    return 0;
  }
  uint64_t count = 0;
  uint64_t first_wrong = UINT64_MAX;  // the offset of the first byte that differs

 private:
  const RuleSource& rule_;
};

struct Encoded {
  encode::Result result;
  Bytes stream;
};

// The file's own name, as the round trips store it.
constexpr const char* kName = "FOO.DOC";

inline encode::Options named(const std::string& name = kName) {
  encode::Options o;
  o.name = name;
  return o;
}

// Collects the stream.
class StreamSink : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  Bytes bytes;
};

inline Encoded encode_source(decode::Method m, bytes::RandomSource& in,
                             const encode::Options& o = named()) {
  StreamSink sink;
  Encoded e;
  e.result = encode::encode(m, in, o, sink);
  e.stream = std::move(sink.bytes);
  return e;
}

inline Encoded encode_bytes(decode::Method m, const Bytes& data,
                            const encode::Options& o = named()) {
  bytes::MemoryRandomSource in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return encode_source(m, in, o);
}

// The stream decoded by the project's decoders, every byte of it given.
inline decode::Result decode_stream(const Bytes& stream, bytes::Sink& sink) {
  bytes::MemorySource in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  return decode::decode(in, stream.size(), sink);
}

// What every stream must be, decoded: good, of the method, under the name,
// with the checksum the encoder reports, which is the bytes' sum.
inline void expect_sound(decode::Method m, const Encoded& e, const decode::Result& r,
                         uint16_t sum, const std::string& what) {
  EXPECT_EQ(e.result.outcome, encode::Outcome::kDone) << what << ": " << e.result.detail;
  EXPECT_EQ(e.result.written, e.stream.size()) << what;
  EXPECT_EQ(e.result.checksum, sum) << what;
  EXPECT_EQ(r.outcome, decode::Outcome::kGood) << what << ": " << r.detail;
  EXPECT_EQ(r.header.method, m) << what;
  EXPECT_EQ(r.header.name, kName) << what;
  EXPECT_EQ(r.stored_checksum, sum) << what;
  EXPECT_FALSE(r.checksum_counts_first_byte_twice) << what;
  EXPECT_FALSE(r.used_whole_sectors) << what;
}

// Encodes `data` and decodes it again: sound, and the same bytes. The
// stream, for the caller's own checks.
inline Bytes expect_round_trip(decode::Method m, const Bytes& data, const std::string& what) {
  Encoded e = encode_bytes(m, data);
  decode_testing::CollectSink back;
  decode::Result r = decode_stream(e.stream, back);
  expect_sound(m, e, r, decode_testing::byte_sum(data), what);
  EXPECT_EQ(r.decoded_size, data.size()) << what;
  EXPECT_TRUE(back.bytes == data) << what << ": the bytes differ";
  return e.stream;
}

// The methods written.
constexpr decode::Method kMethods[] = {decode::Method::kSqueeze, decode::Method::kCrunch2,
                                       decode::Method::kCrLzh2};

}  // namespace encode_testing
