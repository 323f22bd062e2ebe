// Crunch, second generation: LZW with codes numbered in order, 9 to 12
// bits wide, a reset code, and once all 4096 codes exist, reassignment of
// codes never received, found through a hash table of 5003 slots kept
// exactly as the compressor keeps it. The strings feed the run-length
// layer, whose state survives resets.
#include <cstring>
#include <string>

#include "decode/lzw.h"

namespace decode {
namespace {

constexpr uint16_t kCodes = LzwStrings::kCodes;
constexpr uint16_t kHashSlots = 5003;
static_assert(kCodes < kHashSlots, "a path always reaches an empty slot");
constexpr uint16_t kReservedPred = 0x7FFF;  // the four reserved codes

constexpr uint32_t kEndCode = 0x100;
constexpr uint32_t kResetCode = 0x101;
constexpr uint32_t kNoOpCode = 0x102;
constexpr uint32_t kSpareCode = 0x103;
// One comparison tells the four apart from the others (the loop below).
static_assert(kResetCode == kEndCode + 1 && kNoOpCode == kResetCode + 1 &&
                  kSpareCode == kNoOpCode + 1,
              "the four reserved codes in a row");

constexpr uint16_t kFirstFree = 0x104;  // the first code a start leaves free

constexpr int kFirstWidth = 9;
constexpr int kLastWidth = 12;
constexpr uint16_t kNoPrev = 0xFFFF;

enum class Phase { kGrowing, kLast, kFull };

// The codes, and the hash table that says where each sits. The table only
// matters for reassignment, once all 4096 codes exist, and until then no
// code changes: so it is made then, by placing every code in the order
// the codes were made, each by the string it was made with. Making it
// costs what keeping it all along would, once a full table; a reset
// costs nothing.
class Table {
 public:
  void init() {
    next_ = 0;
    for (int b = 0; b < 256; ++b) add(LzwStrings::kNoPred, uint8_t(b), true);
    for (int i = 0; i < 4; ++i) add(kReservedPred, 0x00, true);
    reset();
  }

  // Back to the codes init() made: the first 260 are the same every time
  // and never change (they count as received, so none is reassigned).
  void reset() {
    next_ = kFirstFree;
    width_ = kFirstWidth;
    widen_at_ = (1u << kFirstWidth) - 1;
    phase_ = Phase::kGrowing;
    placed_ = false;
  }

  void add(uint16_t pred, uint8_t suf, bool referenced) {
    if (next_ >= kCodes) return;
    strings.set(next_, pred, suf);
    referenced_[next_] = referenced;
    ++next_;
    if (next_ == widen_at_) {
      if (width_ < kLastWidth) {
        ++width_;
        widen_at_ = (1u << width_) - 1;
      } else {
        phase_ = Phase::kLast;
      }
    }
  }

  // Once full: the first code never received along (pred, suf)'s probe
  // path is given that string; none when the path reaches an empty slot.
  // A path depends on the hash alone and its slots no longer change, and
  // a code once received stays so: the walk along it goes on from where
  // the last one for that hash stopped.
  // What a slot holds says at once whether the walk stops there.
  void reassign(uint16_t pred, uint8_t suf) {
    if (!placed_) place_all();
    uint32_t h = hash(pred, suf);
    // The first two slots are looked at without a branch: most walks end
    // on one of them, and which one follows no pattern.
    uint32_t s0 = from_[h], s1 = probe_next(s0, h);
    uint32_t v0 = slot_[s0], v1 = slot_[s1];
    uint32_t past0 = all_if((v0 & kReceived) != 0);
    uint32_t s = choose(past0, s1, s0);
    uint32_t code = choose(past0, v1, v0);
    while ((code & kReceived) != 0) {
      s = probe_next(s, h);
      code = slot_[s];
    }
    from_[h] = uint16_t(s);
    // An empty slot (kEmpty) holds no code: the string goes to the spare
    // entry, which nothing reads.
    strings.set(code < kCodes ? uint16_t(code) : LzwStrings::kSpare, pred, suf);
  }

  // The next slot on a probe path: s + h round the table (s below 5003,
  // h at most 4096, so one subtraction does it). Without a branch: which
  // way it goes follows no pattern a processor could learn.
  static uint32_t probe_next(uint32_t s, uint32_t h) {
    uint32_t n = s + h;
    return n - (kHashSlots & all_if(n >= kHashSlots));
  }

  // All ones when c holds, else none; and a where `mask` is all ones, b
  // where it is none: a choice without a branch.
  static uint32_t all_if(bool c) { return uint32_t(0) - uint32_t(c); }
  static uint32_t choose(uint32_t mask, uint32_t a, uint32_t b) {
    return (a & mask) | (b & ~mask);
  }

  static uint32_t hash(uint32_t pred, uint32_t suf) {
    return ((((pred >> 4) & 0xFF) ^ suf) | ((pred & 0xF) << 8)) + 1;
  }

  // While the table grows no slot is placed yet; once it is full they
  // may be.
  void receive_growing(uint16_t code) { referenced_[code] = true; }
  void receive_full(uint16_t code) {
    referenced_[code] = true;
    if (placed_) slot_[where_[code]] |= kReceived;
  }
  uint16_t next() const { return next_; }
  int width() const { return width_; }
  Phase phase() const { return phase_; }
  void set_full() { phase_ = Phase::kFull; }

  LzwStrings strings;

 private:
  // Every code in its slot, placed as the compressor placed it when it
  // made the code: at its string's hash, or the probe's first empty slot
  // after it. 5003 is prime, so a path passes every slot, and at most
  // 4096 slots are ever full: every walk, here and in reassign(), ends on
  // an empty slot at the latest.
  // Slots only fill, so the codes of one hash, which share its path, each
  // go on from the slot after the last one's.
  void place_all() {
    for (uint16_t& s : slot_) s = kEmpty;
    for (uint16_t h = 0; h <= kCodes; ++h) from_[h] = h;
    for (uint32_t code = 0; code < next_; ++code) {
      uint32_t h = hash(strings.pred[code], strings.suffix[code]);
      // The first three slots of the path are looked at without a
      // branch: some seven codes in eight go into one of them, and which
      // one follows no pattern.
      uint32_t s0 = from_[h], s1 = probe_next(s0, h), s2 = probe_next(s1, h);
      uint32_t v0 = slot_[s0], v1 = slot_[s1], v2 = slot_[s2];
      uint32_t taken1 = all_if(v1 != kEmpty), taken0 = all_if(v0 != kEmpty);
      uint32_t s = choose(taken0, choose(taken1, s2, s1), s0);
      uint32_t v = choose(taken0, choose(taken1, v2, v1), v0);
      while (v != kEmpty) {
        s = probe_next(s, h);
        v = slot_[s];
      }
      slot_[s] = uint16_t(code | (referenced_[code] ? kReceived : 0));
      where_[code] = uint16_t(s);
      from_[h] = uint16_t(probe_next(s, h));
    }
    for (uint16_t h = 0; h <= kCodes; ++h) from_[h] = h;
    placed_ = true;
  }

  // Each slot: kEmpty, or the code in it, with kReceived added once the
  // code has been received; each code's slot in where_.
  static constexpr uint16_t kReceived = 0x8000;
  static constexpr uint16_t kEmpty = 0x7FFF;  // no code, not received
  uint16_t slot_[kHashSlots];
  uint16_t where_[kCodes];
  // For each hash (1 to 4096), where on its probe path to look on from.
  uint16_t from_[kCodes + 1];
  bool referenced_[kCodes];
  uint16_t next_ = 0;
  int width_ = kFirstWidth;
  uint32_t widen_at_ = (1u << kFirstWidth) - 1;  // the next code that widens them
  Phase phase_ = Phase::kGrowing;
  bool placed_ = false;  // slot_ holds every code
};

class Decoder {
 public:
  explicit Decoder(Decoding& d) : d_(d), bits_(d.in), rle_(d.out) {}

  bool run() {
    table_.init();
    // The code before (kept here, where nothing written through a byte
    // pointer can be taken to change it), and whether the code at hand
    // makes no string once emitted: the first after a start makes none,
    // and one sent before it existed has made its own already.
    uint16_t prev = kNoPrev;
    bool fresh = true;
    for (;;) {
      uint32_t c;
      if (!bits_.read(table_.width(), c)) return false;
      if (c - kEndCode <= kSpareCode - kEndCode) {
        if (c == kEndCode) return read_checksum(d_, bits_);
        if (c == kResetCode) {
          table_.reset();
          prev = kNoPrev;
          fresh = true;
        }
        continue;  // no-op and spare codes
      }
      uint16_t code = uint16_t(c);
      if (!(table_.phase() == Phase::kFull ? full(code, prev) : growing(code, prev, fresh)))
        return false;
      prev = code;
    }
  }

 private:
  bool growing(uint16_t code, uint16_t prev, bool& fresh) {
    bool was_last = table_.phase() == Phase::kLast;
    if (code >= table_.next()) {
      // Only the string about to be made, prev + first(prev), can be sent
      // before it exists.
      if (code > table_.next() || prev == kNoPrev)
        return d_.damaged("undefined code " + std::to_string(code) +
                          " (next free " + std::to_string(table_.next()) + ")");
      table_.add(prev, table_.strings.first[prev], true);
      fresh = true;
    }
    if (!table_.strings.emit(d_, rle_, code)) return false;
    table_.receive_growing(code);
    if (fresh)
      fresh = false;
    else
      table_.add(prev, table_.strings.first[code], false);
    if (was_last) table_.set_full();
    return true;
  }

  bool full(uint16_t code, uint16_t prev) {
    if (!table_.strings.emit(d_, rle_, code)) return false;
    table_.receive_full(code);
    if (prev != kNoPrev) table_.reassign(prev, table_.strings.first[code]);
    return true;
  }

  Decoding& d_;
  MsbBits bits_;
  Rle rle_;
  Table table_;
};

}  // namespace

bool decode_crunch2(Decoding& d) {
  Decoder decoder(d);
  return decoder.run();
}

}  // namespace decode
