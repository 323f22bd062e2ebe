// Crunch, first generation: LZW with fixed 12-bit codes, where a string's
// code is the table slot its (predecessor, suffix) pair hashes to. The
// table freezes when full; the strings feed the run-length layer.
#include <string>

#include "decode/lzw.h"

namespace decode {
namespace {

constexpr uint16_t kSlots = LzwStrings::kCodes;
constexpr uint16_t kMask = kSlots - 1;
constexpr uint16_t kEndCode = 0;
constexpr uint16_t kProbeStart = 101;  // past the end of a slot's chain

class Table {
 public:
  Table() {
    used_[0] = true;  // taken first, never a string
    free_after_[0] = 1;
    count_ = 1;
    for (int b = 0; b < 256; ++b) add(LzwStrings::kNoPred, uint8_t(b));
  }

  bool frozen() const { return count_ == kSlots; }
  bool holds(uint16_t code) const { return code != 0 && used_[code]; }
  bool single(uint16_t code) const {
    return holds(code) && strings.pred[code] == LzwStrings::kNoPred;
  }

  // Where (pred, suf) goes: its hashed slot if free, else the first free
  // slot from 101 past the end of that slot's chain. `tail` is the chain's
  // end to link from, or kSlots when there is none. Not for a frozen table.
  uint16_t place(uint16_t pred, uint8_t suf, uint16_t& tail) {
    uint16_t h = hash(pred, suf);
    tail = kSlots;
    if (!used_[h]) return h;
    // A chain only ever grows at its end: the walk goes on from the end
    // the last walk from h found.
    uint16_t t = end_seen_[h] != 0 ? uint16_t(end_seen_[h] - 1) : h;
    for (uint16_t steps = 0; link_[t] != 0 && steps < kSlots; ++steps)
      t = link_[t];
    end_seen_[h] = uint16_t(t + 1);
    tail = t;
    return first_free((t + kProbeStart) & kMask);
  }

  void put(uint16_t u, uint16_t tail, uint16_t pred, uint8_t suf) {
    if (tail != kSlots) link_[tail] = u;
    used_[u] = true;
    free_after_[u] = (u + 1) & kMask;
    link_[u] = 0;
    strings.set(u, pred, suf);
    ++count_;
  }

  void add(uint16_t pred, uint8_t suf) {
    if (frozen()) return;
    uint16_t tail;
    uint16_t u = place(pred, suf, tail);
    put(u, tail, pred, suf);
  }

  static uint16_t hash(uint16_t pred, uint8_t suf) {
    uint32_t a = (uint32_t(pred + suf) & 0xFFFF) | 0x800;
    return uint16_t(((a * a) >> 6) & kMask);
  }

  LzwStrings strings;

 private:
  // The first free slot from u on, going round: as the probe one slot at
  // a time finds it, but over runs of used slots it has crossed before
  // (slots are never freed, so a run stays used).
  uint16_t first_free(uint16_t u) {
    for (uint16_t steps = 0; used_[u] && steps < kSlots; ++steps) {
      uint16_t next = free_after_[u];
      if (used_[next]) free_after_[u] = free_after_[next];
      u = next;
    }
    return u;
  }

  bool used_[kSlots] = {};
  // For a used slot, one at or before the first free slot after it.
  uint16_t free_after_[kSlots] = {};
  // For a chain's first slot, one more than the last end found of it;
  // 0 when none was looked for.
  uint16_t end_seen_[kSlots] = {};
  uint16_t link_[kSlots] = {};
  uint16_t count_ = 0;
};

bool run(Decoding& d, Table& table) {
  MsbBits bits(d.in);
  Rle rle(d.out);
  uint32_t c;
  if (!bits.read(12, c)) return false;
  if (c == kEndCode) return read_checksum(d, bits);
  if (!table.single(uint16_t(c))) return d.damaged("bad first code");
  if (!table.strings.emit(d, rle, uint16_t(c))) return false;
  uint16_t prev = uint16_t(c);
  for (;;) {
    if (!bits.read(12, c)) return false;
    if (c == kEndCode) return read_checksum(d, bits);
    uint16_t code = uint16_t(c);
    uint8_t first_of_prev = table.strings.first[prev];
    if (!table.holds(code)) {
      // Only the string about to be made, prev + first(prev), can be sent
      // before it exists; it lands on exactly this slot.
      uint16_t tail;
      if (table.frozen() || table.place(prev, first_of_prev, tail) != code)
        return d.damaged("undefined code " + std::to_string(code));
      table.put(code, tail, prev, first_of_prev);
    } else {
      table.add(prev, table.strings.first[code]);
    }
    if (!table.strings.emit(d, rle, code)) return false;
    prev = code;
  }
}

}  // namespace

bool decode_crunch1(Decoding& d) {
  Table table;
  return run(d, table);
}

}  // namespace decode
