// The one entry point with sources that misbehave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/decode.h"
#include "support/decode_testing.h"

namespace decode {
namespace {

using namespace decode_testing;

// Copies what it has, but claims `extra` bytes more than it was asked for.
class OverclaimingSource : public bytes::Source {
 public:
  OverclaimingSource(const Bytes& data, long extra) : data_(data), extra_(extra) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    size_t n = std::min(max, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    got = n == 0 ? 0 : max + size_t(extra_);
    return 0;
  }

 private:
  Bytes data_;
  long extra_;
  size_t pos_ = 0;
};

TEST(DecodeSource, ClaimingMoreThanThereWasRoomForIsAFailure) {
  // A squeezed file of one byte, read in one go.
  Bytes file = Bytes("\x76\xFF", 2) + word('a') + Bytes("A\0", 2) + word(1) +
               word(0xFFFF - 'a') + word(0xFEFF) + Bytes("\x02", 1);
  for (long extra : {1L, 4096L, 1L << 30}) {
    OverclaimingSource source(file, extra);
    CollectSink sink;
    Result r = decode(source, file.size(), sink);
    EXPECT_EQ(r.outcome, Outcome::kReadFailed) << extra;
    EXPECT_EQ(r.error, 0) << "no code of the source's own: " << extra;
    EXPECT_EQ(sink.writes, 0) << extra;
  }
  CollectSink sink;
  Result r = decode_bytes(file, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "a");
}

}  // namespace
}  // namespace decode
