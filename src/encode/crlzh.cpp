// CrLZH, second generation: LZSS over a 2048-byte window, its literals,
// lengths and the end coded with the decoder's own adaptive Huffman tree
// (decode/crlzh_codes.h), match positions with the fixed prefix code of
// their upper six bits and five plain low bits. No run-length layer.
//
// The parse is chosen a block at a time, for the least bits as the tree
// prices the symbols at the block's start: every match the window offers
// at every position (for each length the nearest, since nearer positions
// cost fewer bits), then the cheapest way through the block. The block is
// then coded, the tree counting each symbol as the decoder's will.
//
// The decoders start with a window of blanks. The first 1988 of them are
// blanks in every decoder of the day, the last 60 were that era's
// compressor's look-ahead and are not in all of them: so a match reaches
// at most 1988 bytes before the start of the file.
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

// The input as the matches see it: kBlanks blanks, then its bytes, held
// from kWindow before the position being coded to a block and a match
// past it. Positions count from the first blank.
class Text {
 public:
  static constexpr size_t kHeld = 1 << 16;

  explicit Text(Reader& reader) : reader_(reader), bytes_(kHeld) {
    std::memset(bytes_.data(), ' ', kBlanks);
    end_ = kBlanks;
  }

  // Makes sure the bytes up to `to` are held (fewer at the end of the
  // input), keeping those from kWindow before `from`.
  void hold(uint32_t from, uint32_t to) {
    if (to - base_ > kHeld) {
      uint32_t keep = from > kWindow ? from - kWindow : 0;
      if (keep > base_) {
        std::memmove(bytes_.data(), bytes_.data() + (keep - base_), end_ - keep);
        base_ = keep;
      }
    }
    while (end_ < to && !ended_) {
      size_t room = kHeld - (end_ - base_);
      size_t want = std::min<size_t>(room, Reader::kPieceBytes);
      size_t n = reader_.read(bytes_.data() + (end_ - base_), want);
      if (n == 0) {
        ended_ = true;
        break;
      }
      end_ += uint32_t(n);
    }
  }

  const uint8_t* at(uint32_t p) const { return bytes_.data() + (p - base_); }
  uint32_t end() const { return end_; }
  bool ended() const { return ended_; }

 private:
  Reader& reader_;
  std::vector<uint8_t> bytes_;
  uint32_t base_ = 0;  // the position of bytes_[0]
  uint32_t end_ = 0;   // the position after the last byte held
  bool ended_ = false;
};

struct Match {
  uint16_t length;
  uint16_t distance;  // 1 for the byte just before
};

// Every earlier position with the same next three bytes, nearest first,
// through chains from a hash: the matches at a position, for each length
// the nearest.
class Matcher {
 public:
  static constexpr uint32_t kHeads = 1 << 14;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // The most chain links followed at a position, and the length past
  // which the search stops.
  static constexpr int kChain = 256;

  Matcher() {
    std::fill(std::begin(head_), std::end(head_), kNone);
    std::fill(std::begin(prev_), std::end(prev_), kNone);
  }

  void insert(const Text& t, uint32_t p) {
    uint32_t h = hash(t.at(p));
    prev_[p % kWindow] = head_[h];
    head_[h] = p;
  }

  // The matches at p up to `most` bytes long, each longer than the one
  // before and further back: how many. p must not be inserted yet.
  int find(const Text& t, uint32_t p, uint32_t most, Match* out, int room) const {
    if (most < kShortest) return 0;
    const uint8_t* here = t.at(p);
    uint32_t best = kShortest - 1;
    int n = 0;
    uint32_t c = head_[hash(here)];
    for (int links = 0; c != kNone && links < kChain; ++links) {
      uint32_t d = p - c;
      if (d > kWindow || d == 0) break;
      const uint8_t* there = t.at(c);
      if (there[best] == here[best]) {
        uint32_t l = 0;
        while (l < most && there[l] == here[l]) ++l;
        if (l > best) {
          best = l;
          if (n == room) --n;
          out[n++] = {uint16_t(l), uint16_t(d)};
          if (l == most) break;
        }
      }
      uint32_t next = prev_[c % kWindow];
      if (next == kNone || next >= c) break;
      c = next;
    }
    return n;
  }

 private:
  static uint32_t hash(const uint8_t* b) {
    uint32_t v = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    return (v * 2654435761u) >> (32 - 14);
  }

  uint32_t head_[kHeads];
  uint32_t prev_[kWindow];
};

// The bits a match position takes: its prefix code and the low bits.
int position_bits(uint32_t distance) {
  return kPositionCodes.of[(distance - 1) >> kLowBits].length + kLowBits;
}

// Blocks grow to this size: the tree changes fastest at the start, so the
// first blocks are short and priced afresh more often.
constexpr uint32_t kFirstBlock = 256;
constexpr uint32_t kBlock = 4096;
constexpr int kMatchesAt = 16;
// A match this long is taken as it is, and the positions it covers not
// searched.
constexpr uint32_t kNiceLength = 48;

class Coder {
 public:
  Coder(ByteOutput& out) : bits_(out) {}

  void symbol(int sym) {
    uint64_t code;
    int length;
    tree_.code(sym, code, length);
    bits_.put(code, length);
  }

  void match(uint32_t length, uint32_t distance) {
    symbol(int(kLengthBase + length));
    uint32_t pos = distance - 1;
    const PositionCode& c = kPositionCodes.of[pos >> kLowBits];
    bits_.put(c.bits, c.length);
    bits_.put(pos & ((1u << kLowBits) - 1), kLowBits);
  }

  int depth(int sym) const { return tree_.depth(sym); }
  MsbBitWriter& bits() { return bits_; }

 private:
  Tree tree_;
  MsbBitWriter bits_;
};

// One block: the matches found at each position, the cheapest way to each
// position from the block's start, and how it got there.
struct Block {
  std::vector<Match> matches = std::vector<Match>(size_t(kBlock) * kMatchesAt);
  std::vector<uint8_t> found = std::vector<uint8_t>(kBlock);
  std::vector<uint32_t> cost = std::vector<uint32_t>(kBlock + 1);
  std::vector<Match> step = std::vector<Match>(kBlock + 1);  // length 1: a literal
};

}  // namespace

bool encode_crlzh2(Encoding& e) {
  ByteOutput& out = e.out;
  out.put_bytes(e.header.data(), e.header.size());
  Reader reader(e.input, e.size);
  Text text(reader);
  std::unique_ptr<Matcher> matcher(new Matcher);
  std::unique_ptr<Coder> coder(new Coder(out));
  std::unique_ptr<Block> block(new Block);
  for (uint32_t p = 0; p < kBlanks; ++p) {
    text.hold(p, p + kShortest);
    if (p + kShortest <= kBlanks) matcher->insert(text, p);
  }
  uint32_t p = kBlanks;  // the next position to code
  uint32_t size = kFirstBlock;
  uint32_t inserted = kBlanks - kShortest + 1;
  std::vector<uint32_t> literal(256), length(kLongest + 1);
  for (;;) {
    text.hold(p, p + size + kLongest);
    if (out.failed()) return false;
    uint32_t stop = std::min(text.end(), p + size);
    if (stop <= p) break;
    uint32_t n = stop - p;
    // Prices as the tree stands.
    for (int b = 0; b < 256; ++b) literal[size_t(b)] = uint32_t(coder->depth(b));
    for (uint32_t l = kShortest; l <= kLongest; ++l)
      length[l] = uint32_t(coder->depth(int(kLengthBase + l)));
    // The matches at each position, then the cheapest way through.
    Block& b = *block;
    uint32_t skip_to = p;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t q = p + i;
      while (inserted < q) {
        if (inserted + kShortest <= text.end()) matcher->insert(text, inserted);
        ++inserted;
      }
      b.found[i] = 0;
      if (q < skip_to) continue;
      uint32_t most = std::min(kLongest, stop - q);
      int k = matcher->find(text, q, most, &b.matches[size_t(i) * kMatchesAt], kMatchesAt);
      b.found[i] = uint8_t(k);
      if (k > 0 && b.matches[size_t(i) * kMatchesAt + size_t(k) - 1].length >= kNiceLength)
        skip_to = q + b.matches[size_t(i) * kMatchesAt + size_t(k) - 1].length;
    }
    std::fill(b.cost.begin(), b.cost.begin() + n + 1, UINT32_MAX);
    b.cost[0] = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t here = b.cost[i];
      uint32_t lit = here + literal[*text.at(p + i)];
      if (lit < b.cost[i + 1]) {
        b.cost[i + 1] = lit;
        b.step[i + 1] = {1, 0};
      }
      uint32_t from = kShortest;
      for (int k = 0; k < b.found[i]; ++k) {
        const Match& m = b.matches[size_t(i) * kMatchesAt + size_t(k)];
        uint32_t pos_bits = uint32_t(position_bits(m.distance));
        for (uint32_t l = from; l <= m.length; ++l) {
          uint32_t c = here + length[l] + pos_bits;
          if (c < b.cost[i + l]) {
            b.cost[i + l] = c;
            b.step[i + l] = {uint16_t(l), m.distance};
          }
        }
        from = m.length + 1u;
      }
    }
    // Back from the end to the start, then the symbols in order.
    std::vector<Match> path;
    for (uint32_t i = n; i > 0; i -= b.step[i].length) path.push_back(b.step[i]);
    uint32_t q = p;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (it->length == 1)
        coder->symbol(*text.at(q));
      else
        coder->match(it->length, it->distance);
      q += it->length;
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
