#include "members/scan_crc.h"

#include <algorithm>

#include "core/crc.h"
#include "core/layout.h"

namespace members {
namespace {

constexpr uint16_t kPolynomial = 0x1021;  // x^16 + x^12 + x^5 + 1, less x^16

// a * b modulo the polynomial, over GF(2).
uint16_t multiply(uint16_t a, uint16_t b) {
  uint16_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product = uint16_t((product << 1) ^ ((product & 0x8000) != 0 ? kPolynomial : 0));
    if ((b >> bit) & 1) product ^= a;
  }
  return product;
}

// x to the power of 8 * 128 * 2^k, modulo the polynomial, for k = 0, 1, ...:
// a register moved on by 2^k sectors of zero bytes is multiplied by it.
struct SectorPowers {
  uint16_t of[64];
  SectorPowers() {
    uint16_t p = 1;
    for (uint32_t i = 0; i < core::kSectorSize; ++i) p = core::crc_update(0, p);
    for (uint16_t& power : of) {
      power = p;
      p = multiply(p, p);
    }
  }
};

const SectorPowers& powers() {
  static const SectorPowers table;
  return table;
}

// The register moved on by `sectors` sectors of zero bytes.
uint16_t move_on(uint16_t reg, uint64_t sectors) {
  const SectorPowers& p = powers();
  for (int k = 0; sectors != 0; ++k, sectors >>= 1)
    if (sectors & 1) reg = multiply(reg, p.of[k]);
  return reg;
}

}  // namespace

bool SectorRunCrc::load(bytes::RandomSource& medium, uint64_t limit) {
  uint64_t sectors = std::min<uint64_t>(medium.size() / core::kSectorSize, limit);
  after_.assign(1, 0);
  after_.reserve(size_t(sectors) + 1);
  std::vector<uint8_t> block(256 * core::kSectorSize);
  uint16_t reg = 0;
  for (uint64_t s = 0; s < sectors;) {
    size_t want = size_t(std::min<uint64_t>(block.size() / core::kSectorSize, sectors - s)) *
                  core::kSectorSize;
    size_t have = 0;
    while (have < want) {
      size_t got = 0;
      if (medium.read_at(s * core::kSectorSize + have, block.data() + have, want - have, got) != 0 ||
          got == 0)
        return false;
      have += got;
    }
    for (size_t at = 0; at < want; at += core::kSectorSize, ++s) {
      reg = core::crc_block(block.data() + at, core::kSectorSize, reg);
      after_.push_back(reg);
    }
  }
  return true;
}

uint16_t SectorRunCrc::crc(uint64_t first, uint64_t count) const {
  uint16_t reg = uint16_t(after_[size_t(first + count)] ^ move_on(after_[size_t(first)], count));
  return core::crc_finish(reg);
}

}  // namespace members
