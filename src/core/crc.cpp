#include "core/crc.h"

#include <array>

#include "core/crc_forms.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LBR_CRC_FOLDING 1
#include <immintrin.h>
#endif

// The register as polynomials over GF(2), with P = x^16 + 0x1021: the step
// takes crc to crc*x^8 + byte (mod P), so after a block of n bytes D(x),
// first byte highest, the register is crc*x^(8n) + D(x) (mod P).
namespace core {
namespace {

constexpr uint16_t kPolynomial = 0x1021;
constexpr int kSlices = 16;

using Table = std::array<uint16_t, 256>;

// tables[k][i]: i * x^(16 + 8k) mod P, the register that byte i leaves
// when it is followed by k more zero bytes, in the unaugmented form.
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

inline uint16_t step(uint8_t byte, uint16_t crc) {
  return uint16_t(((crc << 8) | byte) ^ kTables.t[0][crc >> 8]);
}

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

#ifdef LBR_CRC_FOLDING

// x^k mod P.
constexpr uint64_t x_power(unsigned k) {
  uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x10000u | kPolynomial;
  }
  return r;
}

constexpr size_t kBlock = 16;        // bytes in one 128-bit lane
constexpr size_t kLanes = 4;         // lanes folded side by side, narrow form
constexpr size_t kWideLanes = 8;     // the same in four 256-bit registers
constexpr size_t kFoldMinimum = 32;  // below this the table form is quicker

// Constants to carry a lane k lanes (128k bits) forward: x^(128k + 64)
// and x^(128k), mod P, worked out when the program is compiled.
struct FoldConstants {
  uint64_t high, low;
};

struct FoldTable {
  FoldConstants by_lanes[kWideLanes + 1]{};
  constexpr FoldTable() {
    for (size_t k = 1; k <= kWideLanes; ++k) {
      unsigned d = unsigned(8 * kBlock * k);
      by_lanes[k] = FoldConstants{x_power(d + 64), x_power(d)};
    }
  }
};

constexpr FoldTable kFold;

#define LBR_FOLD_TARGET __attribute__((target("pclmul,ssse3")))
#define LBR_WIDE_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq")))

// 16 bytes as a polynomial of degree below 128, first byte highest.
LBR_FOLD_TARGET inline __m128i load_block(const uint8_t* p) {
  const __m128i reverse =
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

LBR_FOLD_TARGET inline __m128i fold_constants(size_t lanes) {
  const FoldConstants& c = kFold.by_lanes[lanes];
  return _mm_set_epi64x(int64_t(c.high), int64_t(c.low));
}

// a * x^(128 * lanes) (mod P), with k = fold_constants(lanes); the result
// stays below degree 80, so it fits the lane.
LBR_FOLD_TARGET inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11),
                       _mm_clmulepi64_si128(a, k, 0x00));
}

// The CRC register as a lane to stand for crc * x^(8n) when it joins the
// first of n bytes: crc * x^128, reduced.
LBR_FOLD_TARGET inline __m128i carried_register(uint16_t crc) {
  const auto& t = kTables.t;
  return _mm_cvtsi32_si128(int(t[15][crc >> 8] ^ t[14][crc & 0xFF]));
}

// Lanes that lie one behind the other, the first highest, made one.
LBR_FOLD_TARGET __m128i join_lanes(const __m128i* lane, size_t count) {
  __m128i v = lane[count - 1];
  for (size_t i = 0; i + 1 < count; ++i)
    v = _mm_xor_si128(v, fold(lane[i], fold_constants(count - 1 - i)));
  return v;
}

// A lane reduced mod P: byte j stands for b * x^(8j).
LBR_FOLD_TARGET uint16_t reduce_lane(__m128i v) {
  alignas(16) uint8_t b[kBlock];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
  uint16_t r = uint16_t(b[0] | (b[1] << 8));
  for (size_t j = 2; j < kBlock; ++j) r ^= kTables.t[j - 2][b[j]];
  return r;
}

// The last whole blocks, one at a time, into the lane; then the register.
LBR_FOLD_TARGET uint16_t finish_blocks(__m128i v, const uint8_t* p, size_t n) {
  const __m128i k1 = fold_constants(1);
  for (; n > 0; n -= kBlock, p += kBlock)
    v = _mm_xor_si128(fold(v, k1), load_block(p));
  return reduce_lane(v);
}

// The register over a whole number of blocks, n > 0: four lanes side by
// side while at least two rounds remain.
LBR_FOLD_TARGET uint16_t fold_blocks(const uint8_t* p, size_t n, uint16_t crc) {
  __m128i v = _mm_xor_si128(load_block(p), carried_register(crc));
  if (n < 2 * kLanes * kBlock) return finish_blocks(v, p + kBlock, n - kBlock);
  __m128i lane[kLanes];
  lane[0] = v;
  for (size_t i = 1; i < kLanes; ++i) lane[i] = load_block(p + i * kBlock);
  p += kLanes * kBlock;
  n -= kLanes * kBlock;
  const __m128i k = fold_constants(kLanes);
  for (; n >= kLanes * kBlock; n -= kLanes * kBlock, p += kLanes * kBlock)
    for (size_t i = 0; i < kLanes; ++i)
      lane[i] = _mm_xor_si128(fold(lane[i], k), load_block(p + i * kBlock));
  return finish_blocks(join_lanes(lane, kLanes), p, n);
}

// Two blocks in one 256-bit register, each as load_block makes it.
LBR_WIDE_TARGET inline __m256i load_pair(const uint8_t* p) {
  const __m256i reverse = _mm256_setr_epi8(
      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

LBR_WIDE_TARGET inline __m256i fold_pair(__m256i a, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x11),
                          _mm256_clmulepi64_epi128(a, k, 0x00));
}

// As fold_blocks, with eight lanes in four 256-bit registers.
LBR_WIDE_TARGET uint16_t fold_blocks_wide(const uint8_t* p, size_t n,
                                          uint16_t crc) {
  constexpr size_t kRound = kWideLanes * kBlock;
  constexpr size_t kPairs = kWideLanes / 2;
  if (n < 2 * kRound) return fold_blocks(p, n, crc);
  __m256i pair[kPairs];
  for (size_t i = 0; i < kPairs; ++i) pair[i] = load_pair(p + 2 * i * kBlock);
  pair[0] = _mm256_xor_si256(
      pair[0], _mm256_inserti128_si256(_mm256_setzero_si256(),
                                       carried_register(crc), 0));
  p += kRound;
  n -= kRound;
  const __m256i k = _mm256_broadcastsi128_si256(fold_constants(kWideLanes));
  for (; n >= kRound; n -= kRound, p += kRound)
    for (size_t i = 0; i < kPairs; ++i)
      pair[i] = _mm256_xor_si256(fold_pair(pair[i], k),
                                 load_pair(p + 2 * i * kBlock));
  __m128i lane[kWideLanes];
  for (size_t i = 0; i < kPairs; ++i) {
    lane[2 * i] = _mm256_castsi256_si128(pair[i]);
    lane[2 * i + 1] = _mm256_extracti128_si256(pair[i], 1);
  }
  return finish_blocks(join_lanes(lane, kWideLanes), p, n);
}

bool processor_folds() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

bool processor_folds_wide() {
  return processor_folds() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vpclmulqdq");
}

// The blocks that follow the lead bytes, by the form asked for.
uint16_t fold_by(CrcForm form, const uint8_t* data, size_t length,
                 uint16_t crc) {
  size_t lead = length % kBlock;
  for (size_t i = 0; i < lead; ++i) crc = step(data[i], crc);
  if (length == lead) return crc;
  if (form == CrcForm::kFolded256)
    return fold_blocks_wide(data + lead, length - lead, crc);
  return fold_blocks(data + lead, length - lead, crc);
}

#endif  // LBR_CRC_FOLDING

}  // namespace

uint16_t crc_update(uint8_t byte, uint16_t crc) { return step(byte, crc); }

namespace {

// One byte's step is affine in the register: r -> L(r) + k over GF(2),
// L given by the images of the 16 unit registers. Powers of it compose.
struct Affine {
  uint16_t column[16];
  uint16_t k;
  uint16_t linear(uint16_t r) const {
    uint16_t out = 0;
    for (int i = 0; i < 16; ++i)
      if ((r >> i) & 1) out ^= column[i];
    return out;
  }
  uint16_t apply(uint16_t r) const { return uint16_t(linear(r) ^ k); }
  // This map after itself.
  Affine twice() const {
    Affine t;
    for (int i = 0; i < 16; ++i) t.column[i] = linear(column[i]);
    t.k = apply(k);
    return t;
  }
};

}  // namespace

uint16_t crc_repeat(uint8_t byte, uint64_t count, uint16_t crc) {
  Affine power;
  power.k = step(byte, 0);
  for (int i = 0; i < 16; ++i) power.column[i] = uint16_t(step(byte, uint16_t(1u << i)) ^ power.k);
  // The powers of one map commute: apply the ones count's bits name.
  for (; count != 0; count >>= 1, power = power.twice())
    if (count & 1) crc = power.apply(crc);
  return crc;
}

// The augmented register after a block equals the unaugmented update of
// the finished register over all but the last two bytes, with those two
// bytes added in: R*x^(8n) + m = (R*x^16)*x^(8(n-2)) + m_head*x^16 + m_tail.
uint16_t crc_block_tables(const uint8_t* data, size_t length, uint16_t crc) {
  if (length < 2) {
    for (size_t i = 0; i < length; ++i) crc = step(data[i], crc);
    return crc;
  }
  uint16_t s = plain_update(data, length - 2, crc_finish(crc));
  return uint16_t(s ^ ((data[length - 2] << 8) | data[length - 1]));
}

bool crc_form_available(CrcForm form) {
  switch (form) {
    case CrcForm::kTables: return true;
#ifdef LBR_CRC_FOLDING
    case CrcForm::kFolded128: return processor_folds();
    case CrcForm::kFolded256: return processor_folds_wide();
#endif
    default: return false;
  }
}

uint16_t crc_block_by(CrcForm form, const uint8_t* data, size_t length,
                      uint16_t crc) {
#ifdef LBR_CRC_FOLDING
  if (form != CrcForm::kTables && crc_form_available(form))
    return fold_by(form, data, length, crc);
#else
  (void)form;
#endif
  return crc_block_tables(data, length, crc);
}

#ifdef LBR_CRC_FOLDING
namespace {

CrcForm best_form() {
  if (crc_form_available(CrcForm::kFolded256)) return CrcForm::kFolded256;
  if (crc_form_available(CrcForm::kFolded128)) return CrcForm::kFolded128;
  return CrcForm::kTables;
}

}  // namespace
#endif

uint16_t crc_block(const uint8_t* data, size_t length, uint16_t crc) {
#ifdef LBR_CRC_FOLDING
  static const CrcForm form = best_form();
  if (length >= kFoldMinimum && form != CrcForm::kTables)
    return fold_by(form, data, length, crc);
#endif
  return crc_block_tables(data, length, crc);
}

}  // namespace core
