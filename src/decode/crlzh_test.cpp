// The CrLZH body on its own: real members located past their headers by
// the test, and streams written here by a small encoder that keeps the
// adaptive tree as the format describes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/stream.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/sha256.h"

namespace {

using decode::Decoding;
using decode::Output;
using decode::Result;
using testing_support::corpus_dir;
using testing_support::read_file;
using testing_support::read_library;
using testing_support::ReadLibrary;
using testing_support::ReadMember;
using testing_support::sha256_hex;

constexpr int kV1 = 6;  // low bits of a position
constexpr int kV2 = 5;

// ------------------------------------------------------------ plumbing

// Bytes in memory handed out in pieces of at most `piece` bytes; once
// `fail_after` bytes are out, every read fails with EIO.
class BytesSource : public bytes::Source {
 public:
  explicit BytesSource(std::string bytes, size_t piece = 4096,
                       size_t fail_after = SIZE_MAX)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    if (pos_ >= fail_after_) return EIO;
    got = std::min({max, piece_, bytes_.size() - pos_, fail_after_ - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, got);
    pos_ += got;
    return 0;
  }

 private:
  std::string bytes_;
  size_t piece_, fail_after_, pos_ = 0;
};

// Keeps what it is given; refuses every piece (ENOSPC) when `refuse` is
// set.
class KeepSink : public bytes::Sink {
 public:
  explicit KeepSink(bool refuse = false) : refuse_(refuse) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    ++writes;
    if (refuse_) return ENOSPC;
    got.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  std::string got;
  int writes = 0;

 private:
  bool refuse_;
};

// One run of the body and what it left.
struct BodyRun {
  bool finished = false;
  Result result;
  std::string out;  // what the sink got, after the last flush
  uint64_t out_size = 0;
  uint16_t sum = 0;
  uint8_t first = 0;
  Output::Stop stopped = Output::Stop::kNone;
  bool damage_noted = false;
  bool read_failed = false;
  bytes::Error read_error = 0, sink_error = 0;
  uint64_t taken = 0;
  bool beyond_given = false;
};

BodyRun run_body(bytes::Source& source, uint64_t given, int low_bits,
             KeepSink& sink) {
  BodyRun run;
  Decoding d(source, given, sink, run.result);
  run.finished = decode::decode_crlzh(d, low_bits);
  d.out.flush();
  run.out = sink.got;
  run.out_size = d.out.size();
  run.sum = d.out.sum();
  run.first = d.out.first();
  run.stopped = d.out.stopped();
  run.damage_noted = d.damage_noted;
  run.read_failed = d.in.read_failed();
  run.read_error = d.in.error();
  run.sink_error = d.out.error();
  run.taken = d.in.taken();
  run.beyond_given = d.in.beyond_given();
  return run;
}

BodyRun run_body(const std::string& stream, int low_bits) {
  BytesSource source(stream);
  KeepSink sink;
  return run_body(source, stream.size(), low_bits, sink);
}

// ------------------------------------------------------------ encoder

// Writes code streams: the tree is kept exactly as the decoder must keep
// it, and a symbol's code is found by climbing from its leaf to the root.
class Encoder {
 public:
  static constexpr int kT = 629, kR = 628;

  explicit Encoder(int low_bits) : low_(low_bits) {
    for (int s = 0; s < 315; ++s) {
      freq_[s] = 1;
      son_[s] = uint16_t(kT + s);
      parent_[kT + s] = uint16_t(s);
    }
    for (int i = 0, j = 315; j < kT; ++j, i += 2) {
      freq_[j] = uint16_t(freq_[i] + freq_[i + 1]);
      son_[j] = uint16_t(i);
      parent_[i] = parent_[i + 1] = uint16_t(j);
    }
    freq_[kT] = 0xFFFF;
    parent_[kR] = 0;
  }

  // Bit ranges of the last item written: its symbol's code, and a match's
  // position bits.
  size_t code_from = 0, code_to = 0, position_from = 0, position_to = 0;

  void literal(uint8_t b) { symbol(b); }

  // A match of 3..60 bytes, `distance` back from the byte written last.
  void match(int length, uint32_t distance) {
    symbol(254 + length);
    position_from = bits_;
    uint32_t upper = distance >> low_, low = distance & ((1u << low_) - 1);
    // The first byte of each upper value's code, and the code's length.
    uint32_t first, len;
    if (upper == 0) first = 0x00, len = 3;
    else if (upper < 4) first = 0x20 + (upper - 1) * 16, len = 4;
    else if (upper < 12) first = 0x50 + (upper - 4) * 8, len = 5;
    else if (upper < 24) first = 0x90 + (upper - 12) * 4, len = 6;
    else if (upper < 48) first = 0xC0 + (upper - 24) * 2, len = 7;
    else first = 0xF0 + (upper - 48), len = 8;
    put((first >> (8 - len)), int(len));
    put(low, low_);
    position_to = bits_;
  }

  // The end symbol, zero bits to the byte, then the checksum word.
  void end(uint16_t checksum) {
    symbol(256);
    while (bits_ % 8 != 0) put(0, 1);
    put(checksum & 0xFF, 8);
    put(checksum >> 8, 8);
  }
  void end_without_checksum() {
    symbol(256);
    while (bits_ % 8 != 0) put(0, 1);
  }

  const std::string& bytes() const { return out_; }
  size_t bits() const { return bits_; }

 private:
  void put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) out_.push_back('\0');
      if ((value >> i) & 1) out_.back() = char(out_.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
  }

  void symbol(int sym) {
    code_from = bits_;
    uint32_t path[kT];
    int depth = 0;
    for (uint32_t node = parent_[kT + sym]; node != kR; node = parent_[node])
      path[depth++] = node - son_[parent_[node]];
    while (depth > 0) put(path[--depth], 1);
    code_to = bits_;
    count(sym);
  }

  void count(int sym) {
    if (freq_[kR] == 0x8000) rebuild();
    uint32_t x = parent_[kT + sym];
    do {
      uint16_t k = ++freq_[x];
      if (k > freq_[x + 1]) {
        uint32_t l = x + 1;
        while (k > freq_[l + 1]) ++l;
        std::swap(freq_[x], freq_[l]);
        uint16_t a = son_[x], b = son_[l];
        son_[x] = b;
        son_[l] = a;
        parent_[a] = uint16_t(l);
        if (a < kT) parent_[a + 1] = uint16_t(l);
        parent_[b] = uint16_t(x);
        if (b < kT) parent_[b + 1] = uint16_t(x);
        x = l;
      }
      x = parent_[x];
    } while (x != 0);
  }

  void rebuild() {
    int j = 0;
    for (int i = 0; i < kT; ++i)
      if (son_[i] >= kT) {
        freq_[j] = uint16_t((freq_[i] + 1) / 2);
        son_[j++] = son_[i];
      }
    for (int i = 0, n = 315; n < kT; ++n, i += 2) {
      uint16_t f = uint16_t(freq_[i] + freq_[i + 1]);
      int k = n;
      while (f < freq_[k - 1]) {
        freq_[k] = freq_[k - 1];
        son_[k] = son_[k - 1];
        --k;
      }
      freq_[k] = f;
      son_[k] = uint16_t(i);
    }
    for (int i = 0; i < kT; ++i) {
      parent_[son_[i]] = uint16_t(i);
      if (son_[i] < kT) parent_[son_[i] + 1] = uint16_t(i);
    }
  }

  int low_;
  uint16_t freq_[kT + 1], son_[kT], parent_[kT + 315];
  std::string out_;
  size_t bits_ = 0;
};

// `width` bits of a stream from bit `from` on, the first most significant.
uint32_t bits_at(const std::string& bytes, size_t from, int width) {
  uint32_t v = 0;
  for (size_t k = from; k < from + size_t(width); ++k)
    v = v << 1 | ((uint8_t(bytes[k / 8]) >> (7 - k % 8)) & 1);
  return v;
}

uint16_t sum_of(const std::string& bytes) {
  uint16_t sum = 0;
  for (unsigned char c : bytes) sum = uint16_t(sum + c);
  return sum;
}

// What a match appends to `out` (the window's earlier bytes are blanks, and
// it holds 2048 bytes).
void expect_match(std::string& out, int length, uint32_t distance) {
  for (int k = 0; k < length; ++k) {
    size_t back = (distance & 2047) + 1;
    out.push_back(back <= out.size() ? out[out.size() - back] : ' ');
  }
}

// ------------------------------------------------------------ hand-made

TEST(CrLzhStream, LiteralsOverlappingMatchesAndInitialBlanks) {
  Encoder e(kV2);
  std::string want = "ab";
  e.literal('a');
  e.literal('b');
  e.match(5, 1);  // reaches into its own bytes: "ababa"
  want += "ababa";
  e.match(4, 40);  // before the first byte: blanks
  want += "    ";
  // 11 bytes out: distance 12 starts two bytes before the first one, so
  // two blanks, then the first 'a'.
  e.match(3, 12);
  want += "  a";
  e.literal(0x00);
  e.literal(0xFF);
  want += std::string("\x00\xFF", 2);
  e.end(0xBEEF);
  std::string stream = e.bytes() + "\x1A\x1A\x1A";  // ignored after the checksum

  BodyRun run = run_body(stream, kV2);
  ASSERT_TRUE(run.finished) << run.result.detail;
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.result.stored_checksum, 0xBEEF);
  EXPECT_EQ(run.taken, e.bytes().size()) << "read on past the checksum";
}

TEST(CrLzhStream, EmptyFileIsTheEndSymbolAlone) {
  Encoder e(kV1);
  e.end(0);
  BodyRun run = run_body(e.bytes(), kV1);
  ASSERT_TRUE(run.finished) << run.result.detail;
  EXPECT_EQ(run.out_size, 0u);
  EXPECT_EQ(run.result.stored_checksum, 0);
}

// Every distance a generation can say, each with a length of 3..60, after
// a full window of bytes taking every value: the copy names the byte
// `distance` back, modulo the window (a v1 distance can reach 4095). The
// bytes are scrambled, the distances taken in a scrambled order and each
// match followed by two fresh bytes, so that a wrong distance shows.
class CrLzhPositions : public ::testing::TestWithParam<int> {};

TEST_P(CrLzhPositions, EveryDistanceAndLength) {
  int low = GetParam();
  Encoder e(low);
  std::string want;
  uint32_t seed = 12345;
  auto scrambled = [&seed](uint32_t k) {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(k < 256 ? k : seed >> 16);
  };
  for (uint32_t k = 0; k < 2048; ++k) {
    uint8_t b = scrambled(k);
    e.literal(b);
    want.push_back(char(b));
  }
  uint32_t distances = 64u << low;
  for (uint32_t k = 0; k < distances; ++k) {
    uint32_t p = (k * 1237u) % distances;  // each one once
    int length = 3 + int(k % 58);
    e.match(length, p);
    expect_match(want, length, p);
    for (int n = 0; n < 2; ++n) {
      uint8_t b = scrambled(256);
      e.literal(b);
      want.push_back(char(b));
    }
  }
  e.end(sum_of(want));
  BodyRun run = run_body(e.bytes(), low);
  ASSERT_TRUE(run.finished) << run.result.detail;
  ASSERT_EQ(run.out.size(), want.size());
  EXPECT_TRUE(run.out == want) << "first difference at byte "
                               << std::mismatch(want.begin(), want.end(), run.out.begin()).first -
                                      want.begin();
  EXPECT_EQ(run.result.stored_checksum, run.sum);
}

INSTANTIATE_TEST_SUITE_P(Generations, CrLzhPositions, ::testing::Values(kV1, kV2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == kV1 ? "v1" : "v2");
                         });

// The same bits read with 5 and with 6 low bits: only the match's distance
// differs. After the 128 bytes 00..7F, distance d names byte 7F - d.
TEST(CrLzhStream, GenerationsDifferOnlyInLowBits) {
  Encoder e(kV2);
  std::string history;
  for (int b = 0; b < 128; ++b) {
    e.literal(uint8_t(b));
    history.push_back(char(b));
  }
  // v2 distance 43: upper 1, low 01011. Written: first byte 0010 0101
  // (0x25), then the last low bit, 1.
  e.match(3, 43);
  size_t after_position = e.position_to;
  e.end(0);
  const std::string& stream = e.bytes();
  ASSERT_EQ(bits_at(stream, e.position_from, 9), 0x25u << 1 | 1);

  BodyRun v2 = run_body(stream, kV2);
  ASSERT_TRUE(v2.finished) << v2.result.detail;
  EXPECT_EQ(v2.out, history + "\x54\x55\x56");

  // Read as v1, 0x25 is upper 1 with two more low bits to come: the 1 and
  // the first bit of the end symbol's code, so v = 0x25 << 2 | 2 | n and
  // the distance is 64 + (v & 63) = 86 + n.
  uint32_t n = bits_at(stream, after_position, 1);
  uint8_t at = uint8_t(0x7F - (86 + n));
  BodyRun v1 = run_body(stream, kV1);
  ASSERT_GE(v1.out.size(), 131u);
  EXPECT_EQ(v1.out.substr(0, 128), history);
  EXPECT_EQ(v1.out.substr(128, 3), std::string({char(at), char(at + 1), char(at + 2)}));
}

// ------------------------------------------------------------ failures

// A stream of 40 letters, its output in `want`.
Encoder letters(std::string& want) {
  Encoder e(kV1);
  for (int k = 0; k < 40; ++k) {
    e.literal(uint8_t('A' + k % 26));
    want.push_back(char('A' + k % 26));
  }
  return e;
}

// Cut off at the first byte boundary strictly inside [from, to): how many
// bytes are left, or 0 if there is none.
size_t cut_inside(size_t from, size_t to) {
  size_t k = from / 8 + 1;
  return 8 * k < to ? k : 0;
}

TEST(CrLzhFailure, InputCutShortInASymbol) {
  std::string want;
  Encoder e = letters(want);
  size_t cut = 0;
  std::string before;
  for (int k = 0; k < 200 && cut == 0; ++k) {
    before = want;
    uint8_t b = uint8_t(0x80 + k);
    e.literal(b);
    want.push_back(char(b));
    cut = cut_inside(e.code_from, e.code_to);
  }
  ASSERT_NE(cut, 0u) << "no code spanned a byte boundary";
  std::string stream = e.bytes().substr(0, cut);

  BodyRun run = run_body(stream, kV1);
  EXPECT_FALSE(run.finished);
  EXPECT_FALSE(run.damage_noted) << run.result.detail;  // "no end code" is decode()'s
  EXPECT_FALSE(run.read_failed);
  EXPECT_EQ(run.out, before);
  EXPECT_EQ(run.taken, cut);
}

TEST(CrLzhFailure, InputCutShortInAMatchPosition) {
  std::string want;
  Encoder e = letters(want);
  size_t cut = 0;
  std::string before;
  for (uint32_t p = 100; p < 4000 && cut == 0; p += 37) {
    before = want;
    e.match(4, p);
    expect_match(want, 4, p);
    cut = cut_inside(e.position_from, e.position_to);  // the symbol is whole
  }
  ASSERT_NE(cut, 0u) << "no position spanned a byte boundary";
  BodyRun run = run_body(e.bytes().substr(0, cut), kV1);
  EXPECT_FALSE(run.finished);
  EXPECT_FALSE(run.damage_noted) << run.result.detail;
  EXPECT_EQ(run.out, before) << "the match's bytes came out without its position";
}

TEST(CrLzhFailure, ChecksumMissingAfterTheEndSymbol) {
  Encoder e(kV2);
  e.literal('x');
  e.literal('y');
  e.end_without_checksum();
  for (std::string tail : {std::string(), std::string("\x34")}) {
    SCOPED_TRACE(tail.size());
    BodyRun run = run_body(e.bytes() + tail, kV2);
    EXPECT_FALSE(run.finished);
    EXPECT_TRUE(run.damage_noted);
    EXPECT_EQ(run.result.detail, "checksum missing (data cut short)");
    EXPECT_EQ(run.out, "xy");
  }
  BodyRun whole = run_body(e.bytes() + "\x34\x12", kV2);
  ASSERT_TRUE(whole.finished) << whole.result.detail;
  EXPECT_EQ(whole.result.stored_checksum, 0x1234);
}

// Matches of 60 blanks, each some 9 bits once the tree has learnt them:
// the output runs into the cap inside a match copy.
Encoder matches_forever(uint64_t matches) {
  Encoder e(kV2);
  for (uint64_t k = 0; k < matches; ++k) e.match(60, 0);
  e.end(0);
  return e;
}

TEST(CrLzhFailure, OutputCapStopsAMatch) {
  uint64_t matches = decode::kOutputCap / 60 + 1000;
  Encoder e = matches_forever(matches);
  BytesSource source(e.bytes());
  KeepSink sink;
  BodyRun run = run_body(source, e.bytes().size(), kV2, sink);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.stopped, Output::Stop::kCap);
  EXPECT_EQ(run.out_size, decode::kOutputCap);
  EXPECT_LT(run.taken, e.bytes().size()) << "went on reading after the cap";
  EXPECT_LE(sink.got.size(), decode::kOutputCap);
  EXPECT_EQ(sink.got.find_first_not_of(' '), std::string::npos);
}

TEST(CrLzhFailure, SinkRefusingAPieceStopsTheDecoding) {
  Encoder e = matches_forever(1000);  // 60,000 bytes
  BytesSource source(e.bytes());
  KeepSink sink(/*refuse=*/true);
  BodyRun run = run_body(source, e.bytes().size(), kV2, sink);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.stopped, Output::Stop::kSink);
  EXPECT_EQ(run.sink_error, ENOSPC);
  EXPECT_EQ(sink.writes, 1);
  EXPECT_EQ(run.out_size, Output::kPieceBytes);
  EXPECT_LT(run.taken, e.bytes().size());
}

TEST(CrLzhFailure, SourceFailing) {
  std::string want;
  Encoder e = letters(want);
  e.end(sum_of(want));
  ASSERT_GT(e.bytes().size(), 20u);
  BytesSource source(e.bytes(), 3, /*fail_after=*/12);
  KeepSink sink;
  BodyRun run = run_body(source, e.bytes().size(), kV1, sink);
  EXPECT_FALSE(run.finished);
  EXPECT_TRUE(run.read_failed);
  EXPECT_EQ(run.read_error, EIO);
  EXPECT_EQ(run.taken, 12u);
  EXPECT_LT(run.out.size(), want.size());
  EXPECT_EQ(run.out, want.substr(0, run.out.size()));
}

// ------------------------------------------------------------ through decode()

// A whole member: the header of the generation, then the stream.
std::string member_of(int low_bits, const std::string& stream) {
  std::string levels = low_bits == kV1 ? std::string("\x11\x10\x00\x05", 4)
                                       : std::string("\x20\x20\x00\x05", 4);
  return std::string("\x76\xFD" "T.TXT\0", 8) + levels + stream;
}

Result decode_member(const std::string& member, KeepSink& sink) {
  BytesSource source(member);
  return decode::decode(source, member.size(), sink);
}

struct ChecksumCase {
  const char* label;
  int low_bits;
  std::string text;
  int added;  // the stored checksum: the sum of the text plus this
  decode::Outcome outcome;
  bool first_byte_twice;
};
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.label; }

class CrLzhChecksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(CrLzhChecksum, Verdict) {
  const ChecksumCase& c = GetParam();
  Encoder e(c.low_bits);
  for (char ch : c.text) e.literal(uint8_t(ch));
  e.end(uint16_t(sum_of(c.text) + c.added));
  KeepSink sink;
  Result r = decode_member(member_of(c.low_bits, e.bytes()), sink);
  EXPECT_EQ(r.header.method, c.low_bits == kV1 ? decode::Method::kCrLzh1
                                               : decode::Method::kCrLzh2);
  EXPECT_EQ(r.outcome, c.outcome) << r.detail;
  EXPECT_EQ(r.checksum_counts_first_byte_twice, c.first_byte_twice);
  EXPECT_EQ(sink.got, c.text);
  EXPECT_EQ(r.computed_checksum, sum_of(c.text));
}

// The first byte counted twice is one writer's habit, of the second
// generation only; it explains no other difference.
INSTANTIATE_TEST_SUITE_P(
    Decode, CrLzhChecksum,
    ::testing::Values(
        ChecksumCase{"V2Sum", kV2, "HELLO", 0, decode::Outcome::kGood, false},
        ChecksumCase{"V2FirstByteTwice", kV2, "HELLO", 'H', decode::Outcome::kGood, true},
        ChecksumCase{"V2FirstByteTwiceAndOneMore", kV2, "HELLO", 'H' + 1,
                     decode::Outcome::kChecksumMismatch, false},
        ChecksumCase{"V2SecondByteTwice", kV2, "HELLO", 'E',
                     decode::Outcome::kChecksumMismatch, false},
        ChecksumCase{"V2FirstByteZero", kV2, std::string("\0AB", 3), 0,
                     decode::Outcome::kGood, false},
        ChecksumCase{"V2EmptyWithAChecksum", kV2, "", 0x20,
                     decode::Outcome::kChecksumMismatch, false},
        ChecksumCase{"V1FirstByteTwice", kV1, "HELLO", 'H',
                     decode::Outcome::kChecksumMismatch, false},
        ChecksumCase{"V1Sum", kV1, "HELLO", 0, decode::Outcome::kGood, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CrLzhDecode, CutShortAndOverTheCap) {
  std::string want;
  Encoder e = letters(want);
  e.end(sum_of(want));
  std::string whole = member_of(kV1, e.bytes());
  KeepSink cut_sink;
  Result cut = decode_member(whole.substr(0, whole.size() - 4), cut_sink);
  EXPECT_EQ(cut.outcome, decode::Outcome::kDamaged);
  EXPECT_EQ(cut.detail, "data cut short (no end code)");
  EXPECT_EQ(cut_sink.got, want.substr(0, cut_sink.got.size()));
  // The same bytes there, but past the given ones (a pad count that cuts
  // the data short): decoded from them.
  BytesSource source(whole);
  KeepSink sectors_sink;
  Result sectors = decode::decode(source, whole.size() - 4, sectors_sink);
  EXPECT_EQ(sectors.outcome, decode::Outcome::kGood) << sectors.detail;
  EXPECT_TRUE(sectors.used_whole_sectors);
  EXPECT_EQ(sectors_sink.got, want);

  Encoder blanks = matches_forever(decode::kOutputCap / 60 + 10);
  KeepSink sink;
  Result r = decode_member(member_of(kV2, blanks.bytes()), sink);
  EXPECT_EQ(r.outcome, decode::Outcome::kDamaged);
  EXPECT_EQ(r.detail, "output exceeds 16777216 bytes");
  EXPECT_EQ(r.decoded_size, decode::kOutputCap);
  EXPECT_EQ(sink.got.size(), decode::kOutputCap);
}

// ------------------------------------------------------------ the corpus

std::string corpus_file(const std::string& relative) {
  std::string bytes = read_file(corpus_dir() + "/" + relative);
  EXPECT_FALSE(bytes.empty()) << "corpus file missing or empty: " << corpus_dir()
                              << "/" << relative;
  return bytes;
}

// Where the code stream starts (after 76 FD, the name field and its 00,
// and the four level bytes) and the generation's low-bit count; false if
// the bytes are not CrLZH of a known generation.
bool locate_stream(const std::string& m, size_t& offset, int& low_bits) {
  if (m.size() < 2 || uint8_t(m[0]) != 0x76 || uint8_t(m[1]) != 0xFD) return false;
  size_t zero = m.find('\0', 2);
  if (zero == std::string::npos || zero - 2 >= 1024 || zero + 5 > m.size()) return false;
  uint8_t significant = uint8_t(m[zero + 2]);
  if (significant > 0x20) return false;
  low_bits = significant < 0x20 ? kV1 : kV2;
  offset = zero + 5;
  return true;
}

bool is_crlzh(const std::string& m) {
  return m.size() >= 2 && uint8_t(m[0]) == 0x76 && uint8_t(m[1]) == 0xFD;
}

// Decodes a member from its stream: `data` the bytes the directory gives,
// `stored` the whole sectors.
BodyRun run_member(const std::string& data, const std::string& stored, int& low_bits) {
  size_t offset = 0;
  low_bits = 0;
  BodyRun run;
  if (!locate_stream(data, offset, low_bits)) {
    ADD_FAILURE() << "not a CrLZH header";
    return run;
  }
  BytesSource source(stored.substr(offset));
  KeepSink sink;
  return run_body(source, data.size() - offset, low_bits, sink);
}

// "56KB.RYM" -> "56KB    RYM"
std::string directory_name(const std::string& display) {
  size_t dot = display.find('.');
  std::string name = display.substr(0, dot), type = display.substr(dot + 1);
  name.resize(8, ' ');
  type.resize(3, ' ');
  return name + type;
}

const ReadMember* find_member(const ReadLibrary& lib, const std::string& display) {
  for (const ReadMember& m : lib.active)
    if (m.entry.name == directory_name(display)) return &m;
  return nullptr;
}

std::string case_name(const std::string& a, const std::string& b) {
  std::string s = a.substr(a.rfind('/') + 1) + "_" + b;
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

struct KnownMember {
  const char* library;
  const char* member;
  int low_bits;
  uint64_t decoded;
  const char* sha256;
};

void PrintTo(const KnownMember& k, std::ostream* os) {
  *os << k.library << " " << k.member;
}

class CrLzhKnownMember : public ::testing::TestWithParam<KnownMember> {};

TEST_P(CrLzhKnownMember, DecodesToTheKnownBytes) {
  const KnownMember& k = GetParam();
  ReadLibrary lib = read_library(corpus_file(k.library));
  ASSERT_TRUE(lib.valid) << k.library;
  const ReadMember* m = find_member(lib, k.member);
  ASSERT_NE(m, nullptr) << k.member << " not in " << k.library;
  int low = 0;
  BodyRun run = run_member(m->data, m->stored, low);
  EXPECT_EQ(low, k.low_bits) << "generation by the significant revision";
  ASSERT_TRUE(run.finished) << run.result.detail;
  EXPECT_EQ(run.out.size(), k.decoded);
  EXPECT_EQ(sha256_hex(run.out), k.sha256);
  EXPECT_EQ(run.result.stored_checksum, run.sum);
  EXPECT_EQ(run.sum, sum_of(run.out));
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CrLzhKnownMember,
    ::testing::Values(
        KnownMember{"compressed/BOOTROMS.LBR", "56KB.RYM", kV1, 4096,
                    "1a5cf3981a7f24485a08dbc6d79e9c6b07789655d1f6480e4bc48fae3203ec5e"},
        KnownMember{"compressed/MBGAMES5.LBR", "PICTURE.BYS", kV1, 8704,
                    "f73de9e01579e49dfefdfdd61dba5ad69d6e833efe917f61649968081cf1031b"},
        KnownMember{"compressed/PBBSUP50.LBR", "PBBS50.WY", kV1, 185856,
                    "c230d51d743495a3e1b4e8a783bce221e7198e9cf89b2e19aedf63c2fc5e39a6"},
        KnownMember{"compressed/K10FMT.LBR", "READ.MY", kV2, 2048,
                    "ec3eaa2b4b0fa4d1ebc772f50cf79eb2347387894d458d520f9abf0bae519525"},
        KnownMember{"compressed/CHOP-APP.LBR", "CHOP/APP.DYC", kV2, 1792,
                    "487b210d18efb5f83b59abde753024708e72b84eb4f3f5cd180d9473c9bc2839"},
        KnownMember{"compressed/SKYSHOW.LBR", "SKYSHOW.DYC", kV2, 4096,
                    "d8438820c69a12605a84070e641ec323863babb943d82f1de926953570fcaae6"},
        KnownMember{"compressed/AMP8ZU11.LBR", "AMP11COM.LYR", kV2, 22784,
                    "09f4d19b250a73c04d8418817d7fc43cd65a3765093c123147ef1b124d14e90c"},
        KnownMember{"compressed/AMP8ZU11.LBR", "AMP11SRC.LYR", kV2, 190208,
                    "f78b0e0823116c28d650d727d31ddc3c07010134049fd846273ebf2246bddcf5"}),
    [](const ::testing::TestParamInfo<KnownMember>& info) {
      return case_name(info.param.library, info.param.member);
    });

TEST(CrLzhCorpus, DamagedKostDecodesWholeWithAWrongChecksum) {
  ReadLibrary lib = read_library(corpus_file("compressed/EBC-11.LBR"));
  ASSERT_TRUE(lib.valid);
  const ReadMember* m = find_member(lib, "KOST.AYT");
  ASSERT_NE(m, nullptr);
  int low = 0;
  BodyRun run = run_member(m->data, m->stored, low);
  EXPECT_EQ(low, kV2);
  ASSERT_TRUE(run.finished) << run.result.detail;
  EXPECT_EQ(run.out.size(), 8832u);
  EXPECT_EQ(run.result.stored_checksum, 0xCA44);
  EXPECT_EQ(run.sum, 0xCA8A);
  EXPECT_NE(run.result.stored_checksum, uint16_t(run.sum + run.first));
}

TEST(CrLzhCorpus, StandaloneFile) {
  std::string file = corpus_file("compressed/QTO-ZB12.AYM");
  ASSERT_FALSE(file.empty());
  size_t offset = 0;
  int low = 0;
  ASSERT_TRUE(locate_stream(file, offset, low));
  EXPECT_EQ(low, kV1);
  EXPECT_EQ(file.substr(2, 12), "QTO-ZB12.ASM");
  BytesSource source(file.substr(offset));
  KeepSink sink;
  BodyRun run = run_body(source, file.size() - offset, low, sink);
  ASSERT_TRUE(run.finished) << run.result.detail;
  EXPECT_FALSE(run.out.empty());
  EXPECT_EQ(run.result.stored_checksum, run.sum);
}

// Every CrLZH member of a library, with how many of each generation it
// holds (from the corpus's own description).
struct LibraryCase {
  const char* library;
  int v1, v2;
  bool first_byte_twice;  // its writer adds the first byte to the checksum again
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.library; }

const LibraryCase kLibraries[] = {
    {"compressed/ACOPY30.LBR", 7, 0, false},  {"compressed/AMP8ZU11.LBR", 0, 3, false},
    {"compressed/BOOTROMS.LBR", 4, 0, false}, {"compressed/CHOP-APP.LBR", 0, 3, false},
    {"compressed/EBC-11.LBR", 0, 9, false},   {"compressed/K10FMT.LBR", 0, 4, false},
    {"compressed/MBGAMES5.LBR", 22, 0, false}, {"compressed/PBBSUP50.LBR", 12, 0, false},
    {"compressed/SKYSHOW.LBR", 0, 3, false},  {"compressed/suportww.lbr", 0, 27, true},
};

class CrLzhLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(CrLzhLibrary, EveryMemberDecodesWithAGoodChecksum) {
  const LibraryCase& c = GetParam();
  ReadLibrary lib = read_library(corpus_file(c.library));
  ASSERT_TRUE(lib.valid) << c.library;
  int v1 = 0, v2 = 0;
  for (const ReadMember& m : lib.active) {
    if (!is_crlzh(m.data)) continue;
    SCOPED_TRACE(m.entry.name);
    int low = 0;
    BodyRun run = run_member(m.data, m.stored, low);
    (low == kV1 ? v1 : v2) += 1;
    ASSERT_TRUE(run.finished) << run.result.detail;
    EXPECT_FALSE(run.beyond_given) << "needed bytes past the pad count";
    if (m.entry.name == "KOST    AYT") continue;  // damaged: checked on its own
    uint16_t want = c.first_byte_twice ? uint16_t(run.sum + run.first) : run.sum;
    EXPECT_EQ(run.result.stored_checksum, want);
  }
  EXPECT_EQ(v1, c.v1);
  EXPECT_EQ(v2, c.v2);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CrLzhLibrary, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) {
                           return case_name(info.param.library, "");
                         });

// No library in either folder holds CrLZH members the table above leaves out.
TEST(CrLzhCorpus, TheTableCoversBothFolders) {
  std::vector<std::string> files;
  for (const char* folder : {"", "compressed/"}) {
    std::vector<std::string> names =
        testing_support::list_dir(corpus_dir() + "/" + folder);
    ASSERT_FALSE(names.empty()) << "no corpus at " << corpus_dir() << "/" << folder;
    for (const std::string& name : names) {
      std::string upper = name;
      for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
      if (upper.size() < 4 || upper.substr(upper.size() - 4) != ".LBR") continue;
      if (upper == "CHESS.LBR" || upper == "COM2X.LBR") continue;
      files.push_back(folder + name);
    }
  }
  for (const std::string& f : files) {
    ReadLibrary lib = read_library(read_file(corpus_dir() + "/" + f));
    int found = 0;
    for (const ReadMember& m : lib.active) found += is_crlzh(m.data);
    bool listed = false;
    for (const LibraryCase& c : kLibraries) listed = listed || f == c.library;
    EXPECT_TRUE(found == 0 || listed) << f << " holds " << found << " CrLZH members";
  }
}

}  // namespace
