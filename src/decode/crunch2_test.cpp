#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "support/decode_testing.h"

namespace decode {
namespace {

using namespace decode_testing;

constexpr uint16_t kEnd = 0x100, kReset = 0x101, kNoOp = 0x102, kSpare = 0x103;
constexpr uint16_t kFirstFree = 0x104;  // the first string code after a start

// Codes of a second-generation crunched file, each written as wide as the
// decoder reads it: every code after the first of a start makes one new
// code, and the width grows when the next free code reaches 511, 1023 and
// 2047 (one before the power of two).
class Stream {
 public:
  Stream& code(uint16_t c) {
    w_.value(c, width());
    if (c == kReset) {
      next_ = kFirstFree;
      started_ = false;
    } else if (c != kNoOp && c != kSpare && c != kEnd) {
      if (started_ && next_ < 4096) ++next_;
      started_ = true;
    }
    return *this;
  }
  Stream& codes(const std::vector<uint16_t>& cs) {
    for (uint16_t c : cs) code(c);
    return *this;
  }
  uint16_t next() const { return next_; }
  int width() const {
    return next_ < 511 ? 9 : next_ < 1023 ? 10 : next_ < 2047 ? 11 : 12;
  }
  // The end code, then the checksum word at the byte boundary.
  Bytes ended(uint16_t checksum) {
    code(kEnd);
    w_.align_and_append(word(checksum));
    return file();
  }
  Bytes file() const {
    return Bytes("\x76\xFE" "T.TXT", 7) + Bytes("\0\x20\x20\0\x01", 5) + w_.bytes();
  }

 private:
  MsbWriter w_;
  uint16_t next_ = kFirstFree;
  bool started_ = false;
};

Result run(const Bytes& file, CollectSink& sink) { return decode_bytes(file, sink); }

TEST(Crunch2, CodesMadeInOrder) {
  // A, B (makes 0x104 = AB), AB (makes 0x105 = BA), BA.
  Bytes expected = "ABABBA";
  CollectSink sink;
  Result r = run(Stream().codes({'A', 'B', 0x104, 0x105}).ended(byte_sum(expected)),
                 sink);
  EXPECT_EQ(r.header.method, Method::kCrunch2);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Crunch2, StringSentBeforeItExists) {
  // A, then 0x104 before it is made: A + first(A); then 0x105 = AA + A.
  Bytes expected = "AAAAAA";
  CollectSink sink;
  Result r = run(Stream().codes({'A', 0x104, 0x105}).ended(byte_sum(expected)), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Crunch2, NoOpAndSpareCodesAreIgnored) {
  Bytes expected = "ABABBA";
  CollectSink sink;
  Result r = run(Stream()
                     .codes({kNoOp, 'A', kNoOp, kSpare, 'B', kNoOp, 0x104, 0x105})
                     .ended(byte_sum(expected)),
                 sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Crunch2, ResetFirstAndMidStream) {
  // A reset throws 0x104 = AB away; after it, 0x104 is CD.
  Bytes expected = "ABCDCD";
  CollectSink sink;
  Result r = run(Stream()
                     .codes({kReset, 'A', 'B', kReset, 'C', 'D', 0x104})
                     .ended(byte_sum(expected)),
                 sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Crunch2, RunLayerLivesAcrossResets) {
  // A, reset, then 90 03: two more copies of the A from before the reset.
  CollectSink sink;
  Result r = run(Stream().codes({'A', kReset, 0x90, 0x03}).ended(3 * 'A'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "AAA");
}

TEST(Crunch2, WidthGrowsAt511) {
  // 252 codes at 9 bits take the next free code from 260 to 511; the next
  // code is read at 10 bits.
  Stream s;
  for (int i = 0; i < 252; ++i) s.code('A');
  ASSERT_EQ(s.next(), 511);
  ASSERT_EQ(s.width(), 10);
  s.code('B');
  Bytes expected = std::string(252, 'A') + "B";
  CollectSink sink;
  Result r = run(s.ended(byte_sum(expected)), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, expected);
}

// A, then each code the one about to be made: strings A, AA, AAA, ... up to
// the last code, 4095; then that code again and again at 12 bits.
Stream growing_strings(int repeats_of_last) {
  Stream s;
  s.code('A');
  while (s.next() < 4096) s.code(s.next());
  for (int i = 0; i < repeats_of_last; ++i) s.code(4095);
  return s;
}

TEST(Crunch2, FullTableKeepsTwelveBitCodes) {
  Stream s = growing_strings(2);
  s.code('B');
  uint64_t longest = 4095 - kFirstFree + 2;  // 3837 bytes
  uint64_t size = 0;
  for (uint64_t n = 1; n <= longest; ++n) size += n;
  size += 2 * longest + 1;
  CollectSink sink;
  Result r = run(s.ended(uint16_t(0)), sink);
  EXPECT_EQ(r.outcome, Outcome::kChecksumMismatch) << r.detail;
  EXPECT_EQ(r.decoded_size, size);
  EXPECT_EQ(sink.bytes, std::string(size - 1, 'A') + "B");
  EXPECT_EQ(r.computed_checksum, uint16_t((size - 1) * 'A' + 'B'));
}

TEST(Crunch2, OutputStopsAtTheCap) {
  // About 7.4 million bytes from the growing strings, then 3837 more for
  // each 12-bit code.
  Stream s = growing_strings(2600);
  CollectSink sink;
  Result r = run(s.ended(0), sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "output exceeds 16777216 bytes");
  EXPECT_EQ(r.decoded_size, kOutputCap);
  EXPECT_EQ(sink.bytes.size(), kOutputCap);
}

// ---- long streams against a plain reading of the format ----

// The format as its description words it, with nothing made fast: every
// code keeps its whole string, and a reset starts the hash table afresh.
class PlainCrunch2 {
 public:
  Bytes decode(const std::vector<uint16_t>& codes) {
    start();
    for (uint16_t c : codes) {
      if (c == kEnd) break;
      if (c == kReset) {
        start();
        continue;
      }
      if (c == kNoOp || c == kSpare) continue;
      if (!full_) {
        bool was_last = last_;
        if (c >= next_) add(prev_, uint8_t(text_[prev_][0]), true), fresh_ = true;
        emit(c);
        if (fresh_)
          fresh_ = false;
        else
          add(prev_, uint8_t(text_[c][0]), false);
        if (was_last) full_ = true;
      } else {
        emit(c);
        reassign(prev_, uint8_t(text_[c][0]));
      }
      prev_ = c;
    }
    return out_;
  }

 private:
  static int hash(int pred, int suf) {
    return ((((pred >> 4) & 0xFF) ^ suf) | ((pred & 0xF) << 8)) + 1;
  }
  void start() {
    slot_.assign(5003, -1);
    text_.assign(4096, Bytes());
    received_.assign(4096, false);
    next_ = 0;
    width_ = 9;
    last_ = full_ = false;
    for (int b = 0; b < 256; ++b) add(0xFFFF, uint8_t(b), true);
    for (int i = 0; i < 4; ++i) add(0x7FFF, 0, true);
    fresh_ = true;
  }
  void add(int pred, uint8_t suf, bool received) {
    if (next_ >= 4096) return;
    int h = hash(pred, suf), s = h;
    while (slot_[s] != -1) s = (s + h) % 5003;
    slot_[s] = next_;
    text_[next_] = (pred < 4096 ? text_[pred] : Bytes()) + char(suf);
    received_[next_] = received;
    ++next_;
    if (next_ == (1 << width_) - 1) {
      if (width_ < 12)
        ++width_;
      else
        last_ = true;
    }
  }
  void reassign(int pred, uint8_t suf) {
    int h = hash(pred, suf), s = h;
    for (; slot_[s] != -1; s = (s + h) % 5003) {
      int code = slot_[s];
      if (!received_[code]) {
        text_[code] = text_[pred] + char(suf);
        return;
      }
    }
  }
  void emit(uint16_t c) {
    received_[c] = true;
    for (char ch : text_[c]) {
      uint8_t b = uint8_t(ch);
      if (pending_) {
        pending_ = false;
        if (b == 0)
          out_ += '\x90';
        else
          out_ += Bytes(b - 1, char(rep_));
      } else if (b == 0x90) {
        pending_ = true;
      } else {
        out_ += char(b);
        rep_ = b;
      }
    }
  }

  std::vector<int> slot_;
  std::vector<Bytes> text_;
  std::vector<bool> received_;
  int next_ = 0, width_ = 9;
  bool last_ = false, full_ = false, fresh_ = true;
  uint16_t prev_ = 0;
  Bytes out_;
  uint8_t rep_ = 0;
  bool pending_ = false;
};

// A long stream of codes in reach, drawn at random: mostly strings
// already made (now and then the one about to be made), a no-op now and
// then, and a reset one time in `reset_odds` (runs of several included).
std::vector<uint16_t> random_codes(uint32_t seed, size_t count, uint32_t reset_odds) {
  std::mt19937 random(seed);
  std::vector<uint16_t> codes;
  Stream s;
  bool after_start = true;
  while (codes.size() < count) {
    uint32_t roll = random();
    uint16_t c;
    if (roll % reset_odds == 0) {
      c = kReset;
    } else if (roll % 211 == 1) {
      c = kNoOp;
    } else if (after_start) {
      c = uint16_t(random() % 256);
    } else if (s.next() < 4096 && roll % 7 == 2) {
      c = s.next();
    } else {
      c = uint16_t(random() % (s.next() < 4096 ? s.next() : 4096));
      if (c >= kEnd && c <= kSpare) c = uint16_t(random() % 256);
    }
    s.code(c);
    codes.push_back(c);
    after_start = c == kReset || (after_start && c == kNoOp);
  }
  return codes;
}

struct RandomCase {
  const char* label;
  uint32_t seed;
  size_t codes;
  uint32_t reset_odds;
};
void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.label; }

class Crunch2Random : public ::testing::TestWithParam<RandomCase> {};

TEST_P(Crunch2Random, DecodesAsThePlainReadingDoes) {
  const RandomCase& c = GetParam();
  std::vector<uint16_t> codes = random_codes(c.seed, c.codes, c.reset_odds);
  Bytes expected = PlainCrunch2().decode(codes);
  Stream s;
  s.codes(codes);
  CollectSink sink;
  Result r = run(s.ended(byte_sum(expected)), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.decoded_size, expected.size());
  EXPECT_TRUE(sink.bytes == expected) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Crunch2Random,
    ::testing::Values(
        // The table fills, codes are reassigned, a reset comes with the
        // table full and the table fills again.
        RandomCase{"FullTablesAndResets", 1, 40000, 15000},
        RandomCase{"SeveralFills", 2, 60000, 9000},
        // Resets every few codes, runs of them included: each starts the
        // table as afresh as the first start did.
        RandomCase{"ResetsEveryFewCodes", 3, 20000, 6},
        RandomCase{"ResetsOnly", 4, 5000, 1}),
    [](const auto& info) { return info.param.label; });

// Streams whose resets and end come at set moments around the table's
// filling: each segment draws codes (as random_codes does) until all 4096
// exist, then `after` more, which reassign codes, then a reset, the last
// segment the end instead. The slots of a full table come from its own
// codes, whatever came before the reset, and a table that is full but
// never reassigned is let go as it is.
struct PlannedCase {
  const char* label;
  uint32_t seed;
  std::vector<size_t> after;  // for each segment, the codes once full
};
void PrintTo(const PlannedCase& c, std::ostream* os) { *os << c.label; }

std::vector<uint16_t> planned_codes(const PlannedCase& c) {
  std::mt19937 random(c.seed);
  std::vector<uint16_t> codes;
  Stream s;
  for (size_t segment = 0; segment < c.after.size(); ++segment) {
    if (segment > 0) {
      s.code(kReset);
      codes.push_back(kReset);
    }
    bool first = true;
    size_t once_full = 0;
    while (s.next() < 4096 || once_full++ < c.after[segment]) {
      uint32_t roll = random();
      uint16_t code;
      if (first) {
        code = uint16_t(random() % 256);
      } else if (s.next() < 4096 && roll % 7 == 2) {
        code = s.next();
      } else {
        code = uint16_t(random() % (s.next() < 4096 ? s.next() : 4096));
        if (code >= kEnd && code <= kSpare) code = uint16_t(random() % 256);
      }
      s.code(code);
      codes.push_back(code);
      first = false;
    }
  }
  return codes;
}

class Crunch2Planned : public ::testing::TestWithParam<PlannedCase> {};

TEST_P(Crunch2Planned, DecodesAsThePlainReadingDoes) {
  std::vector<uint16_t> codes = planned_codes(GetParam());
  Bytes expected = PlainCrunch2().decode(codes);
  Stream s;
  s.codes(codes);
  CollectSink sink;
  Result r = run(s.ended(byte_sum(expected)), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.decoded_size, expected.size());
  EXPECT_TRUE(sink.bytes == expected) << "output differs";
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheFilling, Crunch2Planned,
    ::testing::Values(
        PlannedCase{"ResetTheMomentTheTableFills", 7, {0, 3000}},
        PlannedCase{"EndTheMomentTheTableFills", 8, {3000, 0}},
        PlannedCase{"ResetAfterOneReassignment", 9, {1, 1, 2000}},
        PlannedCase{"FillsInARow", 10, {500, 0, 500, 0}}),
    [](const auto& info) { return info.param.label; });

// ---- failures ----


class Crunch2Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Crunch2Failure, Reported) {
  expect_failure(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, Crunch2Failure,
    ::testing::Values(
        FailureCase{"CodeAboveNextFree", Stream().codes({'A', 0x106}).ended(0),
                    Outcome::kDamaged, "undefined code 262 (next free 260)", 1},
        FailureCase{"NewStringWithoutPrevious", Stream().codes({0x104}).ended(0),
                    Outcome::kDamaged, "undefined code 260 (next free 260)", 0},
        FailureCase{"NewStringRightAfterReset",
                    Stream().codes({'A', 'B', kReset, 0x104}).ended(0),
                    Outcome::kDamaged, "undefined code 260 (next free 260)", 2},
        FailureCase{"NoEndCode", Stream().codes({'A', 'B'}).file(),
                    Outcome::kDamaged, "data cut short (no end code)", 2},
        FailureCase{"ChecksumMissing", Stream().codes({'A', kEnd}).file(),
                    Outcome::kDamaged, "checksum missing (data cut short)", 1},
        FailureCase{"ChecksumDiffers", Stream().codes({'A'}).ended('A' + 1),
                    Outcome::kChecksumMismatch, "", 1}),
    [](const auto& info) { return info.param.label; });

TEST(Crunch2, DamageIsAtTheByteHoldingTheCodesLastBit) {
  // Header 12 bytes; the second 9-bit code ends in the stream's third byte.
  Bytes file = Stream().codes({'A', 0x106, 'B', 'C', 'D'}).ended(0);
  CollectSink sink;
  Result r = run(file, sink);
  ASSERT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.damaged_at, 12u + 3);
}

TEST(Crunch2, SinkThatRefusesAndSourceThatFails) {
  Bytes file = growing_strings(0).ended(0);
  CollectSink refusing(2);
  Result refused = run(file, refusing);
  EXPECT_EQ(refused.outcome, Outcome::kSinkFailed);
  EXPECT_EQ(refused.error, kSinkRefusal);
  EXPECT_EQ(refusing.writes, 3);
  FailingSource source(file, 5000);
  CollectSink sink;
  Result failed = decode(source, file.size(), sink);
  EXPECT_EQ(failed.outcome, Outcome::kReadFailed);
  EXPECT_EQ(failed.error, kSourceFailure);
}

// ---- real members (each one's size and SHA-256: corpus_test.cpp) ----

Result decode_corpus(const char* library, const char* name, CollectSink& sink,
                     CorpusMember* member = nullptr) {
  CorpusMember m;
  std::string why;
  EXPECT_TRUE(find_member(library, name, m, why)) << why;
  if (member != nullptr) *member = m;
  return decode_member(m, sink);
}

TEST(Crunch2Corpus, Acpoz8d1StartsWithResetAndHasAStamp) {
  CollectSink sink;
  CorpusMember m;
  Result r = decode_corpus("ACPOZ8D1.LBR", "ACPOZ8D1.ZZ0", sink, &m);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  size_t at = r.header.data_offset;
  ASSERT_GE(m.stored.size(), at + 3);
  EXPECT_EQ(Bytes(m.stored, at, 3), "\x80\x8E\xC5");
  EXPECT_EQ((uint8_t(m.stored[at]) << 1 | uint8_t(m.stored[at + 1]) >> 7), kReset);
  EXPECT_EQ(moment_text(r.header.created), "1988-11-06 00:00");
}

TEST(Crunch2Corpus, Zdkcom13StampAndComment) {
  CollectSink sink;
  Result r = decode_corpus("compressed/ZDE16.LBR", "ZDKCOM13.CZM", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.name, "ZDKCOM13.COM");
  EXPECT_TRUE(r.header.has_comment);
  EXPECT_EQ(r.header.comment, "COMMAND FILE");
  EXPECT_EQ(moment_text(r.header.created), "1989-04-22 11:36");
  EXPECT_EQ(moment_text(r.header.accessed), "1989-04-22 11:55");
  EXPECT_EQ(moment_text(r.header.modified), "1989-04-22 11:36");
}

TEST(Crunch2Corpus, Zde16Comment) {
  CollectSink sink;
  Result r = decode_corpus("compressed/ZDE16.LBR", "ZDE16.CZM", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.comment, "ZDE COMMAND FILE");
}

TEST(Crunch2Corpus, OcpStampOfFormD) {
  CollectSink sink;
  Result r = decode_corpus("compressed/OCP145C.LBR", "OCP.LZB", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(moment_text(r.header.created), "1987-01-05 16:15");
  EXPECT_EQ(moment_text(r.header.accessed), "1987-01-21 09:06");
  EXPECT_EQ(moment_text(r.header.modified), "1987-01-05 16:16");
}

TEST(Crunch2Corpus, Ws15StoredNameHoldsASlash) {
  CollectSink sink;
  Result r = decode_corpus("WSSETDRU.LBR", "WS0/WS15.IZF", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.name, "WS0/WS15.INF");
}

TEST(Crunch2Corpus, Df11rNeedsTheWholeSectors) {
  CollectSink sink;
  CorpusMember m;
  Result r = decode_corpus("compressed/DF11R.LBR", "DF11R.DZC", sink, &m);
  EXPECT_EQ(m.given, 3229u);
  EXPECT_EQ(m.stored.size(), 3328u);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_TRUE(r.used_whole_sectors);
  EXPECT_EQ(r.decoded_size, 5760u);
  EXPECT_EQ(testing_support::sha256_hex(sink.bytes),
            "e259f0af6bf551e2ec233bebfee4cdca8d1bb8435b1ea848c1338f2d4c030fba");
  // From the given bytes alone it is cut short.
  CollectSink alone;
  Result cut = decode_bytes(m.stored.substr(0, m.given), alone);
  EXPECT_EQ(cut.outcome, Outcome::kDamaged);
  EXPECT_EQ(cut.detail, "data cut short (no end code)");
}

TEST(Crunch2Corpus, GoodMembersUseOnlyTheGivenBytes) {
  CollectSink sink;
  Result r = decode_corpus("ACPOZ8D1.LBR", "ACPOZ8D1.ZZ0", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_FALSE(r.used_whole_sectors);
}

TEST(Crunch2Corpus, AtUndefinedCode) {
  CollectSink sink;
  Result r = decode_corpus("AT.LBR", "@.CZM", sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "undefined code 383 (next free 364)");
  EXPECT_EQ(r.decoded_size, 356u);
  EXPECT_EQ(sink.bytes.size(), 356u);
}

TEST(Crunch2Corpus, Zpm3CutShort) {
  CollectSink sink;
  Result r = decode_corpus("compressed/ZPM3.LBR", "ZPM3.TZT", sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "data cut short (no end code)");
  EXPECT_EQ(r.decoded_size, 12335u);
}

TEST(Crunch2Corpus, EveryMemberDecodes) {
  // The README of compressed/ counts 23 second-generation crunched members
  // there; more lie in the libraries beside it.
  expect_corpus_decodes(Method::kCrunch2,
                        {"AT.LBR:@.CZM", "compressed/ZPM3.LBR:ZPM3.TZT"}, 23);
}

}  // namespace
}  // namespace decode
