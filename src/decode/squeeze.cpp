// Squeeze: a Huffman tree of at most 256 nodes, walked one bit at a time
// (least significant bit first), its leaves fed to the run-length layer;
// after the end code, optionally, the file's date.
#include "decode/stream.h"

namespace decode {
namespace {

constexpr uint16_t kMaxNodes = 256;
constexpr int16_t kEndCode = -257;

// A tree entry as the walk uses it: a node below kLeaf, a byte at
// kLeaf + byte, the end code, or an entry the walk may not take.
constexpr uint16_t kLeaf = 0x100;
constexpr uint16_t kEnd = 0x200;
constexpr uint16_t kInvalid = 0x300;

uint16_t entry(int16_t v, uint16_t nodes) {
  if (v >= 0 && v < nodes) return uint16_t(v);
  if (v >= -256 && v < 0) return uint16_t(kLeaf + (-v - 1));
  if (v == kEndCode) return kEnd;
  return kInvalid;
}

bool word(ByteInput& in, uint16_t& w) {
  uint8_t lo, hi;
  if (!in.next(lo) || !in.next(hi)) return false;
  w = uint16_t(lo | hi << 8);
  return true;
}

// The node table: entries [node][bit]. No nodes at all stands for a tree
// whose first bit, either value, ends the file.
bool read_tree(Decoding& d, uint16_t (&tree)[kMaxNodes][2]) {
  uint16_t nodes;
  if (!word(d.in, nodes)) return d.damaged("truncated before tree");
  if (nodes > kMaxNodes) return d.damaged("bad tree size");
  if (nodes == 0) {
    tree[0][0] = tree[0][1] = kEnd;
    return true;
  }
  for (uint16_t i = 0; i < nodes; ++i) {
    for (int side = 0; side < 2; ++side) {
      uint16_t w;
      if (!word(d.in, w)) return d.damaged("truncated tree");
      tree[i][side] = entry(int16_t(w), nodes);
    }
  }
  return true;
}

// Where the walk from the root goes on the next kLookBits bits: the entry
// it reaches first that is not a node, and after how many bits; or the
// node it is at once all of them are taken.
constexpr int kLookBits = 11;

struct Step {
  uint16_t entry;
  uint8_t bits;
};

// Walks the tree from the root to kLookBits levels, each path once (an
// explicit stack, at most two entries a level), and fills in the steps of
// every value whose low bits spell the path.
void look_ahead(const uint16_t (&tree)[kMaxNodes][2], Step (&steps)[1 << kLookBits]) {
  struct Pending {
    uint16_t node;
    uint8_t depth;
    uint16_t bits;
  };
  Pending stack[2 * kLookBits + 2];
  int top = 0;
  stack[top++] = {0, 0, 0};
  while (top > 0) {
    Pending p = stack[--top];
    for (uint16_t bit = 0; bit < 2; ++bit) {
      uint16_t e = tree[p.node][bit];
      uint8_t depth = uint8_t(p.depth + 1);
      uint16_t bits = uint16_t(p.bits | bit << p.depth);
      if (e < kLeaf && depth < kLookBits) {
        stack[top++] = {e, depth, bits};
        continue;
      }
      for (uint32_t v = bits; v < (1u << kLookBits); v += 1u << depth)
        steps[v] = {e, depth};
    }
  }
}

// One bit a step, as the format has it; from the root, while the input
// holds kLookBits more bits, those bits' steps at once.
bool walk(Decoding& d, const uint16_t (&tree)[kMaxNodes][2]) {
  Step steps[1 << kLookBits];
  look_ahead(tree, steps);
  LsbBits bits(d.in);
  Rle rle(d.out);
  uint16_t node = 0;
  for (;;) {
    uint16_t e;
    uint32_t v;
    if (node == 0 && bits.peek(kLookBits, v)) {
      e = steps[v].entry;
      bits.skip(steps[v].bits);
    } else {
      uint32_t bit;
      if (!bits.bit(bit)) return d.damaged("no end code (data cut short)");
      e = tree[node][bit];
    }
    if (e < kLeaf) {
      node = e;
    } else if (e < kEnd) {
      if (!rle.put(uint8_t(e - kLeaf))) return false;
      node = 0;
    } else if (e == kEnd) {
      return true;  // the rest of this byte is dropped: the next read is whole
    } else {
      return d.damaged("walk reached an invalid tree entry");
    }
  }
}

// The date after the end code: 77 FF, date, time and a check word with
// (0xFF77 + date + time) mod 0x10000 == check, in MS-DOS packing. Looked
// for among the given bytes, or among all of them once the data itself
// ran on past the given ones.
void read_date(Decoding& d) {
  constexpr size_t kBytes = 8;
  uint8_t b[kBytes];
  size_t have = d.in.peek(b, kBytes);
  if (!d.in.beyond_given()) {
    uint64_t left = d.in.given() - d.in.taken();
    if (left < have) have = size_t(left);
  }
  if (have < kBytes || b[0] != 0x77 || b[1] != 0xFF) return;
  uint16_t date = uint16_t(b[2] | b[3] << 8);
  uint16_t time = uint16_t(b[4] | b[5] << 8);
  uint16_t check = uint16_t(b[6] | b[7] << 8);
  if (uint16_t(0xFF77 + date + time) != check) return;
  d.result.squeeze_stamp = DosWords{date, time, true};
}

}  // namespace

bool decode_squeeze(Decoding& d) {
  uint16_t tree[kMaxNodes][2];
  if (!read_tree(d, tree) || !walk(d, tree)) return false;
  read_date(d);
  return true;
}

}  // namespace decode
