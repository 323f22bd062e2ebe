// Crunch, second generation: the table of codes as the receiving side
// keeps it. Codes are numbered in order and grow from 9 to 12 bits; once
// all 4096 exist, a code never received is given the new string instead,
// found through a hash table of 5003 slots kept exactly as the compressor
// keeps it. What each received code does to the table is here, once, for
// the decoder that reads codes and for the encoder that must know what the
// decoder will make of the codes it writes.
//
// `Strings` keeps the strings themselves: arrays pred[], suffix[] and
// first[] (the string's first byte) of kCodes entries, and
// set(code, pred, suffix), called whenever a code is given a string.
#pragma once

#include <cstdint>

namespace decode {

namespace crunch2 {

constexpr uint16_t kCodes = 4096;
constexpr uint16_t kHashSlots = 5003;
constexpr uint16_t kNoPred = 0xFFFF;        // the one-byte strings
constexpr uint16_t kReservedPred = 0x7FFF;  // the four reserved codes

constexpr uint32_t kEndCode = 0x100;
constexpr uint32_t kResetCode = 0x101;
constexpr uint32_t kNoOpCode = 0x102;
constexpr uint32_t kSpareCode = 0x103;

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
template <class Strings>
class Table {
 public:
  void init() {
    next_ = 0;
    for (int b = 0; b < 256; ++b) add(kNoPred, uint8_t(b), true);
    for (int i = 0; i < 4; ++i) add(kReservedPred, 0x00, true);
    reset();
  }

  // Back to the codes init() made: the first 260 are the same every time
  // and never change (they count as received, so none is reassigned).
  // The next code is the first after a start: it makes no string.
  void reset() {
    next_ = kFirstFree;
    width_ = kFirstWidth;
    phase_ = Phase::kGrowing;
    placed_ = false;
    prev_ = kNoPrev;
    fresh_ = true;
  }

  // Whether `code` (not a reserved one) may come next: any code that
  // exists, and the one about to be made when there is a code before it
  // to make it from. Once all codes exist, every one does.
  bool takes(uint16_t code) const {
    if (phase_ == Phase::kFull) return code < kCodes;
    return code < next_ || (code == next_ && prev_ != kNoPrev);
  }

  // What receiving `code` does, which takes() allows: while codes are
  // still being made, the string of the code before it and the first byte
  // of this one becomes the next code (made first, and marked received,
  // when this is that very code); once all exist, it is given to a code
  // never received instead. Either way, nothing for the first code after
  // a start. Afterwards string(code) is what the code stands for.
  void accept(uint16_t code) {
    if (phase_ == Phase::kFull) {
      receive(code);
      if (prev_ != kNoPrev) reassign(prev_, strings.first[code]);
      prev_ = code;
      return;
    }
    bool was_last = phase_ == Phase::kLast;
    if (code >= next_) {
      add(prev_, strings.first[prev_], true);  // this defines code
      fresh_ = true;                           // so no second add below
    }
    receive(code);
    if (fresh_)
      fresh_ = false;
    else
      add(prev_, strings.first[code], false);
    if (was_last) phase_ = Phase::kFull;  // code 4095 now exists
    prev_ = code;
  }

  uint16_t next() const { return next_; }
  int width() const { return width_; }
  Phase phase() const { return phase_; }
  uint16_t prev() const { return prev_; }
  // The next code makes no string: the first after a start.
  bool fresh() const { return fresh_; }
  bool received(uint16_t code) const { return referenced_[code]; }

  static uint16_t hash(uint16_t pred, uint8_t suf) {
    return uint16_t(((((pred >> 4) & 0xFF) ^ suf) | ((pred & 0xF) << 8)) + 1);
  }

  Strings strings;

 private:
  void add(uint16_t pred, uint8_t suf, bool referenced) {
    if (next_ >= kCodes) return;
    strings.set(next_, pred, suf);
    referenced_[next_] = referenced;
    ++next_;
    if (next_ == (1u << width_) - 1) {
      if (width_ < kLastWidth)
        ++width_;
      else
        phase_ = Phase::kLast;
    }
  }

  void receive(uint16_t code) {
    referenced_[code] = true;
    if (placed_) slot_[where_[code]] |= kReceived;
  }

  // Once full: the first code never received along (pred, suf)'s probe
  // path is given that string; none when the path reaches an empty slot.
  // A path depends on the hash alone and its slots no longer change, and
  // a code once received stays so: the walk along it goes on from where
  // the last one for that hash stopped.
  // What a slot holds says at once whether the walk stops there.
  void reassign(uint16_t pred, uint8_t suf) {
    if (!placed_) place_all();
    uint16_t h = hash(pred, suf);
    uint16_t s = from_[h];
    for (uint16_t steps = 0; (slot_[s] & kReceived) != 0 && steps < kHashSlots; ++steps)
      s = probe_next(s, h);
    from_[h] = s;
    uint16_t code = slot_[s];
    if (code != kEmpty && (code & kReceived) == 0) strings.set(code, pred, suf);
  }

  // The next slot on a probe path: s + h round the table (s below 5003,
  // h at most 4096, so one subtraction does it). Without a branch: which
  // way it goes follows no pattern a processor could learn.
  static uint16_t probe_next(uint16_t s, uint16_t h) {
    uint32_t n = uint32_t(s) + h;
    uint32_t over = uint32_t(0) - uint32_t(n >= kHashSlots);
    return uint16_t(n - (kHashSlots & over));
  }

  // Every code in its slot, placed as the compressor placed it when it
  // made the code: at its string's hash, or the probe's first empty slot
  // after it. 5003 is prime and at most 4096 slots are ever full: an
  // empty one comes within 5003 steps.
  // Slots only fill, so the codes of one hash, which share its path, each
  // go on from the slot after the last one's.
  void place_all() {
    for (uint16_t& s : slot_) s = kEmpty;
    for (uint16_t h = 0; h <= kCodes; ++h) from_[h] = h;
    for (uint16_t code = 0; code < next_; ++code) {
      uint16_t h = hash(strings.pred[code], strings.suffix[code]);
      uint16_t s = from_[h];
      for (uint16_t steps = 0; slot_[s] != kEmpty && steps < kHashSlots; ++steps)
        s = probe_next(s, h);
      slot_[s] = uint16_t(code | (referenced_[code] ? kReceived : 0));
      where_[code] = s;
      from_[h] = probe_next(s, h);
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
  Phase phase_ = Phase::kGrowing;
  bool placed_ = false;  // slot_ holds every code
  uint16_t prev_ = kNoPrev;
  bool fresh_ = true;
};

}  // namespace crunch2
}  // namespace decode
