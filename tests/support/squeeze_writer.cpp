/*
 * Expands the data into symbols, builds a code tree over the distinct ones, then writes header,
 * tree, packed codes and optional date block into one string. The tree's nodes go into the file,
 * while its codes drive the encoding.
 */
#include "support/squeeze_writer.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

constexpr int kEnd = 256;  // the end code among the symbols

void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}

// The word a tree entry holds for a leaf.
uint16_t leaf_word(int symbol) {
  // Leaves have the top bit set, which keeps them apart from node indexes: 65 gives 0xFFBE.
  return symbol == kEnd ? uint16_t(0xFEFF) : uint16_t(0xFFFF - symbol);
}

struct Tree {
  std::vector<std::pair<uint16_t, uint16_t>> nodes;
  std::map<int, std::string> codes;  // symbol -> bits, "0" and "1"

  // The entry for symbols [lo, hi): a leaf, or a node made for them.
  uint16_t build(const std::vector<int>& symbols, size_t lo, size_t hi,
                 const std::string& path) {
    if (hi - lo == 1) {
      codes[symbols[lo]] = path;
      return leaf_word(symbols[lo]);
    }
    // The slot is taken before the recursion, so the root is node 0. It is filled by index
    // afterwards because the recursion can reallocate nodes.
    size_t index = nodes.size();
    nodes.emplace_back();
    size_t mid = (lo + hi) / 2;
    uint16_t zero = build(symbols, lo, mid, path + "0");
    uint16_t one = build(symbols, mid, hi, path + "1");
    nodes[index] = {zero, one};
    return uint16_t(index);
  }
};

}  // namespace

std::string squeezed(const std::string& stored_name, const std::string& data,
                     SqueezeDate date) {
  std::vector<int> stream;
  for (char c : data) {
    uint8_t b = uint8_t(c);
    stream.push_back(b);
    if (b == 0x90) stream.push_back(0x00);
  }
  std::set<int> used(stream.begin(), stream.end());
  used.insert(kEnd);
  std::vector<int> symbols(used.begin(), used.end());
  Tree tree;
  // With empty data only kEnd is left, and build would return a bare leaf with no node and an
  // empty code.
  if (symbols.size() == 1) {
    tree.nodes.push_back({leaf_word(kEnd), leaf_word(kEnd)});
    tree.codes[kEnd] = "0";
  } else {
    tree.build(symbols, 0, symbols.size(), "");
  }
  uint16_t sum = 0;
  // Sums the original bytes, without the 00 added after 0x90.
  for (char c : data) sum = uint16_t(sum + uint8_t(c));

  std::string out = "\x76\xFF";
  put16(out, sum);
  out += stored_name;
  out += '\0';
  put16(out, uint16_t(tree.nodes.size()));
  for (const auto& node : tree.nodes) {
    put16(out, node.first);
    put16(out, node.second);
  }
  std::string bits;
  for (int s : stream) bits += tree.codes[s];
  bits += tree.codes[kEnd];
  // For "A" the codes are "0" for 65 and "1" for kEnd, so the bits "01" pack to 0x02. Unused high
  // bits of the last byte stay zero.
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (size_t k = 0; k < 8 && i + k < bits.size(); ++k)
      if (bits[i + k] == '1') byte = uint8_t(byte | (1 << k));
    out += char(byte);
  }
  if (date.date != 0) {
    put16(out, 0xFF77);
    put16(out, date.date);
    put16(out, date.time);
    // The sum wraps modulo 65536.
    put16(out, uint16_t(0xFF77 + date.date + date.time));
  }
  return out;
}

}  // namespace testing_support
