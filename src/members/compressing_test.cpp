// Bytes stored compressed, each stream read back by the project's decoders:
// the header's name and date, the compressed form kept exactly when it
// takes fewer sectors, a compressed stream never compressed again, the
// limits checked before a byte is written, and a member's bytes taken from
// its library with its own name and date.
#include "members/compressing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/encode_testing.h"
#include "platform/posix_file_ops.h"
#include "support/expect_dates.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"

namespace members {
namespace {

using namespace encode_testing;
using decode::Method;
using Outcome = Compressed::Outcome;

// Picks words with a linear congruential generator, so the same length and seed give the same text
// in each run. The index comes from bit 16 upwards because the low bits of such a generator repeat
// after a few steps. The last word is cut to fit: the length is exact, and the text may end inside
// a word.
std::string words(size_t bytes, uint32_t seed = 1) {
  static const char* const kWords[] = {"the ", "library ", "member ", "CP/M ", "sector ",
                                       "file ", "and ", "a ", "\r\n", "crunched "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 10];
  }
  out.resize(bytes);
  return out;
}

// One byte from each step of a xorshift generator, giving bytes with next to nothing for a
// compressor to find. The seed must not be 0: a zero state stays zero through every shift and the
// result would be a run of zero bytes.
std::string noise(size_t bytes, uint32_t seed) {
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

LocalTime when(int year, int month, int day, int hour, int minute, int second) {
  LocalTime t;
  t.date.year = int16_t(year);
  t.date.month = int16_t(month);
  t.date.day = int16_t(day);
  t.time.hour = int16_t(hour);
  t.time.minute = int16_t(minute);
  t.time.second = int16_t(second);
  return t;
}

// Settings the tests start from: no date, and the member limit as the longest input. With `fewer`
// false the whole stream is written whatever its size, which is how a test gets a stream to
// measure against.
Compression how(Method m, bool fewer = true) {
  Compression c;
  c.method = m;
  c.name = "FOO.DOC";
  c.only_when_fewer_sectors = fewer;
  return c;
}

// What compress() returned beside what its sink received. The stream is kept on every outcome, so
// a test can also check that a refusal wrote nothing or that a given-up attempt stopped early.
struct Made {
  Compressed c;
  std::string stream;
};

Made compress_bytes(const std::string& data, const Compression& h) {
  bytes::MemoryRandomSource in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  StreamSink sink;
  Made m;
  m.c = compress(in, h, sink);
  m.stream = std::move(sink.bytes);
  return m;
}

class EachMethod : public ::testing::TestWithParam<Method> {};

// The stream decodes to the bytes, under the file's own name, with the
// date where the format keeps it: Crunch's and CrLZH's stamp to the
// minute, Squeeze's DOS words to two seconds.
TEST_P(EachMethod, TheStreamHoldsTheBytesTheNameAndTheDate) {
  const Method m = GetParam();
  const std::string data = words(20000);
  Compression h = how(m);
  h.date = when(1987, 6, 5, 4, 3, 21);
  // 20000 bytes drawn from ten words shrink well below their own sector count, so the sector rule
  // left on in `h` does not get in the way here.
  Made made = compress_bytes(data, h);
  ASSERT_EQ(made.c.outcome, Outcome::kCompressed) << made.c.detail;
  EXPECT_EQ(made.c.input_size, data.size());
  EXPECT_EQ(made.c.written, made.stream.size());
  EXPECT_FALSE(made.c.date_left_out);
  decode_testing::CollectSink back;
  decode::Result r = decode_stream(made.stream, back);
  EXPECT_EQ(r.outcome, decode::Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.method, m);
  EXPECT_TRUE(back.bytes == data);
  if (m == Method::kSqueeze) {
    EXPECT_EQ(r.header.name, "FOO.DOC");
    ASSERT_TRUE(r.squeeze_stamp.present);
    // The DOS date word packs the years since 1980 above four bits of month and five of day: 7, 6
    // and 5 give 3584 + 192 + 5 = 3781. The time word counts seconds in pairs, so 21 is held as 10
    // and would read back as 20.
    EXPECT_EQ(r.squeeze_stamp.date, ((1987 - 1980) << 9) | (6 << 5) | 5);
    EXPECT_EQ(r.squeeze_stamp.time, (4 << 11) | (3 << 5) | (21 / 2));
  } else {
    EXPECT_EQ(r.header.name, "FOO.DOC") << "the stamp follows the type, three letters long";
    EXPECT_EQ(r.header.modified.year, 1987);
    EXPECT_EQ(r.header.modified.month, 6);
    EXPECT_EQ(r.header.modified.day, 5);
    EXPECT_EQ(r.header.modified.hour, 4);
    EXPECT_EQ(r.header.modified.minute, 3);
    EXPECT_FALSE(r.header.created.present());
    EXPECT_FALSE(r.header.accessed.present());
  }
}

// Only when the whole stream takes fewer sectors than the bytes is it
// kept: at every length around a sector's edge, of bytes that hardly
// compress, the outcome is what the sizes of the whole stream say.
TEST_P(EachMethod, TheStreamIsKeptExactlyWhenItTakesFewerSectors) {
  const Method m = GetParam();
  int kept = 0, given_up = 0;
  // The lengths sit on both sides of a sector's edge. 128 bytes fill one sector, which no stream
  // with a header can undercut; 129 bytes take two, so a stream of up to 128 bytes is already a
  // gain.
  for (size_t size : {1, 127, 128, 129, 255, 256, 257, 600, 1023, 1024, 1025, 4000, 9000})
  for (size_t quarters : {1, 3}) {
    // Mostly noise or mostly words: near its own size compressed, or well below.
    std::string data = noise(size * quarters / 4, uint32_t(size)) +
                       words(size - size * quarters / 4, 3);
    // The same bytes are compressed twice: first with the sector rule off, to learn the full
    // length of the stream, then with it on. The first length decides which outcome the second
    // must have.
    Made whole = compress_bytes(data, how(m, false));
    ASSERT_EQ(whole.c.outcome, Outcome::kCompressed) << size;
    Made tried = compress_bytes(data, how(m, true));
    SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(quarters) +
                 " quarters noise, a stream of " +
                 std::to_string(whole.stream.size()));
    if (encode::takes_fewer_sectors(whole.stream.size(), size)) {
      ++kept;
      EXPECT_EQ(tried.c.outcome, Outcome::kCompressed);
      // The rule may only decide whether a stream is kept, never alter it, so both runs must agree
      // byte for byte.
      EXPECT_TRUE(tried.stream == whole.stream);
    } else {
      ++given_up;
      EXPECT_EQ(tried.c.outcome, Outcome::kNoGain);
      // Both lengths are rounded up to sectors. For 129 bytes of input the sink may hold at most
      // 128 bytes when the attempt is dropped; for 1 byte of input it must hold none.
      EXPECT_LT((tried.stream.size() + 127) / 128, (size + 127) / 128)
          << "nothing past what could still save a sector is written";
    }
  }
  // Without these counts the test could pass with one of the two branches never entered, for
  // instance if the inputs came to compress too well.
  EXPECT_GT(kept, 0);
  EXPECT_GT(given_up, 0);
}

// An empty input: no fewer sectors than none.
TEST_P(EachMethod, NothingIsNoGainButCompressesWhenAsked) {
  EXPECT_EQ(compress_bytes("", how(GetParam(), true)).c.outcome, Outcome::kNoGain);
  // With the sector rule off an empty input is no special case: it must still give a complete
  // stream, which decodes to no bytes.
  Made made = compress_bytes("", how(GetParam(), false));
  ASSERT_EQ(made.c.outcome, Outcome::kCompressed);
  decode_testing::CollectSink back;
  EXPECT_EQ(decode_stream(made.stream, back).outcome, decode::Outcome::kGood);
  EXPECT_EQ(back.bytes, "");
}

// A compressed stream of any method written is stored as it is.
TEST_P(EachMethod, AStreamIsNeverCompressedAgain) {
  Made first = compress_bytes(words(5000), how(GetParam()));
  ASSERT_EQ(first.c.outcome, Outcome::kCompressed);
  // Every pairing is tried, a method on its own output included. The sector rule is on, yet the
  // outcome must be kAlreadyCompressed and not kNoGain, so recognising the stream comes before any
  // question of size.
  for (Method again : kMethods) {
    Made second = compress_bytes(first.stream, how(again));
    EXPECT_EQ(second.c.outcome, Outcome::kAlreadyCompressed);
    EXPECT_EQ(second.c.found, GetParam());
    EXPECT_EQ(second.stream, "") << "nothing written";
    // The words in brackets are not those of compressed_with() for CrLZH: the message says "CrLZH"
    // alone, where that function gives "compressed with CrLZH".
    EXPECT_EQ(compressed_problem(second.c),
              std::string("already compressed (") +
                  (GetParam() == Method::kSqueeze  ? "squeezed"
                   : GetParam() == Method::kCrunch2 ? "crunched"
                                                    : "CrLZH") +
                  ")");
  }
}

// One byte past each limit is refused before a byte is read or written;
// the limit itself is taken.
TEST_P(EachMethod, TheLimitsAreCheckedFirst) {
  const Method m = GetParam();
  for (uint64_t limit : {kMemberInputMax, kFileInputMax}) {
    Compression h = how(m);
    h.input_max = limit;
    // One byte too long for the limit in turn: 8388481 for a member, 16777217 for a file standing
    // alone. The second run shows that `input_max` is what is obeyed, since the member limit is
    // the default.
    RuleSource over(RuleSource::Rule::kOneByte, limit + 1);
    StreamSink none;
    Compressed c = compress(over, h, none);
    EXPECT_EQ(c.outcome, Outcome::kTooLarge);
    EXPECT_EQ(none.bytes, "");
    EXPECT_EQ(compressed_problem(c),
              std::to_string(limit + 1) + " bytes, more than " +
                  (limit == kMemberInputMax ? "a member holds (8388480 bytes)"
                                            : "a decoder gives back (16777216 bytes)"));
  }
  Compression h = how(m);
  // Exactly 8388480 bytes, which is 65535 sectors of 128, under the default limit: the comparison
  // has to let equality through.
  RuleSource at(RuleSource::Rule::kOneByte, kMemberInputMax);
  StreamSink sink;
  Compressed c = compress(at, h, sink);
  EXPECT_EQ(c.outcome, Outcome::kCompressed);
  RuleSink back(at);
  decode::Result r = decode_stream(sink.bytes, back);
  EXPECT_EQ(r.outcome, decode::Outcome::kGood);
  EXPECT_EQ(back.count, kMemberInputMax);
  // The count alone would not show a wrong byte in the right place, so the position of the first
  // mismatch is checked too; UINT64_MAX stands for none.
  EXPECT_EQ(back.first_wrong, UINT64_MAX);
}

// Every TEST_P above runs once for each entry of kMethods. A method added there also meets the
// branches that treat whatever is not Squeeze as having a stamp in its header, and whatever is
// neither Squeeze nor Crunch as CrLZH.
INSTANTIATE_TEST_SUITE_P(Methods, EachMethod, ::testing::ValuesIn(kMethods),
                         testing_support::PrintedCaseName());

// A date the header cannot hold is left out, and said to be.
TEST(Compressing, ADateOutsideTheHeadersYearsIsLeftOut) {
  struct Case {
    Method method;
    int year;
    bool left_out;
  };
  // Years on either side of what a header can hold. Squeeze's DOS word has seven bits for the
  // year, so it reaches from 1980 to 1980 + 127 = 2107 and 2108 falls out; for the stamp, 2077
  // still fits while 2078 and 1977 do not.
  for (const Case& k : {Case{Method::kCrunch2, 2077, false}, Case{Method::kCrunch2, 2078, true},
                        Case{Method::kCrLzh2, 1977, true}, Case{Method::kSqueeze, 1980, false},
                        Case{Method::kSqueeze, 2108, true}}) {
    Compression h = how(k.method);
    h.date = when(k.year, 1, 2, 3, 4, 6);
    Made made = compress_bytes(words(3000), h);
    SCOPED_TRACE(std::to_string(k.year));
    // A date that does not fit costs only the date: the stream is still made and kept, and
    // `date_left_out` is the one sign of it.
    ASSERT_EQ(made.c.outcome, Outcome::kCompressed);
    EXPECT_EQ(made.c.date_left_out, k.left_out);
    decode_testing::CollectSink back;
    decode::Result r = decode_stream(made.stream, back);
    // Squeeze keeps its date after the data and the others in the header's stamp, so the place to
    // look depends on the method.
    bool dated = k.method == Method::kSqueeze ? r.squeeze_stamp.present
                                               : r.header.modified.present();
    EXPECT_EQ(dated, !k.left_out);
  }
}

TEST(Compressing, ANameTheHeaderCannotHoldIsRefusedBeforeAnythingIsWritten) {
  // The same 3000 bytes compress under a proper name in the test before, so the empty name is the
  // only cause of the refusal.
  Compression h = how(Method::kCrunch2);
  h.name = "";
  Made made = compress_bytes(words(3000), h);
  EXPECT_EQ(made.c.outcome, Outcome::kBadName);
  EXPECT_EQ(made.stream, "");
}

TEST(Compressing, MethodsByTheirNames) {
  EXPECT_EQ(written_method("squeeze"), Method::kSqueeze);
  EXPECT_EQ(written_method("crunch"), Method::kCrunch2);
  EXPECT_EQ(written_method("crlzh"), Method::kCrLzh2);
  // Names match in lower case only, and an unknown or empty name gives kNone instead of a default
  // method.
  EXPECT_EQ(written_method("Crunch"), Method::kNone);
  EXPECT_EQ(written_method(""), Method::kNone);
  EXPECT_EQ(written_method_names(), "squeeze, crunch or crlzh");
  EXPECT_EQ(compressed_with(Method::kSqueeze), "squeezed");
  EXPECT_EQ(compressed_with(Method::kCrunch2), "crunched");
  EXPECT_EQ(compressed_with(Method::kCrLzh2), "compressed with CrLZH");
}

TEST(Compressing, ARangeIsASourceOfItsOwn) {
  const std::string all = "0123456789";
  bytes::MemoryRandomSource whole(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  RangeSource range(whole, 3, 4);
  EXPECT_EQ(range.size(), 4u);
  uint8_t buffer[16];
  size_t got = 0;
  // The range covers "3456". Offset 1 in it is offset 4 of the whole, and the read stops at the
  // range's end although the buffer has room and the whole source goes on with "789".
  ASSERT_EQ(range.read_at(1, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "456");
  // Reading at the very end is no error: it succeeds with no bytes.
  ASSERT_EQ(range.read_at(4, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0u);
}

// A member's bytes from its library: the header holds its name and its
// change date, else its creation date.
TEST(Compressing, AMembersBytesCarryItsNameAndItsDate) {
  using namespace testing_support;
  TempDir dir;
  FixtureLibrary layout;
  layout.directory_sectors = 1;
  const std::string one = words(9000, 5), two = words(7000, 6);
  const uint16_t made_day = day_number(1987, 6, 5), made_time = time_word(12, 34, 56);
  // The first member has two different dates, so taking the creation date by mistake would show.
  // The second has zeros for its change date, which record no day, and must fall back to its
  // creation date.
  layout.members = {{dir_form("CHANGED.DOC"), one, made_day, made_time, day_number(1990, 1, 2),
                     time_word(1, 2, 4)},
                    {dir_form("MADE"), two, made_day, made_time, 0, 0}};
  write_file(dir / "LIB.LBR", build_library(layout));
  platform::PosixFileOps files("", platform::NameRule::kExact);
  // A clock set to 2024 makes a date wrongly taken from the time of the run stand out from the
  // members' 1987 and 1990.
  FixedClock clock(2024, 1, 1, 0, 0, 0);
  core::Library lib(files, clock);
  ASSERT_TRUE(core::open_library(lib, dir / "LIB.LBR", core::Access::kReadOnly).opened());
  struct Want {
    int slot;
    const std::string& data;
    const char* name;
    int year, month, day, hour, minute;
  };
  // Slot 0 of an LBR directory is the directory's own entry, so the members start at slot 1.
  // Seconds are not compared, because the stamp keeps only minutes.
  for (const Want& w : {Want{1, one, "CHANGED.DOC", 1990, 1, 2, 1, 2},
                        Want{2, two, "MADE", 1987, 6, 5, 12, 34}}) {
    StreamSink sink;
    Compressed c = compress_member(lib, lib.directory[w.slot], Method::kCrLzh2, sink);
    ASSERT_EQ(c.outcome, Outcome::kCompressed) << c.detail;
    decode_testing::CollectSink back;
    decode::Result r = decode_stream(sink.bytes, back);
    EXPECT_EQ(r.outcome, decode::Outcome::kGood);
    EXPECT_TRUE(back.bytes == w.data);
    // A name without a type comes back with the dot and three blanks, "MADE.   ", since the type
    // is filled out to three characters ahead of the stamp.
    EXPECT_EQ(r.header.name, std::string(w.name) + (std::string(w.name) == "MADE" ? ".   " : ""));
    EXPECT_EQ(r.header.modified.year, w.year);
    EXPECT_EQ(r.header.modified.month, w.month);
    EXPECT_EQ(r.header.modified.day, w.day);
    EXPECT_EQ(r.header.modified.hour, w.hour);
    EXPECT_EQ(r.header.modified.minute, w.minute);
  }
}

}  // namespace
}  // namespace members
