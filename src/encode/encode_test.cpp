// The three encoders on hand-made inputs, each stream read back by the
// project's decoders: the edge cases of each method's layers, the largest
// inputs there may be, the headers, and every way an encoding can fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "encode/encode.h"
#include "encode/encode_testing.h"

namespace encode {
namespace {

using namespace encode_testing;
using decode::Method;

// Builds the result by appending s n times; with n of 0 it comes out empty.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Words of made-up text, the same each time.
std::string text(size_t bytes, uint32_t seed = 1) {
  // A mix of short and long words, line ends and blanks, so that the text has both repeats to find
  // and runs to shorten.
  static const char* const kWords[] = {"the ", "of ", "library ", "member ", "CP/M ",
                                       "sector ", "file ", "and ", "a ", "to ",
                                       "directory ", "crunched ", "\r\n", "    ", "DOC "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    // A linear congruential step, wrapping modulo 2^32. The low bits of such a generator repeat
    // after a short cycle, so the word is picked from bit 16 up.
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  // The last word usually overshoots; cutting it gives exactly the size asked for, which the cases
  // of 128 and 256 bytes depend on.
  out.resize(bytes);
  return out;
}

// A 32-bit xorshift generator, one step for each byte, keeping the low eight bits. The seed must
// not be 0: shifts and exclusive ors leave 0 at 0, and the whole string would be 00 bytes.
std::string pseudo_random(size_t bytes, uint32_t seed) {
  std::string out(bytes, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return out;
}

struct Edge {
  const char* label;
  std::string data;
};

// Builds the list anew at each call. The inputs with 00 bytes in them are made from counts or
// loops, since a std::string made from a plain literal stops at its first 00.
std::vector<Edge> edges() {
  std::string all;
  // b is an int so that the loop can reach 256 and end; a uint8_t would wrap to 0 and go on for
  // ever.
  for (int b = 0; b < 256; ++b) all += char(b);
  std::string bit7 = text(3000, 7);
  // Sets bit 7 on every third byte. The cast to uint8_t comes first so that a signed char is not
  // widened with its sign.
  for (size_t i = 0; i < bit7.size(); i += 3) bit7[i] = char(uint8_t(bit7[i]) | 0x80);
  std::string padded = text(1000, 3);
  // 1000 bytes of text and 24 of 0x1A make 1024, a whole number of 128-byte sectors, as CP/M pads
  // the end of a text file.
  padded.resize(1024, '\x1A');
  // Literals are split after some hex escapes because an escape takes in every hex digit after it:
  // "\x90A" would be one character out of range. The long runs sit around the limit of one repeat,
  // 254 copies: 255 is a first byte and one full repeat, 256 is one byte more, 509 is a first byte
  // and two full repeats, and 510 again one more.
  return {
      {"empty", ""},
      {"one byte", "A"},
      {"one 0x90", "\x90"},
      {"0x90 runs", "\x90\x90\x90" "A\x90" "AAAA" + std::string(300, '\x90') + "B\x90\x90"},
      {"a run right after a 0x90", "A\x90" "AAAAAAAA\x90\x90" "BBBBB"},
      {"zero bytes first", std::string(10, '\0') + "text" + std::string(400, '\0')},
      {"ends with 0x90", "abc\x90"},
      {"runs of 2 to 6", "aabbbccccdddddeeeeeeffg"},
      {"runs longer than 255",
       std::string(1000, 'x') + std::string(255, 'y') + std::string(256, 'z') +
           std::string(257, 'w') + std::string(509, 'v') + std::string(510, 'u')},
      {"exactly 128 bytes", text(128)},
      {"exactly 256 bytes", text(256)},
      {"all 256 byte values", all},
      {"all byte values, each a run", [] {
         std::string s;
         // Run lengths go from 1 to 7 with the byte's value: 255 % 7 is 3, so 0xFF comes four
         // times, and 0x90, which is 144, comes five times.
         for (int b = 255; b >= 0; --b) s += std::string(size_t(b % 7 + 1), char(b));
         return s;
       }()},
      {"text with bit-7 bytes", bit7},
      {"text padded with 0x1A", padded},
      {"leading blanks", std::string(100, ' ') + text(500) + std::string(70, ' ')},
      {"a repeating pattern", repeat("ab", 5000) + repeat("abc", 3000)},
      {"text, then other bytes, then text", text(60000, 5) + pseudo_random(30000, 9) +
                                                text(60000, 11)},
      {"text of 200 KB", text(200000, 13)},
  };
}

struct EdgeCase {
  Method method;
  Edge edge;
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside the type;
// without it a case would be printed as raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << method_label(c.method) << ": " << c.edge.label;
}

// Every method with every input. The cases own copies of their data, so nothing refers to the
// temporary list from edges().
std::vector<EdgeCase> edge_cases() {
  std::vector<EdgeCase> out;
  for (Method m : kMethods)
    for (const Edge& e : edges()) out.push_back({m, e});
  return out;
}

class EdgeRoundTrip : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeRoundTrip, DecodesToTheSameBytes) {
  const EdgeCase& c = GetParam();
  // Beyond the bytes, this checks the name, the method and the checksum; the label goes into the
  // failure messages.
  expect_round_trip(c.method, c.edge.data, c.edge.label);
}

INSTANTIATE_TEST_SUITE_P(Edges, EdgeRoundTrip, ::testing::ValuesIn(edge_cases()),
                         testing_support::PrintedCaseName());

// The largest inputs, made by rule and checked by rule: random bytes gain
// nothing (a command stores them plain), one byte over and over shrinks
// to almost nothing.
struct Big {
  Method method;
  RuleSource::Rule rule;
  uint64_t size;
  // The byte for kOneByte. Under kRandom it is passed along too, but RuleSource::at does not look
  // at it.
  uint8_t byte = 0xE5;
};
void PrintTo(const Big& c, std::ostream* os) {
  *os << method_label(c.method) << ": " << c.size << " bytes, ";
  // The byte is printed through int, as a number and not as a character: 0xE5 shows as "all 229".
  if (c.rule == RuleSource::Rule::kRandom)
    *os << "random";
  else
    *os << "all " << int(c.byte);
}

// Five cases for each method: two sizes under two rules, and the row of 0x90. Both sizes in the
// inner list must have one type, or the list's type cannot be deduced.
std::vector<Big> bigs() {
  std::vector<Big> out;
  for (Method m : kMethods) {
    for (uint64_t size : {uint64_t(8000000), kInputMax})
      for (RuleSource::Rule r : {RuleSource::Rule::kRandom, RuleSource::Rule::kOneByte})
        out.push_back({m, r, size});
    // Every byte the run-length layer's escape, sent as "90 00" each.
    out.push_back({m, RuleSource::Rule::kOneByte, kInputMax, 0x90});
  }
  return out;
}

class BigRoundTrip : public ::testing::TestWithParam<Big> {};

TEST_P(BigRoundTrip, DecodesToTheSameBytes) {
  const Big& c = GetParam();
  RuleSource in(c.rule, c.size, c.byte);
  Encoded e = encode_source(c.method, in);
  // The sink keeps a reference to the source and works out each expected byte from it, so the
  // source must outlive it, and no second 16 MiB buffer is needed for the comparison.
  RuleSink back(in);
  decode::Result r = decode_stream(e.stream, back);
  // The expected checksum is the sum of the plain bytes modulo 65536, taken here in a reading
  // separate from the encoder's. For 8000000 bytes of 0xE5, whole multiples of 65536 drop out and
  // 4608 * 229 is left, which is 6656.
  uint16_t sum = 0;
  {
    std::vector<uint8_t> piece(1 << 16);
    for (uint64_t at = 0; at < c.size; at += piece.size()) {
      size_t got = 0;
      // The last piece is short: 8000000 bytes take 122 full pieces and one of 4608. Only the
      // first got bytes of the buffer belong to this read; the rest are left from the one before.
      in.read_at(at, piece.data(), piece.size(), got);
      for (size_t i = 0; i < got; ++i) sum = uint16_t(sum + piece[i]);
    }
  }
  expect_sound(c.method, e, r, sum, "big");
  // The count is needed beside first_wrong: output that stops early, yet is right as far as it
  // goes, leaves first_wrong at UINT64_MAX.
  EXPECT_EQ(back.count, c.size);
  EXPECT_EQ(back.first_wrong, UINT64_MAX);
  EXPECT_EQ(e.result.input_size, c.size);
  // The bound depends on the input. Random bytes must not save even one sector. One repeated byte
  // must shrink below a twentieth, 838860 bytes at the largest size. A row of 0x90 gets the looser
  // bound of a half, since the run-length layer doubles it to "90 00" pairs before any coding.
  if (c.rule == RuleSource::Rule::kRandom)
    EXPECT_FALSE(takes_fewer_sectors(e.stream.size(), c.size)) << e.stream.size();
  else if (c.byte != 0x90)
    EXPECT_LT(e.stream.size(), c.size / 20);
  else
    EXPECT_LT(e.stream.size(), c.size / 2);
}

INSTANTIATE_TEST_SUITE_P(Largest, BigRoundTrip, ::testing::ValuesIn(bigs()),
                         testing_support::PrintedCaseName());

// ---- the headers, read back by the decoders' reader

decode::Header header_of(const Bytes& stream) {
  decode::Header h;
  std::string detail;
  // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
  // void. After a failure the caller goes on with whatever h holds.
  EXPECT_EQ(decode::read_header(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                h, detail),
            decode::Outcome::kGood)
      << detail;
  return h;
}

// Narrows each part without checking its range, so that tests can also make moments outside the
// years a stamp can hold.
decode::Moment moment(int y, int mo, int d, int h, int mi) {
  decode::Moment m;
  m.year = uint16_t(y);
  m.month = uint8_t(mo);
  m.day = uint8_t(d);
  m.hour = uint8_t(h);
  m.minute = uint8_t(mi);
  return m;
}

TEST(Headers, CarryTheNameAndTheSecondGenerationsLevels) {
  for (Method m : kMethods) {
    Encoded e = encode_bytes(m, "some text", named("GREP.C"));
    // Fatal, since the lines below index into the stream, which may be empty when the encoding
    // failed.
    ASSERT_EQ(e.result.outcome, Outcome::kDone) << e.result.detail;
    decode::Header h = header_of(e.stream);
    EXPECT_EQ(h.method, m);
    EXPECT_EQ(h.name, "GREP.C") << method_label(m);
    EXPECT_FALSE(h.has_comment);
    EXPECT_FALSE(h.created.present());
    EXPECT_FALSE(h.modified.present());
    EXPECT_EQ(uint8_t(e.stream[0]), 0x76);
    // Squeeze has a header of its own: the checksum of the plain bytes stands in it, and there are
    // no level bytes, so the checks below do not apply.
    if (m == Method::kSqueeze) {
      EXPECT_EQ(uint8_t(e.stream[1]), 0xFF);
      EXPECT_EQ(h.header_checksum, decode_testing::byte_sum("some text"));
      continue;
    }
    EXPECT_EQ(uint8_t(e.stream[1]), m == Method::kCrunch2 ? 0xFE : 0xFD);
    EXPECT_EQ(h.reference_revision, 0x20);
    EXPECT_EQ(h.significant_revision, 0x20);
    EXPECT_EQ(h.check_type, 0);
    // The field is the name alone: the level bytes follow its 00.
    EXPECT_EQ(e.stream.substr(2, 11), std::string("GREP.C\0\x20\x20\x00\x00", 11));
  }
}

TEST(Headers, CrunchAndCrLzhCarryTheDatesAsAStamp) {
  for (Method m : {Method::kCrunch2, Method::kCrLzh2}) {
    Options o = named("FOO.DOC");
    // The years reach both sides of the century. A stamp holds two digits: 86 reads back as 1986,
    // 00 as 2000 and 77 as 2077.
    o.created = moment(1986, 3, 4, 12, 30);
    // Hour, minute and year are 00 here, and a 00 would end the name field early. The stamp
    // therefore goes out as FF 01 01 FF FF and still has to read back as 2000-01-01 00:00.
    o.accessed = moment(2000, 1, 1, 0, 0);  // every BCD byte a 00: stored as FF
    o.modified = moment(2077, 12, 31, 23, 59);
    Encoded e = encode_bytes(m, "dated", o);
    ASSERT_EQ(e.result.outcome, Outcome::kDone) << e.result.detail;
    EXPECT_FALSE(e.result.dates_left_out);
    decode::Header h = header_of(e.stream);
    EXPECT_EQ(h.name, "FOO.DOC");
    EXPECT_EQ(decode_testing::moment_text(h.created), "1986-03-04 12:30");
    EXPECT_EQ(decode_testing::moment_text(h.accessed), "2000-01-01 00:00");
    EXPECT_EQ(decode_testing::moment_text(h.modified), "2077-12-31 23:59");
    // FOO.DOC, 01, three stamps of five BCD bytes, no 00 among them.
    EXPECT_EQ(e.stream.substr(2, 25), std::string("FOO.DOC\x01"
                                                  "\x86\x03\x04\x12\x30"
                                                  "\xFF\x01\x01\xFF\xFF"
                                                  "\x77\x12\x31\x23\x59\0\x20",
                                                  25));
    expect_round_trip(m, "dated", "dated");
  }
}

TEST(Headers, AStampOrCommentPadsTheTypeToThreeBytes) {
  struct Row {
    const char* name;
    const char* comment;
    const char* read_back;
  };
  // With a stamp or a comment present, the type is filled with blanks to three characters, and a
  // name without a dot gains one: "README" comes back as "README." and three blanks. "FOO.DOC" is
  // full already and stays as it is. An opening bracket inside a comment is accepted; a closing
  // one is refused, as BadNames shows.
  const Row rows[] = {
      {"READ.ME", "", "READ.ME "},
      {"README", "", "README.   "},
      {"GREP.C", "", "GREP.C  "},
      {"A.B", "a note", "A.B  "},
      {"FOO.DOC", "[nested", "FOO.DOC"},
  };
  for (Method m : {Method::kCrunch2, Method::kCrLzh2}) {
    for (const Row& row : rows) {
      Options o = named(row.name);
      o.comment = row.comment;
      // Each row has either a comment or a date, so that each is seen to cause the padding by
      // itself.
      if (!*row.comment) o.modified = moment(1990, 6, 15, 8, 5);
      Encoded e = encode_bytes(m, "x", o);
      ASSERT_EQ(e.result.outcome, Outcome::kDone) << row.name << ": " << e.result.detail;
      decode::Header h = header_of(e.stream);
      EXPECT_EQ(h.name, row.read_back) << method_label(m) << " " << row.name;
      EXPECT_EQ(h.has_comment, *row.comment != '\0');
      EXPECT_EQ(h.comment, row.comment);
      EXPECT_EQ(decode_testing::moment_text(h.modified),
                *row.comment ? "none" : "1990-06-15 08:05");
      EXPECT_FALSE(h.created.present());
    }
  }
}

TEST(Headers, DatesTheStampCannotHoldAreLeftOutAndSaidSo) {
  for (Method m : {Method::kCrunch2, Method::kCrLzh2}) {
    Options o = named();
    // One minute before the first moment a stamp can hold; the modified date below is the first
    // minute after the last one.
    o.created = moment(1977, 12, 31, 23, 59);
    o.modified = moment(2078, 1, 1, 0, 0);
    Encoded e = encode_bytes(m, "x", o);
    ASSERT_EQ(e.result.outcome, Outcome::kDone);
    EXPECT_TRUE(e.result.dates_left_out);
    decode::Header h = header_of(e.stream);
    EXPECT_EQ(h.name, kName);  // no stamp at all: nothing padded
    EXPECT_FALSE(h.created.present());
    EXPECT_FALSE(h.modified.present());

    // Now one date fits and the other still does not: the stamp is written for the first, the flag
    // stays set for the second, and the places without a date read back as not present.
    o.created = moment(1978, 1, 1, 0, 0);
    e = encode_bytes(m, "x", o);
    EXPECT_TRUE(e.result.dates_left_out);
    h = header_of(e.stream);
    EXPECT_EQ(decode_testing::moment_text(h.created), "1978-01-01 00:00");
    EXPECT_FALSE(h.accessed.present());
    EXPECT_FALSE(h.modified.present());
  }
}

TEST(Headers, SqueezeCarriesTheDateAfterTheEndCode) {
  Options o = named("tscrn.doc");
  // DOS date and time words: the year counts from 1980 and the seconds in twos, so this is
  // 1985-10-25 13:49:38, or 0x0B59 and 0x6E33.
  o.squeeze_date = decode::DosWords{uint16_t((5 << 9) | (10 << 5) | 25),
                                    uint16_t((13 << 11) | (49 << 5) | 19), true};
  std::string data = text(5000);
  Encoded e = encode_bytes(Method::kSqueeze, data, o);
  ASSERT_EQ(e.result.outcome, Outcome::kDone);
  decode_testing::CollectSink back;
  decode::Result r = decode_stream(e.stream, back);
  EXPECT_EQ(r.outcome, decode::Outcome::kGood) << r.detail;
  EXPECT_EQ(back.bytes, data);
  EXPECT_EQ(r.header.name, "tscrn.doc");
  EXPECT_TRUE(r.squeeze_stamp.present);
  EXPECT_EQ(r.squeeze_stamp.date, o.squeeze_date.date);
  EXPECT_EQ(r.squeeze_stamp.time, o.squeeze_date.time);
  // The last eight bytes: 77 FF, the date, the time, and their check.
  uint16_t check = uint16_t(0xFF77 + o.squeeze_date.date + o.squeeze_date.time);
  // The check is the 16-bit sum of the three words, the marker's included: 0xFF77 + 0x0B59 +
  // 0x6E33 is 0x17903, kept as 0x7903.
  EXPECT_EQ(e.stream.substr(e.stream.size() - 8),
            std::string("\x77\xFF", 2) + decode_testing::word(o.squeeze_date.date) +
                decode_testing::word(o.squeeze_date.time) + decode_testing::word(check));

  Encoded plain = encode_bytes(Method::kSqueeze, data, named());
  // The sink is used again just to have somewhere to decode to; its bytes are not compared after
  // this.
  decode::Result p = decode_stream(plain.stream, back);
  EXPECT_FALSE(p.squeeze_stamp.present);
  EXPECT_EQ(plain.stream.size() + 8 + 2, e.stream.size());  // "tscrn.doc" is 2 longer
}

struct BadName {
  Method method;
  const char* label;
  // A std::string where the label is a plain pointer, because one of the names holds a 00 byte.
  std::string name;
  std::string comment;
};
void PrintTo(const BadName& c, std::ostream* os) {
  *os << method_label(c.method) << ": " << c.label;
}

class BadNames : public ::testing::TestWithParam<BadName> {};

TEST_P(BadNames, AreRefusedBeforeAnythingIsWritten) {
  const BadName& c = GetParam();
  Options o = named(c.name);
  o.comment = c.comment;
  Encoded e = encode_bytes(c.method, "data", o);
  EXPECT_EQ(e.result.outcome, Outcome::kBadName);
  EXPECT_FALSE(e.result.detail.empty());
  // An empty stream shows that the name is checked before the first write, so a refusal leaves no
  // half header behind.
  EXPECT_TRUE(e.stream.empty());
  EXPECT_EQ(e.result.written, 0u);
}

std::vector<BadName> bad_names() {
  std::vector<BadName> out;
  for (Method m : kMethods) {
    out.push_back({m, "empty", "", ""});
    out.push_back({m, "a 00 byte", std::string("A\0B.C", 5), ""});
    // One byte too many: SqueezeKeepsAnyNameTheFieldHolds has a name of 1023 bytes accepted.
    out.push_back({m, "a field of 1024 bytes", std::string(1024, 'N'), ""});
  }
  // Rules for these two methods alone; Squeeze stores "FOO.TEXT", brackets and control bytes as
  // they are.
  for (Method m : {Method::kCrunch2, Method::kCrLzh2}) {
    out.push_back({m, "a type of four letters", "FOO.TEXT", ""});
    out.push_back({m, "a bracket", "FOO[1].C", ""});
    out.push_back({m, "a control byte", "LOCK.DOC\x08", ""});
    // 0xAE is a dot, 0x2E, with bit 7 set. It has to count as the dot, which leaves a type of four
    // letters.
    out.push_back({m, "a dot with bit 7 and a long type", "FOO\xAE" "TEXT", ""});
    out.push_back({m, "a comment with a closing bracket", "FOO.DOC", "a] b"});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Headers, BadNames, ::testing::ValuesIn(bad_names()),
                         testing_support::PrintedCaseName());

TEST(Headers, SqueezeHasNoRoomForAComment) {
  Options o = named();
  o.comment = "a note";
  Encoded e = encode_bytes(Method::kSqueeze, "x", o);
  ASSERT_EQ(e.result.outcome, Outcome::kDone);
  // Leaving the comment out does not fail the encoding; the flag is how a caller learns of it.
  // Crunch, given the same options, keeps the comment and leaves the flag clear.
  EXPECT_TRUE(e.result.comment_left_out);
  EXPECT_EQ(header_of(e.stream).name, kName);
  EXPECT_FALSE(encode_bytes(Method::kCrunch2, "x", o).result.comment_left_out);
}

TEST(Headers, SqueezeKeepsAnyNameTheFieldHolds) {
  for (const std::string& name : {std::string("FOO.TEXT"), std::string("a[b].c\x01\x08"),
                                  std::string(1023, 'N')}) {
    Encoded e = encode_bytes(Method::kSqueeze, "x", named(name));
    ASSERT_EQ(e.result.outcome, Outcome::kDone) << e.result.detail;
    EXPECT_EQ(header_of(e.stream).name, name);
  }
}

// ---- what cannot be written, and what goes wrong on the way

TEST(Outcomes, OnlyTheSecondGenerationsAndSqueezeAreWritten) {
  // The decoders know the two first generations, but there is no writer for them, nor for kNone.
  for (Method m : {Method::kNone, Method::kCrunch1, Method::kCrLzh1}) {
    Encoded e = encode_bytes(m, "data");
    EXPECT_EQ(e.result.outcome, Outcome::kNotWritable) << members::method_name(m);
    EXPECT_TRUE(e.stream.empty());
  }
}

TEST(Outcomes, AnInputPastTheDecodersCapIsRefusedBeforeAnythingIsWritten) {
  for (Method m : kMethods) {
    // A rule source claims 16777217 bytes without holding them, so going past the cap by one costs
    // no memory.
    RuleSource in(RuleSource::Rule::kOneByte, kInputMax + 1);
    Encoded e = encode_source(m, in);
    EXPECT_EQ(e.result.outcome, Outcome::kTooLarge);
    EXPECT_EQ(e.result.detail, "16777217 bytes, more than the 16777216 a decoder gives back");
    EXPECT_TRUE(e.stream.empty());
  }
}

// Reads as the bytes it holds until `fail_at`, then fails; or, given a
// second reading, hands out other bytes from then on.
class TroubledSource : public bytes::RandomSource {
 public:
  // fails chooses the trouble: true gives a read error at fail_at, false gives altered bytes from
  // fail_at on, starting with the second reading.
  TroubledSource(std::string bytes, uint64_t fail_at, bool fails)
      : bytes_(std::move(bytes)), fail_at_(fail_at), fails_(fails) {}
  uint64_t size() const override { return bytes_.size() + extra_; }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    // A read at offset 0 is taken as the start of a new pass over the input.
    if (offset == 0) ++readings;
    got = 0;
    // A read that crosses fail_at_ is cut short and succeeds; the next, starting there, gives EIO.
    // With fail_at_ at 100000, a read of 65536 bytes at 65536 hands over 34464.
    if (fails_ && offset + max > fail_at_) {
      if (offset >= fail_at_) return EIO;
      max = size_t(fail_at_ - offset);
    }
    // The end of the data is a success with got at 0. With extra_ set, this comes before size()
    // has been reached.
    if (offset >= bytes_.size()) return 0;
    got = std::min<size_t>(max, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, got);
    // An exclusive or with a value other than 0 changes every byte it touches, while the length
    // stays the same.
    if (!fails_ && readings > 1)
      for (size_t i = 0; i < got; ++i)
        if (offset + i >= fail_at_) buffer[i] = uint8_t(buffer[i] ^ 0x5A);
    return 0;
  }
  int readings = 0;
  uint64_t extra_ = 0;  // bytes claimed and never given

 private:
  std::string bytes_;
  uint64_t fail_at_;
  bool fails_;
};

TEST(Outcomes, AReadThatFailsHandsBackTheSourcesCode) {
  for (Method m : kMethods) {
    // Offset 0 fails the very first read; 100000 fails with part of the input already taken.
    for (uint64_t at : {uint64_t(0), uint64_t(100000)}) {
      TroubledSource in(text(300000), at, true);
      Encoded e = encode_source(m, in);
      EXPECT_EQ(e.result.outcome, Outcome::kReadFailed) << method_label(m) << " " << at;
      EXPECT_EQ(e.result.error, EIO);
    }
  }
}

TEST(Outcomes, AnInputThatEndsBeforeItsSizeIsSaidToHaveChanged) {
  for (Method m : kMethods) {
    TroubledSource in(text(50000), 0, false);
    // size() now says 50010 while the reads end at 50000, as when a file shrinks after its size
    // was taken.
    in.extra_ = 10;
    Encoded e = encode_source(m, in);
    EXPECT_EQ(e.result.outcome, Outcome::kInputChanged) << method_label(m);
    EXPECT_EQ(e.result.detail, "the input ended at 50000 bytes, not 50010");
  }
}

TEST(Outcomes, SqueezeSeesBytesThatChangedBetweenItsTwoReadings) {
  TroubledSource in(text(50000), 20000, false);
  Encoded e = encode_source(Method::kSqueeze, in);
  // Squeeze reads twice: its header, ahead of the data, holds the checksum of all the bytes. The
  // second pass has the right length here, so the altered bytes alone give the change away.
  EXPECT_EQ(in.readings, 2);
  EXPECT_EQ(e.result.outcome, Outcome::kInputChanged);
  EXPECT_EQ(e.result.detail, "the input's bytes changed between its two readings");
}

// Takes `accept` pieces, then refuses with ENOSPC.
class RefusingSink : public bytes::Sink {
 public:
  explicit RefusingSink(int accept) : accept_(accept) {}
  bytes::Error write(const uint8_t*, size_t length) override {
    // The refused call is counted too: with accept_ at 2, the third call fails and writes ends at
    // 3.
    if (writes++ >= accept_) return ENOSPC;
    // Counts accepted bytes alone, to be compared with the encoder's own written.
    taken += length;
    return 0;
  }
  int writes = 0;
  uint64_t taken = 0;

 private:
  int accept_;
};

TEST(Outcomes, ASinkThatRefusesStopsTheEncodingWithItsCode) {
  for (Method m : kMethods) {
    // 0 refuses the very first piece; 2 refuses once some output has been taken. The input of 1
    // MiB of random bytes makes the stream long enough to come to a third piece.
    for (int accept : {0, 2}) {
      RuleSource in(RuleSource::Rule::kRandom, 1 << 20);
      RefusingSink sink(accept);
      Result r = encode(m, in, named(), sink);
      EXPECT_EQ(r.outcome, Outcome::kSinkFailed) << method_label(m) << " " << accept;
      EXPECT_EQ(r.error, ENOSPC);
      EXPECT_EQ(r.written, sink.taken);
      EXPECT_EQ(sink.writes, accept + 1);  // nothing offered after the refusal
    }
  }
}

}  // namespace
}  // namespace encode
