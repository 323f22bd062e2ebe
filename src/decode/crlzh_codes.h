// CrLZH, both generations: its codes, one home for the decoder that reads
// them and the encoder that writes them. The adaptive Huffman tree of its
// 315 symbols (256 literals, the end, 58 match lengths), as the decoder
// walks it and as the encoder climbs it, and how every symbol coded
// changes it; and the fixed prefix code of a match position's upper six
// bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "decode/stream.h"

namespace decode {
namespace crlzh {

constexpr int kSymbols = 315;  // 256 literals, the end, 58 lengths
constexpr int kNodes = 2 * kSymbols - 1;  // 629
constexpr int kRoot = kNodes - 1;         // 628
constexpr int kEndSymbol = 256;
constexpr int kLengthBase = 254;  // symbol 257 is a match of 3 bytes
constexpr uint16_t kRebuildAt = 0x8000;
constexpr uint16_t kSentinel = 0xFFFF;

// The tree. Node indexes stay sorted by count. son[i] >= kNodes makes node
// i the leaf of symbol (son[i] - kNodes) / 2; otherwise its children are
// son[i] and son[i] + 1. parent[] is indexed by node, and by kNodes + 2 *
// symbol for a symbol's leaf, so that the entry after a son's, the second
// child's for a node, is a spare one for a leaf: an exchange stores to
// both whichever the son is.
//
// Since the counts are sorted, the nodes of a count lie side by side, and
// up_to_[c], the last node whose count is c or less (0xFFFF before node
// 0), is the last node of count c where there is one. It is kept for every
// c below the root's count: counting a node of count c takes one node out
// of those up to c and changes no other entry, so the entries follow the
// counts with one store a level (the root's sets the entry of the count it
// leaves, the only one that comes below it), and the node to exchange
// with is looked up instead of searched for.
//
// The walk takes its first kLookBits steps through a table: for every
// value of the next kLookBits bits, the node they lead to from the root
// (a leaf reached sooner, or the node at that depth to walk on from) and
// how many of the bits that took. The table depends only on where the
// nodes above that depth point, so it is mended when an exchange touches
// one of them: each such node keeps its depth and its code, and an
// exchange above the depth fills in again the entries under the two nodes
// it touched (about two entries a symbol on real files). The encoder,
// which climbs the tree and never walks it, goes without that table
// (kWalks false: ClimbedTree).
template <bool kWalks>
class AdaptiveTree {
 public:
  AdaptiveTree() {
    for (int s = 0; s < kSymbols; ++s) {
      freq_[s] = 1;
      son_[s] = uint16_t(kNodes + 2 * s);
      parent_[kNodes + 2 * s] = uint16_t(s);
    }
    int i = 0;
    for (int j = kSymbols; j < kNodes; ++j, i += 2) {
      freq_[j] = uint16_t(freq_[i] + freq_[i + 1]);
      son_[j] = uint16_t(i);
      parent_[i] = parent_[i + 1] = uint16_t(j);
    }
    for (int j = kNodes; j < kNodes + kSentinels; ++j) freq_[j] = kSentinel;
    parent_[kRoot] = 0;
    index_counts();
    if constexpr (kWalks) fill_all();
  }

  // Walks from the root to a symbol's leaf, and counts the symbol: the
  // symbol, or kNoBits when the input ends first. A sound tree is at most
  // 314 levels deep; a walk longer than the tree (kLost) would mean the
  // tree itself had come apart.
  static constexpr int kNoBits = -1;
  static constexpr int kLost = -2;
  __attribute__((always_inline)) int symbol(MsbBits& bits) {
    uint32_t node = kRoot;  // the node reached; son_[node] where it leads
    uint32_t v, c;
    int steps = 0;
    if (bits.peek(kWalkBits, v)) {
      // The table's steps, then on through the same bits.
      Entry e = look_[v >> (kWalkBits - kLookBits)];
      node = e.node;
      steps = e.bits;
      c = son_[node];
      while (c < uint32_t(kNodes) && steps < kWalkBits) {
        node = c + ((v >> (kWalkBits - 1 - steps)) & 1);
        c = son_[node];
        ++steps;
      }
      bits.skip(steps);
    } else {
      if (bits.peek(kLookBits, v)) {
        Entry e = look_[v];
        node = e.node;
        steps = e.bits;
        bits.skip(e.bits);
      }
      c = son_[node];
    }
    // Below the table's depth (or at the end of the input), a bit a step;
    // while the input holds 16 more bits, the steps are taken on them and
    // then as many bits as they took.
    while (c < uint32_t(kNodes)) {
      if (bits.peek(16, v)) {
        int n = 0;
        int most = kNodes - steps < 16 ? kNodes - steps : 16;
        while (c < uint32_t(kNodes) && n < most) {
          node = c + ((v >> (15 - n)) & 1);
          c = son_[node];
          ++n;
        }
        bits.skip(n);
        steps += n;
      } else {
        uint32_t b;
        if (!bits.bit(b)) return kNoBits;
        node = c + b;
        c = son_[node];
        ++steps;
      }
      if (c < uint32_t(kNodes) && steps >= kNodes) return kLost;
    }
    int sym = (int(c) - kNodes) >> 1;
    update(node);
    return sym;
  }

  // The encoder's side of symbol(): the code that walk would take to
  // `sym`'s leaf, as `length` bits in `code` (the first step its highest),
  // and the symbol counted as the walk counts it. The climb from the leaf
  // stops at the root, which the sentinel above it keeps in its place; a
  // sound tree is far less than 64 levels deep (counts stay below
  // kRebuildAt).
  void code(int sym, uint64_t& code, int& length) {
    uint32_t leaf = parent_[kNodes + 2 * sym];
    uint64_t bits = 0;  // the step climbed n-th at bit n
    int n = 0;
    // A node's first child is always an even node (the pairs are made so,
    // and exchanges move whole pairs): the step to a node is its low bit.
    for (uint32_t x = leaf; x != uint32_t(kRoot) && n < 64; ++n) {
      bits |= uint64_t(x & 1) << n;
      x = parent_[x];
    }
    code = bits;  // the first step, from the root, was climbed last: the highest bit
    length = n;
    update(leaf);
  }

  // How many bits `sym`'s code takes as the tree stands, without counting it.
  int depth(int sym) const {
    int n = 0;
    for (uint32_t x = parent_[kNodes + 2 * sym]; x != uint32_t(kRoot) && n < 64; ++n)
      x = parent_[x];
    return n;
  }

 private:
  // Adds one to the counts on the path from the symbol's leaf to the root.
  // A node whose count equals the next one's first changes places with the
  // last node of its count, so that the order holds once it is counted;
  // the sentinel above the root keeps the root in its place.
  __attribute__((always_inline)) void update(uint32_t leaf) {
    if (freq_[kRoot] == kRebuildAt) {
      uint32_t sym = son_[leaf];
      rebuild();
      leaf = parent_[sym];
    }
    size_t x = leaf;
    do {
      uint32_t k = freq_[x];
      if (freq_[x + 1] == k) x = exchange(uint32_t(x), up_to_[k]);
      freq_[x] = uint16_t(k + 1);
      up_to_[k] = uint16_t(x - 1);
      x = parent_[x];
    } while (x != 0);
  }

  // Nodes x and l, of the same count, change places (their sons change
  // places); l, x's new place.
  uint32_t exchange(uint32_t x, uint32_t l) {
    uint32_t a = son_[x], b = son_[l];
    son_[x] = uint16_t(b);
    son_[l] = uint16_t(a);
    parent_[a] = parent_[a + 1] = uint16_t(l);
    parent_[b] = parent_[b + 1] = uint16_t(x);
    if constexpr (kWalks) {
      if ((depth_[x] & depth_[l]) != kDeep) mend(x, l);
    }
    return l;
  }

  // up_to_[c] for every count c below the root's, from the sorted counts.
  void index_counts() {
    uint32_t c = 0;
    for (int i = 0; i < kNodes; ++i)
      while (c < freq_[i]) up_to_[c++] = uint16_t(i - 1);
  }

  // Halves the leaves' counts and builds the tree anew: the leaves in
  // their present order, then each pair's parent inserted after the nodes
  // of equal or lower count.
  void rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = uint16_t((freq_[i] + 1) >> 1);
        son_[j] = son_[i];
        ++j;
      }
    }
    int i = 0;
    for (j = kSymbols; j < kNodes; ++j, i += 2) {
      uint16_t f = uint16_t(freq_[i] + freq_[i + 1]);
      int k = j;
      while (k > 0 && f < freq_[k - 1]) --k;
      size_t moved = size_t(j - k) * sizeof(uint16_t);
      std::memmove(&freq_[k + 1], &freq_[k], moved);
      std::memmove(&son_[k + 1], &son_[k], moved);
      freq_[k] = f;
      son_[k] = uint16_t(i);
    }
    for (i = 0; i < kNodes; ++i) {
      uint16_t s = son_[i];
      parent_[s] = parent_[s + 1] = uint16_t(i);
    }
    index_counts();
    if constexpr (kWalks) fill_all();
  }

  // ---- the table of the first kLookBits steps

  static constexpr int kLookBits = 6;
  // The bits a walk takes in one look, the table's among them.
  static constexpr int kWalkBits = 16;
  // The depth of a node below the table's reach.
  static constexpr uint8_t kDeep = 0xFF;
  static_assert(kLookBits < kDeep, "depths above the table's fit a byte");

  struct Entry {
    uint16_t node;  // a leaf, or the node at depth kLookBits
    uint8_t bits;   // the bits the steps to it took
  };

  // The whole table, from the root.
  void fill_all() {
    std::memset(depth_, kDeep, sizeof depth_);
    fill(kRoot, 0, 0);
  }

  // Nodes x and l, of which at least one lies above the table's depth,
  // have changed sons: the entries under each of them are filled in again,
  // and the nodes that went below the depth with the sons they gave away
  // are marked so.
  void mend(uint32_t x, uint32_t l) {
    if (depth_[x] == kDeep) forget_below(x);
    if (depth_[l] == kDeep) forget_below(l);
    if (depth_[x] != kDeep) fill(x, code_[x], depth_[x]);
    if (depth_[l] != kDeep) fill(l, code_[l], depth_[l]);
  }

  // Node q lies at depth d (below kLookBits) and its code, the first step
  // its highest bit, is `code`: notes both, for it and for the nodes under
  // it down to the table's depth, and fills in the entries its steps lead
  // through. The calls nest at most kLookBits deep.
  void fill(uint32_t q, uint32_t code, int d) {
    depth_[q] = uint8_t(d);
    code_[q] = uint16_t(code);
    uint32_t s = son_[q];
    int free_bits = kLookBits - d;
    if (s >= uint32_t(kNodes)) {
      uint32_t first = code << free_bits;
      for (uint32_t v = first; v < first + (1u << free_bits); ++v)
        look_[v] = Entry{uint16_t(q), uint8_t(d)};
      return;
    }
    for (uint32_t b = 0; b < 2; ++b) {
      uint32_t child = s + b;
      uint32_t child_code = (code << 1) | b;
      if (d + 1 < kLookBits) {
        fill(child, child_code, d + 1);
      } else {
        look_[child_code] = Entry{uint16_t(child), uint8_t(kLookBits)};
        forget(child);
      }
    }
  }

  // Marks node q and the nodes under it that were above the table's depth
  // (before the sons moved) as below it. Only nodes above the depth carry
  // a depth, so this ends within kLookBits levels.
  void forget(uint32_t q) {
    if (depth_[q] == kDeep) return;
    depth_[q] = kDeep;
    forget_below(q);
  }
  void forget_below(uint32_t q) {
    uint32_t s = son_[q];
    if (s >= uint32_t(kNodes)) return;
    forget(s);
    forget(s + 1);
  }

  // The counts, and after them a sentinel above any count.
  static constexpr int kSentinels = 1;
  uint16_t freq_[kNodes + kSentinels];
  // The last node of each count below the root's (which is at most
  // kRebuildAt).
  uint16_t up_to_[kRebuildAt];
  uint16_t son_[kNodes];
  uint16_t parent_[kNodes + 2 * kSymbols];
  Entry look_[1 << kLookBits];
  uint8_t depth_[kNodes];   // a node's depth above kLookBits, else kDeep
  uint16_t code_[kNodes];   // the code of a node above kLookBits
};

using Tree = AdaptiveTree<true>;
using ClimbedTree = AdaptiveTree<false>;

// What the first byte of a position says: how many bits the prefix code
// of the upper six bits takes, and their value.
struct PositionPrefix {
  uint8_t length;
  uint8_t upper;
};

struct PositionTable {
  PositionPrefix entry[256];
  constexpr PositionTable() : entry() {
    for (int i = 0; i < 256; ++i) {
      if (i < 0x20) entry[i] = {3, 0};
      else if (i < 0x50) entry[i] = {4, uint8_t(1 + (i - 0x20) / 16)};
      else if (i < 0x90) entry[i] = {5, uint8_t(4 + (i - 0x50) / 8)};
      else if (i < 0xC0) entry[i] = {6, uint8_t(12 + (i - 0x90) / 4)};
      else if (i < 0xF0) entry[i] = {7, uint8_t(24 + (i - 0xC0) / 2)};
      else entry[i] = {8, uint8_t(48 + (i - 0xF0))};
    }
  }
};
inline constexpr PositionTable kPositions;

// The other way round: the prefix code of each upper six bits, as the
// first of the bytes that begin with it says.
struct PositionCode {
  uint8_t length;
  uint8_t bits;  // the code, its first bit the highest of `length`
};

struct PositionCodes {
  PositionCode of[64];
  constexpr PositionCodes() : of() {
    for (int i = 255; i >= 0; --i) {
      const PositionPrefix& p = kPositions.entry[i];
      of[p.upper] = {p.length, uint8_t(i >> (8 - p.length))};
    }
  }
};
inline constexpr PositionCodes kPositionCodes;

}  // namespace crlzh
}  // namespace decode
