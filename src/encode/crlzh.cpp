// CrLZH, second generation: LZSS over a 2048-byte window, its literals,
// lengths and the end coded with the decoder's own adaptive Huffman tree
// (decode/crlzh_codes.h), match positions with the fixed prefix code of
// their upper six bits and five plain low bits. No run-length layer.
//
// The parse is chosen a block at a time, for the least bits as the tree
// prices the symbols at the block's start: the matches at every position
// (for each length the nearest, since nearer positions cost fewer bits;
// but none inside a long match taken whole), then the cheapest way
// through the block. The block is then coded, the tree counting each
// symbol as the decoder's will.
//
// The decoders start with a window of 2048 blanks, the reference one
// writing from its 1988th. No file of the day reads the last 60 of them
// before they are written, so a decoder of the day need not have set
// them: a match here reaches at most 1988 bytes before the start of the
// file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/crlzh_codes.h"
#include "encode/stream.h"

namespace encode {
namespace {

using namespace decode::crlzh;

constexpr uint32_t kWindow = 2048;
constexpr uint32_t kBlanks = 1988;  // the blanks every decoder has
constexpr uint32_t kShortest = 3;
constexpr uint32_t kLongest = kSymbols - 1 - kLengthBase;  // 60
constexpr int kLowBits = 5;  // the second generation's
// A match within the blanks, or from them into the file, starts at one of
// their last kLongest: only those are looked at.
constexpr uint32_t kBlankStarts = 64;

// The input as the matches see it: kBlanks blanks, then its bytes, held
// from kWindow before the position being coded to a block and a match
// past it. Positions count from the first blank.
class Text {
 public:
  static constexpr size_t kHeld = 1 << 16;

  // Not cleared: only the bytes held are ever read.
  explicit Text(Reader& reader) : reader_(reader), bytes_(new uint8_t[kHeld]) {
    std::memset(bytes_.get(), ' ', kBlanks);
    end_ = kBlanks;
  }

  // Makes sure the bytes up to `to` are held (fewer at the end of the
  // input), keeping those from kWindow before `from`.
  void hold(uint32_t from, uint32_t to) {
    if (to - base_ > kHeld) {
      uint32_t keep = from > kWindow ? from - kWindow : 0;
      if (keep > base_) {
        std::memmove(bytes_.get(), bytes_.get() + (keep - base_), end_ - keep);
        base_ = keep;
      }
    }
    while (end_ < to && !ended_) {
      size_t room = kHeld - (end_ - base_);
      size_t want = std::min<size_t>(room, Reader::kPieceBytes);
      size_t n = reader_.read(bytes_.get() + (end_ - base_), want);
      if (n == 0) {
        ended_ = true;
        break;
      }
      end_ += uint32_t(n);
    }
  }

  const uint8_t* at(uint32_t p) const { return bytes_.get() + (p - base_); }
  // The bytes held, the first of them at position base().
  const uint8_t* bytes() const { return bytes_.get(); }
  uint32_t base() const { return base_; }
  uint32_t end() const { return end_; }
  bool ended() const { return ended_; }

 private:
  Reader& reader_;
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t base_ = 0;  // the position of bytes_[0]
  uint32_t end_ = 0;   // the position after the last byte held
  bool ended_ = false;
};

struct Match {
  uint16_t length;
  uint16_t distance;  // 1 for the byte just before
};

// Earlier positions that begin with the same bytes, nearest first, through
// chains from a hash: one of positions by their first three bytes, for the
// nearest match of three, and one by their first four, for the longer
// ones. (Further matches of three are never worth more than the nearest;
// walking past them along the first chain is what the second one saves.)
class Matcher {
 public:
  static constexpr uint32_t kHeads = 1 << 14;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // The most links followed along each chain at a position.
  static constexpr int kChain = 256;

  Matcher() {
    for (Chains* c : {&three_, &four_}) {
      std::fill(std::begin(c->head), std::end(c->head), kNone);
      std::fill(std::begin(c->prev), std::end(c->prev), kNone);
    }
  }

  // The hashes of the three bytes at b, and of four when there are four
  // (`four`).
  struct Keys {
    uint32_t three, four;
  };
  static Keys keys(const uint8_t* b, bool four) { return {hash3(b), four ? hash4(b) : 0}; }

  // Notes position p, whose next four bytes are held (`four`), or three.
  void insert(uint32_t p, Keys k, bool four) {
    three_.add(k.three, p);
    if (four) four_.add(k.four, p);
  }

  // The matches at p up to `most` bytes long, each longer than the one
  // before and further back: how many. p must not be noted yet. The bytes
  // of position x lie at bytes[x - base].
  int find(const uint8_t* bytes, uint32_t base, uint32_t p, Keys k, uint32_t most, Match* out,
           int room) const {
    if (most < kShortest) return 0;
    const uint8_t* here = bytes + (p - base);
    int n = 0;
    uint32_t best = kShortest - 1;
    // The nearest three.
    uint32_t c = three_.head[k.three];
    for (int links = 0; c != kNone && links < kChain; ++links) {
      if (p - c > kWindow) break;
      const uint8_t* there = bytes + (c - base);
      if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
        uint32_t l = same_bytes(there, here, most);
        best = l;
        out[n++] = {uint16_t(l), uint16_t(p - c)};
        break;
      }
      uint32_t next = three_.prev[c % kWindow];
      if (next >= c) break;  // none, or a later position's: past the window
      c = next;
    }
    if (n == 0 || best == most || most < 4) return n;
    // Then longer ones, further back.
    uint16_t tail = load16(here + best - 1);  // the two bytes a longer match ends with
    c = four_.head[k.four];
    for (int links = 0; c != kNone && links < kChain; ++links) {
      uint32_t d = p - c;
      if (d > kWindow) break;
      const uint8_t* there = bytes + (c - base);
      if (d > out[0].distance && load16(there + best - 1) == tail) {
        uint32_t l = same_bytes(there, here, most);
        if (l > best) {
          best = l;
          if (n == room) --n;
          out[n++] = {uint16_t(l), uint16_t(d)};
          if (l == most) break;
          tail = load16(here + best - 1);
        }
      }
      uint32_t next = four_.prev[c % kWindow];
      if (next >= c) break;
      c = next;
    }
    return n;
  }

 private:
  struct Chains {
    uint32_t head[kHeads];
    uint32_t prev[kWindow];  // by position, round the window
    void add(uint32_t h, uint32_t p) {
      prev[p % kWindow] = head[h];
      head[h] = p;
    }
  };

  static uint16_t load16(const uint8_t* b) {
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
  }
  // How many of the first `most` bytes at a and b agree, eight at a time.
  static uint32_t same_bytes(const uint8_t* a, const uint8_t* b, uint32_t most) {
    uint32_t l = 0;
    while (l + 8 <= most) {
      uint64_t x, y;
      std::memcpy(&x, a + l, 8);
      std::memcpy(&y, b + l, 8);
      if (x != y) return l + uint32_t(__builtin_ctzll(x ^ y)) / 8;
      l += 8;
    }
    while (l < most && a[l] == b[l]) ++l;
    return l;
  }
  static uint32_t hash3(const uint8_t* b) {
    uint32_t v = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    return (v * 2654435761u) >> (32 - 14);
  }
  static uint32_t hash4(const uint8_t* b) {
    uint32_t v;
    std::memcpy(&v, b, 4);
    return (v * 2654435761u) >> (32 - 14);
  }

  Chains three_, four_;
};

// Blocks grow to this size: the tree changes fastest at the start, so the
// first blocks are short and priced afresh more often.
constexpr uint32_t kFirstBlock = 256;
constexpr uint32_t kBlock = 4096;
constexpr int kMatchesAt = 16;
// A match this long is taken whole, and the positions it covers are not
// searched: on the corpus that costs nothing, where 16 would cost 2
// sectors in 1,677 and save a tenth of the time.
constexpr uint32_t kNiceLength = 24;

class Coder {
 public:
  explicit Coder(ByteOutput& out) : bits_(out) {}

  void symbol(int sym) {
    uint64_t code;
    int length;
    tree_.code(sym, code, length);
    if (length > 32) {  // never on a real tree: its counts keep it shallower
      bits_.put(code >> 32, length - 32);
      length = 32;
    }
    bits_.put(code, length);
  }

  void match(uint32_t length, uint32_t distance) {
    symbol(int(kLengthBase + length));
    uint32_t pos = distance - 1;
    const PositionCode& c = kPositionCodes.of[pos >> kLowBits];
    bits_.put(uint64_t(c.bits) << kLowBits | (pos & ((1u << kLowBits) - 1)),
              c.length + kLowBits);
  }

  int depth(int sym) const { return tree_.depth(sym); }
  MsbBitWriter& bits() { return bits_; }

 private:
  ClimbedTree tree_;
  MsbBitWriter bits_;
};

// The cheapest way through a block of up to `most` positions: for each
// position the least bits from the block's start and the step that got
// there (length 1: a literal), as the prices stand at the block's start.
// Not cleared: each entry is written before it is read.
class Parser {
 public:
  explicit Parser(uint32_t most)
      : cost_(new uint32_t[most + 1]), step_(new Match[most + 1]), path_(new Match[most]) {}

  void price(const Coder& coder) {
    for (int b = 0; b < 256; ++b) literal_[b] = uint32_t(coder.depth(b));
    for (uint32_t l = kShortest; l <= kLongest; ++l)
      length_[l] = uint32_t(coder.depth(int(kLengthBase + l)));
    for (uint32_t u = 0; u < 64; ++u) position_[u] = kPositionCodes.of[u].length + kLowBits;
  }

  // The block of n positions from p: matches looked for at each (but in
  // the bytes a long one covers), each tried at every length it offers.
  // Then the steps in order, in path(), how many.
  uint32_t parse(const Text& t, Matcher& m, uint32_t p, uint32_t n) {
    std::fill(cost_.get(), cost_.get() + n + 1, UINT32_MAX);
    cost_[0] = 0;
    const uint8_t* bytes = t.bytes();
    uint32_t base = t.base(), end = t.end();
    uint32_t skip_to = 0;
    Match found[kMatchesAt];
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t q = p + i;
      const uint8_t* b = bytes + (q - base);
      uint32_t here = cost_[i];
      uint32_t lit = here + literal_[*b];
      if (lit < cost_[i + 1]) {
        cost_[i + 1] = lit;
        step_[i + 1] = {1, 0};
      }
      if (q + kShortest > end) continue;  // too near the end for a match, or to be noted
      bool four = q + 4 <= end;
      Matcher::Keys keys = Matcher::keys(b, four);
      if (i >= skip_to) {
        int k = m.find(bytes, base, q, keys, std::min(kLongest, n - i), found, kMatchesAt);
        uint32_t from = kShortest;
        for (int j = 0; j < k; ++j) {
          uint32_t c0 = here + position_[(found[j].distance - 1u) >> kLowBits];
          uint32_t* cost = cost_.get() + i;
          Match* step = step_.get() + i;
          for (uint32_t l = from; l <= found[j].length; ++l) {
            uint32_t c = c0 + length_[l];
            if (c < cost[l]) {
              cost[l] = c;
              step[l] = {uint16_t(l), found[j].distance};
            }
          }
          from = found[j].length + 1u;
        }
        if (k > 0 && found[k - 1].length >= kNiceLength) skip_to = i + found[k - 1].length;
      }
      m.insert(q, keys, four);
    }
    uint32_t steps = 0;
    for (uint32_t i = n; i > 0; i -= step_[i].length) path_[steps++] = step_[i];
    std::reverse(path_.get(), path_.get() + steps);
    return steps;
  }

  const Match* path() const { return path_.get(); }

 private:
  uint32_t literal_[256];
  uint32_t length_[kLongest + 1];
  uint32_t position_[64];
  std::unique_ptr<uint32_t[]> cost_;
  std::unique_ptr<Match[]> step_;
  std::unique_ptr<Match[]> path_;
};

}  // namespace

bool encode_crlzh2(Encoding& e) {
  ByteOutput& out = e.out;
  out.put_bytes(e.header.data(), e.header.size());
  Reader reader(e.input, e.size);
  Text text(reader);
  std::unique_ptr<Matcher> matcher(new Matcher);
  std::unique_ptr<Coder> coder(new Coder(out));
  std::unique_ptr<Parser> parser(new Parser(uint32_t(std::min<uint64_t>(kBlock, e.size))));
  text.hold(0, kBlanks + kShortest);
  for (uint32_t p = kBlanks - kBlankStarts; p < kBlanks && p + kShortest <= text.end(); ++p)
    matcher->insert(p, Matcher::keys(text.at(p), p + 4 <= text.end()), p + 4 <= text.end());
  uint32_t p = kBlanks;  // the next position to code
  uint32_t size = kFirstBlock;
  for (;;) {
    text.hold(p, p + size + kShortest);
    if (out.failed()) return false;
    uint32_t stop = std::min(text.end(), p + size);
    if (stop <= p) break;
    uint32_t n = stop - p;
    parser->price(*coder);
    uint32_t steps = parser->parse(text, *matcher, p, n);
    const Match* path = parser->path();
    uint32_t q = p;
    for (uint32_t i = 0; i < steps; ++i) {
      if (path[i].length == 1)
        coder->symbol(*text.at(q));
      else
        coder->match(path[i].length, path[i].distance);
      q += path[i].length;
    }
    p = stop;
    size = std::min(kBlock, size * 2);
  }
  coder->symbol(kEndSymbol);
  coder->bits().align();
  if (!reader.whole()) {
    e.reading_failed(reader);
    return false;
  }
  e.result.checksum = reader.sum();
  out.put_word(reader.sum());
  e.result.input_size = e.size;
  return !out.failed();
}

}  // namespace encode
