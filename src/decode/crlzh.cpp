// CrLZH, both generations: LZSS over a 2048-byte window, its literals,
// lengths and the end coded by an adaptive Huffman tree of 315 symbols,
// match positions by a fixed prefix code for their upper six bits followed
// by 6 (v1) or 5 (v2) plain low bits. No run-length layer: the decoded
// bytes are the file.
#include <cstring>

#include "decode/stream.h"

namespace decode {
namespace {

constexpr int kSymbols = 315;  // 256 literals, the end, 58 lengths
constexpr int kNodes = 2 * kSymbols - 1;  // 629
constexpr int kRoot = kNodes - 1;         // 628
constexpr int kEndSymbol = 256;
constexpr int kLengthBase = 254;  // symbol 257 is a match of 3 bytes
constexpr uint16_t kRebuildAt = 0x8000;
constexpr uint16_t kSentinel = 0xFFFF;

constexpr uint32_t kWindowBytes = 2048;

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
// it touched (about two entries a symbol on real files).
class Tree {
 public:
  Tree() {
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
    fill_all();
  }

  // Walks from the root to a symbol's leaf, and counts the symbol: the
  // symbol, or kNoBits when the input ends first. A sound tree is at most
  // 314 levels deep; a walk longer than the tree (kLost) would mean the
  // tree itself had come apart.
  static constexpr int kNoBits = -1;
  static constexpr int kLost = -2;
  int symbol(MsbBits& bits) {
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

 private:
  // Adds one to the counts on the path from the symbol's leaf to the root.
  // A node whose count equals the next one's first changes places with the
  // last node of its count, so that the order holds once it is counted;
  // the sentinel above the root keeps the root in its place.
  void update(uint32_t leaf) {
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
    if ((depth_[x] & depth_[l]) != kDeep) mend(x, l);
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
    fill_all();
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

// The window: the last 2048 bytes written, all blanks before the first.
// They lie in a longer line of bytes, each written once at the end of it
// (the line moves back to its last 2048 bytes when it is full), so that a
// match is copied eight bytes at a time, and may copy a few bytes too
// many: the bytes past the end are not yet written.
class History {
 public:
  static constexpr uint32_t kLongestMatch = kSymbols - 1 - kLengthBase;  // 60
  // What a match's copy may write: its bytes rounded up to eight.
  static constexpr size_t kCopied = (kLongestMatch + 7) / 8 * 8;

  // The blanks before the first byte; the rest of the line is written
  // before it is read (a copy's extra bytes are never counted).
  History() { std::memset(bytes_, ' ', kWindowBytes); }

  void put(uint8_t b) {
    make_room();
    *end_++ = b;
  }

  // Appends the `length` bytes that lie `pos` + 1 back (0 is the byte
  // written last), as a copy byte by byte would, repeating the match's own
  // bytes where it reaches into them; a distance past the window wraps
  // round it, as in a ring of 2048 bytes. Where the match now lies.
  const uint8_t* copy(uint32_t pos, uint32_t length) {
    make_room();
    uint32_t back = pos % kWindowBytes + 1;
    uint8_t* to = end_;
    const uint8_t* from = to - back;
    if (back >= 8) {
      copy_words(to, from, length);
    } else {
      for (uint32_t k = 0; k < length; ++k) to[k] = from[k];
    }
    end_ += length;
    return to;
  }

  // Eight bytes at a time, the last piece whole: kCopied bytes at most
  // for a match. Each piece is read before it is written, so bytes of
  // `to` that earlier pieces wrote are read as written when `from` lies
  // at least eight before it.
  static void copy_words(uint8_t* to, const uint8_t* from, uint32_t length) {
    for (uint32_t k = 0; k < length; k += 8) {
      uint64_t w;
      std::memcpy(&w, from + k, 8);
      std::memcpy(to + k, &w, 8);
    }
  }

 private:
  static constexpr uint32_t kLine = 8 * kWindowBytes;
  void make_room() {
    if (end_ > bytes_ + kLine - kCopied) {
      std::memmove(bytes_, end_ - kWindowBytes, kWindowBytes);
      end_ = bytes_ + kWindowBytes;
    }
  }

  uint8_t bytes_[kLine];
  uint8_t* end_ = bytes_ + kWindowBytes;  // where the next byte goes
};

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
constexpr PositionTable kPositions;

// A match's distance back from the byte written last (0 is that byte):
// the first byte holds the prefix code and the top of the low bits, the
// rest of the low bits follow.
bool read_position(MsbBits& bits, int low_bits, uint32_t& pos) {
  uint32_t first, rest;
  // The longest position, 8 + 6 bits, in one look where the input has it.
  if (bits.peek(16, first)) {
    const PositionPrefix& p = kPositions.entry[first >> 8];
    int taken = p.length + low_bits;
    pos = (uint32_t(p.upper) << low_bits) |
          ((first >> (16 - taken)) & ((uint32_t(1) << low_bits) - 1));
    bits.skip(taken);
    return true;
  }
  if (!bits.read(8, first)) return false;
  const PositionPrefix& p = kPositions.entry[first];
  int more = p.length + low_bits - 8;
  if (!bits.read(more, rest)) return false;
  uint32_t v = (first << more) | rest;
  pos = (uint32_t(p.upper) << low_bits) | (v & ((uint32_t(1) << low_bits) - 1));
  return true;
}

// The checksum word after the end symbol, at the next byte, low byte first.
bool read_checksum(Decoding& d, MsbBits& bits) {
  bits.align();
  uint8_t lo, hi;
  if (!bits.byte(lo) || !bits.byte(hi))
    return d.damaged("checksum missing (data cut short)");
  d.result.stored_checksum = uint16_t(lo | (hi << 8));
  return true;
}

}  // namespace

bool decode_crlzh(Decoding& d, int low_bits) {
  MsbBits bits(d.in);
  Tree tree;
  History history;

  for (;;) {
    int sym = tree.symbol(bits);
    if (sym == Tree::kNoBits) return false;
    if (sym == Tree::kLost) return d.damaged("adaptive tree walk found no leaf");
    if (sym < kEndSymbol) {
      uint8_t b = uint8_t(sym);
      if (!d.out.put(b)) return false;
      history.put(b);
      continue;
    }
    if (sym == kEndSymbol) return read_checksum(d, bits);
    uint32_t pos;
    if (!read_position(bits, low_bits, pos)) return false;
    uint32_t length = uint32_t(sym - kLengthBase);
    const uint8_t* match = history.copy(pos, length);
    if (uint8_t* at = d.out.room(History::kCopied)) {
      History::copy_words(at, match, length);
      d.out.commit(length);
    } else if (!d.out.put_bytes(match, length)) {
      return false;
    }
  }
}

}  // namespace decode
