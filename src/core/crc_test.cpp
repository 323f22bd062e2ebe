#include "core/crc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/crc_forms.h"
#include "support/lbr_fixture.h"

namespace core {
namespace {

// The step exactly as the format defines it: eight passes, each shifting
// the next data bit in at the bottom and the top bit out into the XOR.
uint16_t literal_step(uint8_t byte, uint16_t crc) {
  for (int pass = 0; pass < 8; ++pass) {
    int in = (byte >> 7) & 1;
    // The byte is rotated, but a bit put back at the bottom gets no higher than bit 6 by the
    // eighth pass, so each data bit is read just once.
    byte = uint8_t((byte << 1) | in);
    int out = (crc >> 15) & 1;
    crc = uint16_t((crc << 1) | in);
    if (out) crc ^= 0x1021;
  }
  return crc;
}

TEST(Crc, CheckValueAndAugmentedRegister) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(crc_of(p, check.size()), 0x31C3);
  // From a zero register no set bit is shifted out, so the byte simply arrives at the bottom: 0x31
  // gives 0x0031. This tells the augmented step from the unaugmented one.
  EXPECT_EQ(crc_update('1', 0), 0x0031);
  EXPECT_EQ(crc_of(p, 0), 0);
  std::vector<uint8_t> zeros(1000, 0);
  EXPECT_EQ(crc_of(zeros.data(), zeros.size()), 0);
}

TEST(Crc, TableStepEqualsLiteralStepForEveryRegisterAndByte) {
  for (uint32_t crc = 0; crc < 65536; ++crc)
    for (uint32_t byte = 0; byte < 256; ++byte)
      ASSERT_EQ(crc_update(uint8_t(byte), uint16_t(crc)),
                literal_step(uint8_t(byte), uint16_t(crc)))
          << "register " << crc << " byte " << byte;
}

TEST(Crc, BlockFormEqualsBytewiseAtEveryLengthAndSplit) {
  std::mt19937 rng(12345);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = uint8_t(rng());
  // The lengths sit around the edges in the block code: 16 for a table round, 32 for the folding
  // minimum, 128 for two rounds of four 16-byte lanes.
  for (size_t length : {0, 1, 2, 3, 15, 16, 17, 18, 31, 33, 127, 128, 129,
                        1000, 4999, 5000}) {
    uint16_t seed = uint16_t(rng());
    uint16_t expected = seed;
    for (size_t i = 0; i < length; ++i) expected = crc_update(data[i], expected);
    ASSERT_EQ(crc_block(data.data(), length, seed), expected) << length;
    // Lengths below 37 are split at every position; 5000 moves on by 136 bytes at a time. Split 0
    // also tests an empty first part.
    for (size_t split = 0; split <= length; split += 1 + length / 37) {
      uint16_t r = crc_block(data.data(), split, seed);
      r = crc_block(data.data() + split, length - split, r);
      ASSERT_EQ(r, expected) << length << " split at " << split;
    }
  }
}

const CrcForm kForms[] = {CrcForm::kTables, CrcForm::kFolded128,
                          CrcForm::kFolded256};

// Every form of the block that this machine has, whichever crc_block
// picks: every length up to past several rounds of the widest loop, each
// from a random register.
TEST(Crc, EveryBlockFormEqualsBytewiseAtEveryLength) {
  std::mt19937 rng(777);
  std::vector<uint8_t> data(1200);
  for (auto& b : data) b = uint8_t(rng());
  for (CrcForm form : kForms) {
    // crc_block_by falls back to the tables for a form the machine lacks, so without this skip the
    // tables would pass under that form's name.
    if (!crc_form_available(form)) continue;
    for (size_t length = 0; length <= data.size(); ++length) {
      uint16_t seed = uint16_t(rng());
      uint16_t expected = seed;
      for (size_t i = 0; i < length; ++i)
        expected = crc_update(data[i], expected);
      ASSERT_EQ(crc_block_by(form, data.data(), length, seed), expected)
          << "form " << int(form) << " length " << length;
    }
  }
}

TEST(Crc, EveryBlockFormCarriesExtremeRegistersAndBytes) {
  for (CrcForm form : kForms) {
    if (!crc_form_available(form)) continue;
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)})
      for (uint16_t seed : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x8000)}) {
        // 4173 bytes leave 13 for the one-byte step and 4160 for folding: 32 rounds of 128 bytes
        // and four single blocks in the 256-bit form.
        std::vector<uint8_t> data(4096 + 77, fill);
        uint16_t expected = seed;
        for (uint8_t b : data) expected = crc_update(b, expected);
        EXPECT_EQ(crc_block_by(form, data.data(), data.size(), seed), expected)
            << "form " << int(form) << " fill " << int(fill) << " " << seed;
      }
  }
}

// A run of one byte, however long, as the literal step feeds it.
TEST(Crc, RepeatEqualsTheLiteralStepOverTheRun) {
  std::mt19937 random(7);
  for (uint64_t count : {0ull, 1ull, 2ull, 3ull, 127ull, 128ull, 1000ull, 65536ull, 123457ull}) {
    for (uint8_t byte : {uint8_t(0x1A), uint8_t(0x00), uint8_t(0xFF)}) {
      uint16_t start = uint16_t(random());
      uint16_t expected = start;
      for (uint64_t i = 0; i < count; ++i) expected = literal_step(byte, expected);
      EXPECT_EQ(crc_repeat(byte, count, start), expected) << count << " of " << int(byte);
    }
  }
  // The whole sectors a member can claim: as a block of that many.
  std::vector<uint8_t> filler(65535 * 128, 0x1A);
  EXPECT_EQ(crc_repeat(0x1A, filler.size(), 0x1234), crc_block(filler.data(), filler.size(), 0x1234));
}

TEST(Crc, MatchesTheXmodemCrcOfAnIndependentReader) {
  std::mt19937 rng(99);
  for (int round = 0; round < 50; ++round) {
    std::string s(size_t(rng() % 3000), '\0');
    for (char& c : s) c = char(rng());
    EXPECT_EQ(crc_of(reinterpret_cast<const uint8_t*>(s.data()), s.size()),
              testing_support::xmodem_crc(s));
  }
}

}  // namespace
}  // namespace core
