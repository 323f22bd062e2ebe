#include "lbr/crc.h"

#include <array>

namespace lbr {
namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr int kSlices = 16;

using Table = std::array<uint16_t, 256>;

// tables[k][i]: the register that byte i leaves when it is followed by
// k more zero bytes, in the unaugmented form of the same CRC.
struct Tables {
  std::array<Table, kSlices> t{};
  constexpr Tables() {
    for (int i = 0; i < 256; ++i) {
      uint16_t r = uint16_t(i << 8);
      for (int bit = 0; bit < 8; ++bit)
        r = uint16_t((r & 0x8000) ? (r << 1) ^ kPolynomial : (r << 1));
      t[0][i] = r;
    }
    for (int k = 1; k < kSlices; ++k)
      for (int i = 0; i < 256; ++i)
        t[k][i] = uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  }
};

constexpr Tables kTables;

// The unaugmented register update over a block: s' = s*x^(8n) + m*x^16.
uint16_t plain_update(const uint8_t* p, size_t n, uint16_t s) {
  const auto& t = kTables.t;
  while (n >= kSlices) {
    uint16_t x = uint16_t(t[15][p[0] ^ (s >> 8)] ^ t[14][p[1] ^ (s & 0xFF)] ^
                          t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^
                          t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]]);
    s = uint16_t(x ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
                 t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
    p += kSlices;
    n -= kSlices;
  }
  while (n-- > 0) s = uint16_t((s << 8) ^ t[0][(s >> 8) ^ *p++]);
  return s;
}

}  // namespace

uint16_t crc_update(uint8_t byte, uint16_t crc) {
  return uint16_t(((crc << 8) | byte) ^ kTables.t[0][crc >> 8]);
}

// The augmented register after a block equals the unaugmented update of
// the finished register over all but the last two bytes, with those two
// bytes added in: R*x^(8n) + m = (R*x^16)*x^(8(n-2)) + m_head*x^16 + m_tail.
uint16_t crc_block(const uint8_t* data, size_t length, uint16_t crc) {
  if (length < 2) {
    for (size_t i = 0; i < length; ++i) crc = crc_update(data[i], crc);
    return crc;
  }
  uint16_t s = plain_update(data, length - 2, crc_finish(crc));
  return uint16_t(s ^ ((data[length - 2] << 8) | data[length - 1]));
}

}  // namespace lbr
