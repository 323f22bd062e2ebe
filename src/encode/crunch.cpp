// Crunch, second generation: the run-length layer, then LZW with codes of
// 9 to 12 bits, most significant bit first. The decoder makes the strings
// of its codes from the codes it receives, and once all 4096 exist, gives
// a new string to a code it has never received, found through a hash
// table of 5003 slots: this side keeps that table as the compressors of
// the day kept it, a code placed in its slot when it is made, so that each
// code means here what it will mean there, reassignments and all. What it
// writes is checked by reading it back through the decoder, which is the
// definition.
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

#include "encode/runs.h"
#include "encode/stream.h"

namespace encode {
namespace {

constexpr uint16_t kCodes = 4096;
constexpr uint16_t kSlots = 5003;  // prime: a probe path passes every slot
constexpr uint16_t kOneByte = 0xFFFF;   // the predecessor of a one-byte string
constexpr uint16_t kReserved = 0x7FFF;  // the predecessor of the four reserved codes

constexpr uint32_t kEndCode = 0x100;
constexpr uint32_t kResetCode = 0x101;

// The codes as the decoder will hold them after the codes written so far:
// each code's string (its predecessor and last byte, as one key), whether
// the decoder has received it, and the slot of the hash table of 5003 it
// sits in, where the decoder looks for a code to give a new string once
// all exist. The slots are walked only when a code is made or given a new
// string; a string's code is found through chains from a larger hash of
// its own, which holds the strings of two bytes or more (a one-byte
// string's code is the byte).
class Codes {
 public:
  static constexpr uint16_t kNone = 0xFFFF;

  Codes() { start(); }

  // The codes a start makes: the one-byte strings, then the four reserved
  // codes, which hold no string but take slots; all of them received.
  void start() {
    std::fill(slot_, slot_ + kSlots, kNone);
    std::fill(head_, head_ + kHeads, kNone);
    next_ = 0;
    for (int b = 0; b < 256; ++b) make(kOneByte, uint8_t(b), true);
    for (int i = 0; i < 4; ++i) make(kReserved, 0x00, true);
    prev_ = kNone;
  }

  // The code of the string of code p followed by byte s; kNone when there
  // is none.
  uint16_t find(uint16_t p, uint8_t s) const {
    uint32_t k = key(p, s);
    for (uint16_t c = head_[bucket(k)]; c != kNone; c = chain_[c])
      if (key_[c] == k) return c;
    return kNone;
  }

  // The decoder receives `code`: any code that exists, or, while codes
  // are still being made and there is a code before, the one about to be
  // made (the code before's string and its own first byte). Every code
  // but the first after a start makes a string, the code before's and
  // this one's first byte: the next code while there is one, later a code
  // never received (this one is received by then).
  void receive(uint16_t code) {
    bool all_made = full();
    if (prev_ != kNone && !all_made) {
      if (code == next_)
        make(prev_, first_[prev_], true);
      else
        make(prev_, first_[code], false);
    }
    received_[code] = true;
    if (prev_ != kNone && all_made) reassign(prev_, first_[code]);
    prev_ = code;
  }

  // The width the decoder reads the next code at: it widens one code
  // before the count of codes reaches a power of two.
  int width() const { return next_ < 511 ? 9 : next_ < 1023 ? 10 : next_ < 2047 ? 11 : 12; }
  bool full() const { return next_ == kCodes; }
  uint16_t next() const { return next_; }
  uint16_t prev() const { return prev_; }
  uint8_t first(uint16_t code) const { return first_[code]; }

 private:
  static constexpr uint32_t kHeads = 16384;

  // The decoder's hash of a string: 1 to 4096, where its probe path
  // starts and the step it goes on by.
  static uint32_t hash(uint32_t p, uint32_t s) {
    return ((((p >> 4) & 0xFF) ^ s) | ((p & 0xF) << 8)) + 1;
  }
  static uint32_t step(uint32_t at, uint32_t h) {
    at += h;
    return at >= kSlots ? at - kSlots : at;
  }

  static uint32_t key(uint32_t p, uint32_t s) { return p << 8 | s; }
  static uint32_t bucket(uint32_t k) { return (k * 2654435761u) >> (32 - 14); }

  // The next code, given the string, in the first empty slot of its path.
  void make(uint16_t p, uint8_t s, bool received) {
    uint16_t code = next_++;
    first_[code] = p < kCodes ? first_[p] : s;
    received_[code] = received;
    uint32_t h = hash(p, s), at = h;
    while (slot_[at] != kNone) at = step(at, h);
    slot_[at] = code;
    if (p < kCodes) list(code, key(p, s));
  }

  // Once all codes exist: the first code along the new string's path that
  // the decoder has never received takes the string; where the path
  // reaches an empty slot first, the string is lost. A code never
  // received is no other code's predecessor, so no other string changes.
  void reassign(uint16_t p, uint8_t s) {
    uint32_t h = hash(p, s);
    for (uint32_t at = h;; at = step(at, h)) {
      uint16_t c = slot_[at];
      if (c == kNone) return;
      if (!received_[c]) {
        unlist(c);
        list(c, key(p, s));
        first_[c] = first_[p];
        return;
      }
    }
  }

  void list(uint16_t code, uint32_t k) {
    key_[code] = k;
    uint16_t& head = head_[bucket(k)];
    chain_[code] = head;
    head = code;
  }

  // Every code made after a start's first 260 is listed.
  void unlist(uint16_t code) {
    uint16_t* at = &head_[bucket(key_[code])];
    while (*at != code) at = &chain_[*at];
    *at = chain_[code];
  }

  uint8_t first_[kCodes];  // each code's string's first byte
  bool received_[kCodes];
  uint16_t slot_[kSlots];  // the code in each slot, kNone when empty
  uint32_t key_[kCodes];   // the string of each listed code
  uint16_t chain_[kCodes];
  uint16_t head_[kHeads];
  uint16_t next_ = 0;      // the next code to be made; kCodes once all are
  uint16_t prev_ = kNone;  // the code received last; kNone after a start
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
  explicit Coder(MsbBitWriter* out) : out_(out) {}

  void set_output(MsbBitWriter* out) { out_ = out; }
  uint64_t bits() const { return bits_; }
  bool full() const { return codes_.full(); }

  // The longest string at p that the decoder will know when it reads the
  // next code: its code, and how many symbols it takes. One that is about
  // to be made (the string of the code before and its first byte) can be
  // sent before it exists while codes are being made.
  uint16_t longest(const uint8_t* p, size_t n, size_t& length) const {
    uint16_t code = p[0];
    size_t i = 1;
    while (i < n) {
      uint16_t c = codes_.find(code, p[i]);
      if (c == Codes::kNone) break;
      code = c;
      ++i;
    }
    if (i < n && code == codes_.prev() && p[i] == codes_.first(code) && !codes_.full()) {
      code = codes_.next();
      ++i;
    }
    length = i;
    return code;
  }

  // Writes a code, and the decoder's codes as they will be once it has
  // received it.
  void send(uint16_t code) {
    put(code);
    codes_.receive(code);
  }

  void reset() {
    put(kResetCode);
    codes_.start();
  }

  void end() { put(kEndCode); }

 private:
  void put(uint32_t code) {
    int w = codes_.width();
    bits_ += uint64_t(w);
    if (out_ != nullptr) out_->put(code, w);
  }

  Codes codes_;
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
