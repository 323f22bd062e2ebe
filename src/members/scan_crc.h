// The CRC of any run of whole sectors of a file's first sectors, each in a
// few steps however long the run: the CRC register is linear (from 0,
// the register after A then B is the one after A moved on by |B| zero
// bytes, plus the one after B alone), so the register after every sector
// from the file's start gives any run's register from the two at its ends.
// The salvage scan checks every entry it meets this way, so that a file
// full of entries costs one reading of it.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes/bytes.h"

namespace members {

class SectorRunCrc {
 public:
  // Reads the medium's first whole sectors, at most `limit` of them, and
  // keeps the register after each. false when a read failed.
  bool load(bytes::RandomSource& medium, uint64_t limit);
  // The whole sectors loaded.
  uint64_t sectors() const { return after_.empty() ? 0 : after_.size() - 1; }
  // The finished CRC of sectors first to first + count - 1, which must lie
  // among those loaded.
  uint16_t crc(uint64_t first, uint64_t count) const;

 private:
  std::vector<uint16_t> after_;  // the register after 0, 1, 2, ... sectors
};

}  // namespace members
