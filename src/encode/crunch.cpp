// Crunch, second generation: the run-length layer, then LZW with codes of
// 9 to 12 bits, most significant bit first, as decode/crunch2_table.h
// says the decoder keeps its table: this side keeps the very same table
// (the decoder's, fed every code written), so that each code means here
// what it will mean there, reassignments and all; and beside it a
// dictionary that finds a string's code from its predecessor and suffix.
//
// The table fills within a few thousand codes, and what it holds then
// stands for the start of the file. Reassignment keeps it moving, but
// slowly, so where the data changes a fresh table may do better. Once the
// table is full the bits each stretch of symbols takes are measured, and
// after the first stretch and after any that codes worse than the best
// one, going on and starting afresh are both tried on what follows, the
// cheaper one taken. Codes are chosen greedily, the longest string known:
// a shorter one would have the decoder make a string it already has.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/crunch2_table.h"
#include "encode/runs.h"
#include "encode/stream.h"

namespace encode {
namespace {

using namespace decode::crunch2;

// The strings as the table gives them, and the dictionary beside them:
// each string's code found from (predecessor, suffix) through chains from
// a hash. Only strings of two bytes or more are in it: a one-byte string's
// code is the byte.
class Strings {
 public:
  static constexpr uint32_t kHeads = 16384;
  static constexpr uint16_t kNone = 0xFFFF;

  Strings() { clear(); }

  // Empties the dictionary (a start or a reset); the table remakes the
  // first 260 codes itself.
  void clear() {
    std::memset(head_, 0xFF, sizeof head_);
    std::memset(listed_, 0, sizeof listed_);
  }

  // The spare entry (a string the table has no code for) is never read:
  // nothing is kept of it.
  void set(uint16_t code, uint16_t p, uint8_t s) {
    if (code >= kCodes) return;
    if (listed_[code]) unlist(code);
    pred[code] = p;
    suffix[code] = s;
    first[code] = p >= kCodes ? s : first[p];
    if (p >= kCodes) return;
    key_[code] = key(p, s);
    uint32_t h = slot(p, s);
    chain_[code] = head_[h];
    head_[h] = code;
    listed_[code] = true;
  }

  // The code of the string (p, s); kNone when there is none.
  uint16_t find(uint16_t p, uint8_t s) const {
    uint32_t k = key(p, s);
    for (uint16_t c = head_[slot(p, s)]; c != kNone; c = chain_[c])
      if (key_[c] == k) return c;
    return kNone;
  }

  uint16_t pred[kEntries];
  uint8_t suffix[kEntries];
  uint8_t first[kEntries];

 private:
  static uint32_t key(uint16_t p, uint8_t s) { return uint32_t(p) << 8 | s; }
  static uint32_t slot(uint16_t p, uint8_t s) {
    return (key(p, s) * 2654435761u) >> (32 - 14);
  }

  void unlist(uint16_t code) {
    uint16_t* at = &head_[slot(pred[code], suffix[code])];
    while (*at != code) at = &chain_[*at];
    *at = chain_[code];
    listed_[code] = false;
  }

  uint16_t head_[kHeads];
  uint16_t chain_[kCodes];
  uint32_t key_[kCodes];  // (pred, suffix) of each listed code
  bool listed_[kCodes];
};

// The run-length layer's output, made a piece of input at a time, and
// held while the codes take it: at least kAhead symbols ahead of the
// position while the input lasts.
class Symbols {
 public:
  static constexpr size_t kAhead = 65536;

  explicit Symbols(Reader& reader) : reader_(reader), piece_(new uint8_t[Reader::kPieceBytes]) {}

  // Makes sure kAhead symbols lie past `pos` (fewer at the end of the
  // input): drops those before it that are no longer needed.
  void look_ahead() {
    if (pos > kAhead) {
      std::memmove(buffer_.get(), buffer_.get() + pos, used_ - pos);
      used_ -= pos;
      pos = 0;
    }
    while (used_ - pos < kAhead && !ended_) {
      size_t n = reader_.read(piece_.get(), Reader::kPieceBytes);
      if (n == 0) {
        cutter_.finish([&](uint8_t b, uint64_t l) { send(b, l); });
        ended_ = true;
        break;
      }
      // At most two symbols a byte, and a few for a run's end.
      room(2 * n + 8);
      cutter_.feed(piece_.get(), n, [&](uint8_t b, uint64_t l) { send(b, l); });
    }
  }

  const uint8_t* data() const { return buffer_.get(); }
  size_t end() const { return used_; }
  size_t pos = 0;

 private:
  // Room for n more symbols. Not cleared: each is written before it is read.
  void room(size_t n) {
    if (size_ - used_ >= n) return;
    size_t size = used_ + n + 2 * kAhead;
    std::unique_ptr<uint8_t[]> more(new uint8_t[size]);
    if (used_ > 0) std::memcpy(more.get(), buffer_.get(), used_);
    buffer_ = std::move(more);
    size_ = size;
  }

  // A block as symbols: a run's first byte, then its copies as "90 n"
  // repeats while two or more are left (a copy left over sent itself),
  // every 0x90 as "90 00". A run may have begun in an earlier piece: room
  // for it is made here.
  void send(uint8_t b, uint64_t length) {
    if (length > 2) room(2 * (length / kLongestRepeat) + 4);
    uint8_t* at = buffer_.get() + used_;
    if (b == kRunMark) {
      room(2 * length);
      at = buffer_.get() + used_;
      for (uint64_t i = 0; i < length; ++i) {
        *at++ = kRunMark;
        *at++ = 0;
      }
    } else if (length < kShortestRun) {
      *at++ = b;
      if (length == 2) *at++ = b;
    } else {
      *at++ = b;
      uint64_t t = length - 1;
      while (t >= 2) {
        uint64_t m = t < kLongestRepeat ? t : kLongestRepeat;
        *at++ = kRunMark;
        *at++ = uint8_t(m + 1);
        t -= m;
      }
      if (t == 1) *at++ = b;
    }
    used_ = size_t(at - buffer_.get());
  }

  static constexpr uint64_t kShortestRun = 3;

  Reader& reader_;
  std::unique_ptr<uint8_t[]> piece_;
  RunCutter cutter_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0;  // its room
  size_t used_ = 0;  // the symbols in it
  bool ended_ = false;
};

// The coder: the decoder's table, and where its bits go. A copy of it
// tries a way on without writing (`out` null), counting its bits.
class Coder {
 public:
  explicit Coder(MsbBitWriter* out) : out_(out) {
    table_.init(at_);
    table_.strings.clear();
  }

  void set_output(MsbBitWriter* out) { out_ = out; }
  uint64_t bits() const { return bits_; }
  bool full() const { return table_.phase() == Phase::kFull; }

  // The longest string at p that the decoder will know when it reads the
  // next code: its code, and how many symbols it takes. One that is about
  // to be made (the string of the code before and its first byte) can be
  // sent before it exists while codes are being made.
  uint16_t longest(const uint8_t* p, size_t n, size_t& length) const {
    uint16_t code = p[0];
    size_t i = 1;
    while (i < n) {
      uint16_t c = table_.strings.find(code, p[i]);
      if (c == Strings::kNone) break;
      code = c;
      ++i;
    }
    if (i < n && code == at_.prev && p[i] == p[0] && table_.phase() != Phase::kFull &&
        !at_.fresh && table_.takes(table_.next(), at_)) {
      code = table_.next();
      ++i;
    }
    length = i;
    return code;
  }

  // Writes a code and has the table take it as the decoder's will.
  void send(uint16_t code) {
    put(code);
    table_.accept(code, at_, [] { return true; });
  }

  void reset() {
    put(kResetCode);
    table_.reset(at_);
    table_.strings.clear();
  }

  void end() { put(kEndCode); }

 private:
  void put(uint32_t code) {
    int w = table_.width();
    bits_ += uint64_t(w);
    if (out_ != nullptr) out_->put(code, w);
  }

  Table<Strings> table_;
  Between at_;  // where the decoder will stand after the codes written
  MsbBitWriter* out_;
  uint64_t bits_ = 0;
};

// Once the table is full, the bits each kCheckpoint symbols take are
// measured. After the first stretch, and after any that takes more than
// the best one since the table filled (and a little more), going on and
// starting afresh are each tried on the next kTrial symbols (or what is
// left), and a reset written when that came out cheaper; while the
// stretches take no more, the table is kept as it is.
constexpr size_t kCheckpoint = 4096;
constexpr size_t kTrial = 4096;
constexpr uint64_t kWorsePercent = 2;

// Bits the coder takes for the symbols from `from` up to `to`, tried on
// `coder`, a copy.
uint64_t trial_bits(Coder& coder, const uint8_t* data, size_t from, size_t to, bool reset) {
  coder.set_output(nullptr);
  uint64_t before = coder.bits();
  if (reset) coder.reset();
  size_t pos = from;
  while (pos < to) {
    size_t length;
    uint16_t code = coder.longest(data + pos, to - pos, length);
    coder.send(code);
    pos += length;
  }
  return coder.bits() - before;
}

}  // namespace

bool encode_crunch2(Encoding& e) {
  ByteOutput& out = e.out;
  out.put_bytes(e.header.data(), e.header.size());
  MsbBitWriter bits(out);
  Reader reader(e.input, e.size);
  Symbols symbols(reader);
  std::unique_ptr<Coder> coder(new Coder(&bits));
  std::unique_ptr<Coder> trial;  // made when first needed
  size_t since_check = 0;
  uint64_t bits_at_check = 0;
  uint64_t best = UINT64_MAX;  // the fewest bits a stretch took since the table filled
  for (;;) {
    symbols.look_ahead();
    if (out.failed()) break;
    size_t pos = symbols.pos, end = symbols.end();
    if (pos == end) break;
    if (!coder->full()) {
      since_check = 0;
      bits_at_check = coder->bits();
      best = UINT64_MAX;
    } else if (since_check >= kCheckpoint) {
      // The bits of the stretch, as if it had been kCheckpoint symbols.
      uint64_t took = (coder->bits() - bits_at_check) * kCheckpoint / since_check;
      bool first = best == UINT64_MAX;
      if (took < best) best = took;
      if (first || took * 100 > best * (100 + kWorsePercent)) {
        size_t to = pos + std::min(kTrial, end - pos);
        const uint8_t* d = symbols.data();
        if (!trial) trial.reset(new Coder(nullptr));
        *trial = *coder;
        uint64_t going_on = trial_bits(*trial, d, pos, to, false);
        *trial = *coder;
        uint64_t afresh = trial_bits(*trial, d, pos, to, true);
        if (afresh < going_on) coder->reset();
      }
      since_check = 0;
      bits_at_check = coder->bits();
    }
    size_t length;
    uint16_t code = coder->longest(symbols.data() + pos, end - pos, length);
    coder->send(code);
    symbols.pos += length;
    since_check += length;
  }
  coder->end();
  bits.align();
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
