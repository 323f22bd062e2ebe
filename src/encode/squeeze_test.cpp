// Squeeze's tree, read from the stream by a walker of its own: the code is
// an optimal one for the symbols sent (its cost that of a Huffman code
// worked out here), of the least depth among the optimal ones where they
// differ, and at most 256 nodes; and runs come out as repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/encode_testing.h"

namespace encode {
namespace {

using namespace encode_testing;
using decode::Method;

constexpr int kEnd = 256;

// What the stream says: each symbol's code length by its tree, and how
// often the bit stream sends each.
struct Walked {
  bool ok = false;
  size_t nodes = 0;
  std::vector<int> depth = std::vector<int>(257, 0);
  std::vector<uint64_t> sent = std::vector<uint64_t>(257, 0);
};

uint16_t word_at(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

Walked walk(const std::string& stream) {
  Walked w;
  size_t at = 4;
  while (stream[at] != '\0') ++at;
  ++at;
  w.nodes = word_at(stream, at);
  at += 2;
  std::vector<std::pair<int, int>> table(w.nodes);
  auto entry = [](uint16_t v) { return int(int16_t(v)); };  // >= 0 a node, else a leaf
  for (size_t i = 0; i < w.nodes; ++i) {
    table[i] = {entry(word_at(stream, at)), entry(word_at(stream, at + 2))};
    at += 4;
  }
  auto symbol = [](int v) { return v == -257 ? kEnd : -v - 1; };
  // Depths, from the root down.
  std::vector<std::pair<int, int>> stack = {{0, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    for (int v : {table[size_t(node)].first, table[size_t(node)].second}) {
      if (v >= 0)
        stack.push_back({v, d + 1});
      else
        w.depth[size_t(symbol(v))] = d + 1;
    }
  }
  // The bits, least significant first.
  size_t bit = at * 8;
  int node = 0;
  while (bit < stream.size() * 8) {
    int b = (uint8_t(stream[bit / 8]) >> (bit % 8)) & 1;
    ++bit;
    int v = b ? table[size_t(node)].second : table[size_t(node)].first;
    if (v >= 0) {
      node = v;
      continue;
    }
    ++w.sent[size_t(symbol(v))];
    node = 0;
    if (symbol(v) == kEnd) {
      w.ok = true;
      break;
    }
  }
  return w;
}

// The cost of an optimal code for the counts: the sum of the weights of
// the nodes a Huffman construction makes.
uint64_t optimal_bits(const std::vector<uint64_t>& counts) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
  for (uint64_t c : counts)
    if (c > 0) q.push(c);
  if (q.size() == 1) return q.top();
  uint64_t total = 0;
  while (q.size() > 1) {
    uint64_t a = q.top();
    q.pop();
    uint64_t b = q.top();
    q.pop();
    total += a + b;
    q.push(a + b);
  }
  return total;
}

std::string words(size_t bytes, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    static const char* const kWords[] = {"squeeze ", "tree ", "node ", "bit ", "the ",
                                         "\r\n", "    ", "a ", "of "};
    out += kWords[(x >> 16) % 9];
  }
  return out.substr(0, bytes);
}

TEST(SqueezeTree, IsAnOptimalCodeForTheSymbolsSent) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += std::string(size_t(1 + b % 5), char(b));
  for (const std::string& data : {words(20000, 3), words(300, 5), all, std::string("A"),
                                  std::string(), std::string(5000, 'x') + "y"}) {
    std::string stream = expect_round_trip(Method::kSqueeze, data, "optimal");
    Walked w = walk(stream);
    ASSERT_TRUE(w.ok);
    EXPECT_LE(w.nodes, 256u);
    uint64_t bits = 0;
    size_t symbols = 0;
    for (int s = 0; s <= kEnd; ++s) {
      bits += w.sent[size_t(s)] * uint64_t(w.depth[size_t(s)]);
      if (w.sent[size_t(s)] > 0) ++symbols;
      // No code for a symbol never sent: every node earns its four bytes.
      EXPECT_EQ(w.depth[size_t(s)] > 0, w.sent[size_t(s)] > 0) << s;
    }
    EXPECT_EQ(w.nodes, std::max<size_t>(symbols, 2) - 1);
    EXPECT_EQ(bits, optimal_bits(w.sent));
  }
}

TEST(SqueezeTree, TiesAreBrokenForTheShallowerTree) {
  // Sent: 'a' once, 'b' and 'c' twice each, the end once. Joining the
  // end and 'a' leaves three subtrees of weight 2; joining the two leaves
  // first gives every symbol two bits, the other way three of them.
  std::string stream = expect_round_trip(Method::kSqueeze, "abbcc", "ties");
  Walked w = walk(stream);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.sent['b'], 2u);
  EXPECT_EQ(w.sent['c'], 2u);
  for (int s : {int('a'), int('b'), int('c'), kEnd}) EXPECT_EQ(w.depth[size_t(s)], 2) << s;
}

TEST(SqueezeRuns, LongRunsGoAsRepeatsOfTheByteJustSent) {
  std::string data = "AB" + std::string(1000, ' ') + "C";
  std::string stream = expect_round_trip(Method::kSqueeze, data, "runs");
  Walked w = walk(stream);
  ASSERT_TRUE(w.ok);
  // The run's first blank, then repeats of at most 254 more each: a
  // handful of symbols for the thousand bytes.
  EXPECT_GE(w.sent[0x90], 4u);
  EXPECT_LE(w.sent[' '] + w.sent[0x90], 7u);
  // Each 0x90 byte of the data is "90 00".
  std::string marks = "A" + std::string(7, '\x90') + "B";
  Walked m = walk(expect_round_trip(Method::kSqueeze, marks, "marks"));
  EXPECT_EQ(m.sent[0x90], 7u);
  EXPECT_EQ(m.sent[0x00], 7u);
}

}  // namespace
}  // namespace encode
