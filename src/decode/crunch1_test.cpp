#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "support/decode_testing.h"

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

// ---- long streams against a plain reading of the format ----

// The format as its description words it, with nothing made fast: every
// slot keeps its whole string, chains are walked from their first slot
// and free slots sought one at a time. It also says which codes may come
// next, to write streams with.
class PlainCrunch1 {
 public:
  PlainCrunch1() : used_(4096, false), link_(4096, 0), text_(4096) {
    used_[0] = true;
    count_ = 1;
    for (int b = 0; b < 256; ++b) add(0xFFFF, uint8_t(b));
  }

  // Takes one code (not the end code); false when it may not come.
  bool take(uint16_t c) {
    Bytes s;
    if (!started_) {
      if (!used_[c] || c == 0 || text_[c].size() != 1) return false;
      started_ = true;
      emit(text_[c]);
      prev_ = c;
      return true;
    }
    uint8_t first_of_prev = uint8_t(text_[prev_][0]);
    if (c != 0 && used_[c]) {
      s = text_[c];
    } else {
      uint16_t tail;
      if (count_ == 4096 || place(prev_, first_of_prev, tail) != c) return false;
      s = text_[prev_] + char(first_of_prev);
    }
    emit(s);
    add(prev_, uint8_t(s[0]));
    prev_ = c;
    return true;
  }

  // A code that may come next: a slot holding a string, or now and then
  // the one the next string is about to get.
  uint16_t pick(std::mt19937& random) {
    if (started_ && count_ < 4096 && random() % 8 == 0) {
      uint16_t tail;
      return place(prev_, uint8_t(text_[prev_][0]), tail);
    }
    for (;;) {
      uint16_t c = uint16_t(random() % 4096);
      if (c != 0 && used_[c] && (started_ || text_[c].size() == 1)) return c;
    }
  }

  const Bytes& out() const { return out_; }

 private:
  static uint16_t hash(uint32_t pred, uint32_t suf) {
    uint32_t a = ((pred + suf) & 0xFFFF) | 0x800;
    return uint16_t(((a * a) >> 6) & 0xFFF);
  }
  uint16_t place(uint16_t pred, uint8_t suf, uint16_t& tail) const {
    uint16_t h = hash(pred, suf);
    tail = 4096;
    if (!used_[h]) return h;
    uint16_t t = h;
    while (link_[t] != 0) t = link_[t];
    tail = t;
    uint16_t u = (t + 101) & 0xFFF;
    while (used_[u]) u = (u + 1) & 0xFFF;
    return u;
  }
  void add(uint16_t pred, uint8_t suf) {
    if (count_ == 4096) return;
    uint16_t tail;
    uint16_t u = place(pred, suf, tail);
    if (tail != 4096) link_[tail] = u;
    used_[u] = true;
    link_[u] = 0;
    text_[u] = (pred < 4096 ? text_[pred] : Bytes()) + char(suf);
    ++count_;
  }
  void emit(const Bytes& s) {
    for (char ch : s) {
      uint8_t b = uint8_t(ch);
      if (pending_) {
        pending_ = false;
        out_ += b == 0 ? Bytes("\x90", 1) : Bytes(b - 1, char(rep_));
      } else if (b == 0x90) {
        pending_ = true;
      } else {
        out_ += char(b);
        rep_ = b;
      }
    }
  }

  std::vector<bool> used_;
  std::vector<uint16_t> link_;
  std::vector<Bytes> text_;
  int count_ = 0;
  bool started_ = false;
  uint16_t prev_ = 0;
  Bytes out_;
  uint8_t rep_ = 0;
  bool pending_ = false;
};

struct RandomCase {
  const char* label;
  uint32_t seed;
  size_t codes;
};
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.label; }

class Crunch1Random : public ::testing::TestWithParam<RandomCase> {};

TEST_P(Crunch1Random, DecodesAsThePlainReadingDoes) {
  const RandomCase& c = GetParam();
  std::mt19937 random(c.seed);
  PlainCrunch1 plain;
  std::vector<uint16_t> codes;
  while (codes.size() < c.codes) {
    uint16_t code = plain.pick(random);
    ASSERT_TRUE(plain.take(code)) << "the stream writer chose a code that may not come";
    codes.push_back(code);
  }
  CollectSink sink;
  Result r = decode_bytes(crunched(codes, byte_sum(plain.out())), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.decoded_size, plain.out().size());
  EXPECT_TRUE(sink.bytes == plain.out()) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Crunch1Random,
    ::testing::Values(RandomCase{"PartFull", 1, 1500},
                      // The table fills (4095 strings) and stays full.
                      RandomCase{"FillsAndFreezes", 2, 6000},
                      RandomCase{"LongAfterFull", 3, 12000}),
    [](const auto& info) { return info.param.label; });

// ---- failures ----


class Crunch1Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Crunch1Failure, Reported) {
  expect_failure(GetParam());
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
  Result refused = decode_member(m, refusing);
  EXPECT_EQ(refused.outcome, Outcome::kSinkFailed);
  EXPECT_EQ(refused.error, kSinkRefusal);
  EXPECT_EQ(refusing.writes, 2);
  FailingSource source(m.stored, 6000);
  CollectSink sink;
  Result failed = decode(source, m.given, sink);
  EXPECT_EQ(failed.outcome, Outcome::kReadFailed);
  EXPECT_EQ(failed.error, kSourceFailure);
}

TEST(Crunch1Corpus, EveryMemberDecodes) {
  // The README of compressed/ counts 4 first-generation crunched members.
  expect_corpus_decodes(Method::kCrunch1, {}, 4);
}

}  // namespace
}  // namespace decode
