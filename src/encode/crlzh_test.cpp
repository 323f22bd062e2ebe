// CrLZH's matches, read from the stream with the decoder's own tree and
// position code: none reaches further back than the blanks every decoder
// of the day starts with (1988 before the first byte, of the window's
// 2048), and runs and repeats are sent as matches.
#include <gtest/gtest.h>

#include <string>

#include "decode/crlzh_codes.h"
#include "decode/stream.h"
#include "encode/encode.h"
#include "encode/encode_testing.h"

namespace encode {
namespace {

using namespace encode_testing;
using decode::Method;

struct Walked {
  bool ok = false;
  uint64_t literals = 0, matches = 0;
  int64_t furthest_before_start = 0;  // how far before the first byte a match began
};

// The symbols and positions of a stream, as the second generation has
// them (five low bits), counted.
Walked walk(const std::string& stream) {
  Walked w;
  decode::Header h;
  std::string detail;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  if (decode::read_header(bytes, stream.size(), h, detail) != decode::Outcome::kGood) return w;
  bytes::MemorySource source(bytes + h.data_offset, stream.size() - h.data_offset);
  decode::ByteInput in(source, stream.size() - h.data_offset);
  decode::MsbBits bits(in);
  decode::crlzh::Tree tree;
  int64_t out = 0;
  for (;;) {
    int sym = tree.symbol(bits);
    if (sym < 0) return w;
    if (sym < 256) {
      ++w.literals;
      ++out;
      continue;
    }
    if (sym == decode::crlzh::kEndSymbol) break;
    uint32_t first;
    if (!bits.read(8, first)) return w;
    const decode::crlzh::PositionPrefix& p = decode::crlzh::kPositions.entry[first];
    int more = p.length + 5 - 8;
    uint32_t rest = 0;
    if (more > 0 && !bits.read(more, rest)) return w;
    uint32_t v = (first << more) | rest;
    uint32_t pos = (uint32_t(p.upper) << 5) | (v & 31);
    int64_t from = out - int64_t(pos) - 1;  // where the match begins
    if (-from > w.furthest_before_start) w.furthest_before_start = -from;
    ++w.matches;
    out += sym - decode::crlzh::kLengthBase;
  }
  w.ok = true;
  return w;
}

TEST(CrLzhMatches, ReachNoFurtherBackThanTheBlanksEveryDecoderHas) {
  // Blanks first, and long runs of them after: matches into the window's
  // blanks are there for the taking, as far back as the window goes.
  std::string data = std::string(300, ' ') + "X" + std::string(2000, ' ') + "text";
  for (int i = 0; i < 50; ++i) data += std::string(size_t(40 + i), ' ') + char('a' + i % 26);
  std::string stream = expect_round_trip(Method::kCrLzh2, data, "blanks");
  Walked w = walk(stream);
  ASSERT_TRUE(w.ok);
  EXPECT_GT(w.furthest_before_start, 0);  // the blanks are used
  EXPECT_LE(w.furthest_before_start, 1988);
  EXPECT_LT(w.literals, 60u);
}

TEST(CrLzhMatches, RunsAndRepeatsAreSentAsMatches) {
  std::string data = "ab" + std::string(5000, 'c');
  for (int i = 0; i < 100; ++i) data += "a phrase said over and over, ";
  std::string stream = expect_round_trip(Method::kCrLzh2, data, "repeats");
  Walked w = walk(stream);
  ASSERT_TRUE(w.ok);
  EXPECT_LT(w.literals, 40u);
  EXPECT_GT(w.matches, 5000u / 60);
  EXPECT_LT(stream.size(), 700u);
}

}  // namespace
}  // namespace encode
