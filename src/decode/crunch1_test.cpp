#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/decode_testing.h"

namespace decode {
namespace {

using namespace decode_testing;

// Slots of one-byte strings after the start (hash1 of 0xFFFF + byte, then
// the chain and probe rules): byte 0x00 at 0x800; 0x01 hashes to slot 0,
// which is taken first, so it goes 101 on, to 0x065; 0x02 at 0x040; 0x41
// also hashes to 0x040 and goes to 0x0A5; 0x20 at 0x7CF; 0x90 at 0x4FF;
// 0xFF at 0x370; 'V' at 0x5B0 and 'O' at 0x3DF.
constexpr uint16_t kSlotOf00 = 0x800, kSlotOf01 = 0x065, kSlotOf02 = 0x040,
                   kSlotOf41 = 0x0A5, kSlotOf20 = 0x7CF, kSlotOf90 = 0x4FF,
                   kSlotOfFF = 0x370, kSlotOfV = 0x5B0, kSlotOfO = 0x3DF;
// "A" then "A" + first("A"): hash1(0x0A5, 0x41) has a = 0x8E6, a * a =
// 0x4F2EA4, slot 0xCBA, which holds byte 0xE7 with no chain; 101 on is
// 0xD1F, free.
constexpr uint16_t kSlotOfAA = 0xD1F;
// No one-byte string sits at 0x001 (nothing hashes there, no probe
// reaches it).
constexpr uint16_t kFreeSlot = 0x001;

// A first-generation crunched file: header with levels 10 10 00 00, the
// 12-bit codes, and unless `ended` is false, the end code, the checksum.
Bytes crunched(const std::vector<uint16_t>& codes, uint16_t checksum,
               bool ended = true, const Bytes& after_end = "") {
  Bytes b = Bytes("\x76\xFE" "T.TXT", 7) + Bytes("\0\x10\x10\0\0", 5);
  MsbWriter w;
  for (uint16_t c : codes) w.value(c, 12);
  if (ended) {
    w.value(0, 12);
    w.align_and_append(after_end.empty() ? word(checksum) : after_end);
  }
  return b + w.bytes();
}

TEST(Crunch1, OneByteStringsSitOnHashedSlots) {
  std::vector<uint16_t> codes = {kSlotOf00, kSlotOf01, kSlotOf02, kSlotOf41,
                                 kSlotOf20, kSlotOfFF, kSlotOfV,  kSlotOfO,
                                 kSlotOf90, kSlotOf00};  // 90 00: a literal 0x90
  Bytes expected("\x00\x01\x02\x41\x20\xFF" "VO\x90", 9);
  CollectSink sink;
  Result r = decode_bytes(crunched(codes, byte_sum(expected)), sink);
  EXPECT_EQ(r.header.method, Method::kCrunch1);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Crunch1, StringSentBeforeItExists) {
  // "A", then the code that "AA" is about to get.
  CollectSink sink;
  Result r = decode_bytes(crunched({kSlotOf41, kSlotOfAA}, 3 * 'A'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "AAA");
}

TEST(Crunch1, StringsGrowFromEntriesMade) {
  // A, AA (sent as it is made), AA again, A.
  CollectSink sink;
  Result r = decode_bytes(
      crunched({kSlotOf41, kSlotOfAA, kSlotOfAA, kSlotOf41}, 6 * 'A'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "AAAAAA");
}

TEST(Crunch1, EmptyFile) {
  CollectSink sink;
  Result r = decode_bytes(crunched({}, 0), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.decoded_size, 0u);
  EXPECT_EQ(r.stored_checksum, 0);
}

TEST(Crunch1, ChecksumWordAfterTheByteBoundary) {
  // One code and the end: 24 bits, so the checksum starts at byte 3; bytes
  // after it are ignored.
  Bytes file = crunched({kSlotOfV}, 0, true, word('V') + "\x1A\x1A");
  CollectSink sink;
  Result r = decode_bytes(file, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.stored_checksum, 'V');
  // Two codes and the end: 36 bits, four zero bits to the boundary.
  file = crunched({kSlotOfV, kSlotOfO}, 'V' + 'O');
  r = decode_bytes(file, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
}

// ---- failures ----

struct FailureCase {
  const char* label;
  Bytes bytes;
  Outcome outcome;
  std::string detail;
  uint64_t decoded;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Crunch1Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Crunch1Failure, Reported) {
  const FailureCase& c = GetParam();
  CollectSink sink;
  Result r = decode_bytes(c.bytes, sink);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.detail, c.detail);
  EXPECT_EQ(r.decoded_size, c.decoded);
  EXPECT_EQ(sink.bytes.size(), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Crunch1Failure,
    ::testing::Values(
        FailureCase{"BadFirstCode", crunched({kFreeSlot}, 0), Outcome::kDamaged,
                    "bad first code", 0},
        FailureCase{"UndefinedCode", crunched({kSlotOf41, kFreeSlot}, 0),
                    Outcome::kDamaged, "undefined code 1", 1},
        FailureCase{"WrongSlotForTheNewString",
                    crunched({kSlotOf41, kSlotOfAA + 1}, 0), Outcome::kDamaged,
                    "undefined code 3360", 1},
        FailureCase{"NoCodes", crunched({}, 0, false), Outcome::kDamaged,
                    "data cut short (no end code)", 0},
        FailureCase{"NoEndCode", crunched({kSlotOfV, kSlotOfO}, 0, false),
                    Outcome::kDamaged, "data cut short (no end code)", 2},
        FailureCase{"ChecksumMissing", crunched({kSlotOfV}, 0, true, "\x56"),
                    Outcome::kDamaged, "checksum missing (data cut short)", 1},
        FailureCase{"ChecksumDiffers", crunched({kSlotOfV}, 'V' + 1),
                    Outcome::kChecksumMismatch, "", 1},
        FailureCase{"UnknownRevision",
                    Bytes("\x76\xFE" "T.TXT\0\x10\x21\0\0", 12) + Bytes(8, '\x55'),
                    Outcome::kUnsupported,
                    "needs a newer decoder (significant revision 0x21)", 0}),
    [](const auto& info) { return info.param.label; });

TEST(Crunch1, DamageIsAtTheByteHoldingTheCodesLastBit) {
  // Header 12 bytes; the second 12-bit code ends with the stream's third
  // byte; the input runs on after it.
  Bytes file = crunched({kSlotOf41, kFreeSlot, kSlotOfV, kSlotOfO}, 0);
  CollectSink sink;
  Result r = decode_bytes(file, sink);
  ASSERT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.damaged_at, 12u + 3);
  // Cut short: every byte was read.
  Bytes cut = crunched({kSlotOfV, kSlotOfO}, 0, false);
  r = decode_bytes(cut, sink);
  ASSERT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.damaged_at, cut.size());
}

TEST(Crunch1, OutputStopsAtTheCap) {
  // 90 FF over and over: 254 more copies for every 24 bits of input.
  std::vector<uint16_t> codes;
  for (uint64_t i = 0; i < kOutputCap / 254 + 2; ++i) {
    codes.push_back(kSlotOf90);
    codes.push_back(kSlotOfFF);
  }
  CollectSink sink;
  Result r = decode_bytes(crunched(codes, 0), sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "output exceeds 16777216 bytes");
  EXPECT_EQ(r.decoded_size, kOutputCap);
  EXPECT_EQ(sink.bytes.size(), kOutputCap);
}

// ---- real members (each one's size and SHA-256: corpus_test.cpp) ----

TEST(Crunch1Corpus, Vol2HeaderAndFirstCodes) {
  CorpusMember m;
  std::string why;
  ASSERT_TRUE(find_member("compressed/VOL-2.LBR", "VOL-2.DZC", m, why)) << why;
  CollectSink sink;
  Result r = decode_member(m, sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.reference_revision, 0x12);
  EXPECT_EQ(r.header.significant_revision, 0x10);
  EXPECT_EQ(r.header.check_type, 0x00);
  EXPECT_EQ(r.header.spare, 0x00);
  // Its first two codes are 0x5B0 and 0x3DF: "V" and "O".
  size_t at = r.header.data_offset;
  ASSERT_GE(m.stored.size(), at + 3);
  uint32_t bits = uint32_t(uint8_t(m.stored[at])) << 16 |
                  uint32_t(uint8_t(m.stored[at + 1])) << 8 |
                  uint8_t(m.stored[at + 2]);
  EXPECT_EQ(bits >> 12, kSlotOfV);
  EXPECT_EQ(bits & 0xFFF, kSlotOfO);
  EXPECT_EQ(sink.bytes.substr(0, 2), "VO");
}

TEST(Crunch1Corpus, SinkThatRefusesAndSourceThatFails) {
  CorpusMember m;
  std::string why;
  ASSERT_TRUE(find_member("compressed/FINDF26.LBR", "FINDF26.ZZ0", m, why)) << why;
  CollectSink refusing(1);
  EXPECT_EQ(decode_member(m, refusing).outcome, Outcome::kSinkFailed);
  EXPECT_EQ(refusing.writes, 2);
  FailingSource source(m.stored, 6000);
  CollectSink sink;
  EXPECT_EQ(decode(source, m.given, sink).outcome, Outcome::kReadFailed);
}

TEST(Crunch1Corpus, EveryMemberDecodes) {
  // The README of compressed/ counts 4 first-generation crunched members.
  expect_corpus_decodes(Method::kCrunch1, {}, 4);
}

}  // namespace
}  // namespace decode
