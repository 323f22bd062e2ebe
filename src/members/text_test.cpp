// The text filter on small made inputs: each case hands its pieces to a
// TextSink one call at a time and checks every byte that came out and the
// kind the member was judged.
#include "members/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace members {
namespace {

class Collect : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    bytes.append(reinterpret_cast<const char*>(data), length);
    ++calls;
    return calls <= refuse_after ? 0 : ENOSPC;
  }
  std::string bytes;
  size_t calls = 0;
  size_t refuse_after = SIZE_MAX;
};

struct Case {
  std::string label;
  std::string name;
  TextMode mode;
  std::vector<std::string> pieces;
  std::string out;
  TextKind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string text_lines(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "A line of plain text.\r\n";
  s.resize(bytes);
  return s;
}

// A member padded with 0x1A to the end of its sector.
std::string sectored(std::string s) {
  s += '\x1a';
  while (s.size() % 128 != 0) s += '\x1a';
  return s;
}

const std::string kWordStar =
    "Th\xe5 \xa0quic\xeb brow\xee fo\xf8 jump\xf3\x8d\n"
    "ove\xf2 th\xe5 lazy\x1e dog\xa7s\x1f\x8d\n"
    "\x02tai\xec\x02 \x13" "an\xe4\x13 \x0f" "end\xae\r\n";
const std::string kWordStarPlain =
    "The  quick brown fox jumps\n"
    "over the lazy dog's-\n"
    "tail and  end.\n";

std::vector<Case> cases() {
  const std::string binary("\x01\x02\x00\x03text\r\n", 10);
  return {
      {"CrLfBecomesLf", "A.TXT", TextMode::kText, {"one\r\ntwo\r\n"}, "one\ntwo\n", TextKind::kText},
      {"CrLfSplitAcrossPieces", "A.TXT", TextMode::kText, {"one\r", "\ntwo\r", "", "\n"},
       "one\ntwo\n", TextKind::kText},
      {"LoneCrAndCrCrLf", "A.TXT", TextMode::kText, {"a\rb\r\r\nc\r"}, "a\rb\r\nc\r", TextKind::kText},
      {"CutAtTheFirstEof", "A.TXT", TextMode::kText, {sectored("text\r\nmore\r\n")},
       "text\nmore\n", TextKind::kText},
      {"CrJustBeforeTheEofStays", "A.TXT", TextMode::kText, {"end\r", "\x1a\n"}, "end\r",
       TextKind::kText},
      {"FillerAfterTheEofIgnored", "A.TXT", TextMode::kText,
       {std::string("text\r\n\x1a\x00\x00\xff junk", 15)}, "text\n", TextKind::kText},
      {"EmptyMember", "A.TXT", TextMode::kText, {}, "", TextKind::kText},
      {"NulBeforeTheEofIsBinary", "A.DAT", TextMode::kText, {binary}, binary,
       TextKind::kBinaryByContent},
      {"NulInALaterPieceIsBinary", "A.DAT", TextMode::kText,
       {"plain text\r\n", std::string("\0more\r\n", 7)}, std::string("plain text\r\n\0more\r\n", 19),
       TextKind::kBinaryByContent},
      {"BytesPastTheEofSectorAreBinary", "A.DAT", TextMode::kText,
       {"text\x1a" + std::string(123, 'x'), "y\r\n"}, "text\x1a" + std::string(123, 'x') + "y\r\n",
       TextKind::kBinaryByContent},
      {"OneControlInTenIsText", "A.TXT", TextMode::kText, {"\x18" "abcdefg\r\n"}, "\x18" "abcdefg\n",
       TextKind::kText},
      {"TwoControlsInTenAreBinary", "A.TXT", TextMode::kText, {"\x18\x18" "abcdef\r\n"},
       "\x18\x18" "abcdef\r\n", TextKind::kBinaryByContent},
      {"HighBytesCountAsNonText", "A.TXT", TextMode::kText, {"\xb3\xc4\xc4\xb3 box\r\n"},
       "\xb3\xc4\xc4\xb3 box\r\n", TextKind::kBinaryByContent},
      {"KnownBinaryTypeUntouched", "FOO.COM", TextMode::kText, {"text\r\n\x1a"}, "text\r\n\x1a",
       TextKind::kBinaryByType},
      {"BinaryTypeWithBit7InTheName", "ACOPY30.CO\xcd", TextMode::kText, {"text\r\n"}, "text\r\n",
       TextKind::kBinaryByType},
      {"TypeInLowerCase", "prog.rel", TextMode::kText, {"text\r\n"}, "text\r\n",
       TextKind::kBinaryByType},
      {"AllConvertsBinaryToo", "FOO.COM", TextMode::kAll, {"a\r\nb\x1a" "c"}, "a\nb",
       TextKind::kBinaryByType},
      {"AllConvertsByContentToo", "A.DAT", TextMode::kAll, {binary}, std::string("\x01\x02\x00\x03text\n", 9),
       TextKind::kBinaryByContent},
      {"OffPassesEverything", "A.TXT", TextMode::kOff, {"a\r\n\x1a" "b"}, "a\r\n\x1a" "b",
       TextKind::kText},
      {"WordStarMadePlain", "A.WS", TextMode::kText, {sectored(kWordStar)}, kWordStarPlain,
       TextKind::kWordStar},
      {"WordStarSplitAtEveryByte", "A.WS", TextMode::kText,
       [] {
         std::vector<std::string> bytes;
         for (char c : kWordStar) bytes.push_back(std::string(1, c));
         return bytes;
       }(),
       kWordStarPlain, TextKind::kWordStar},
      {"WordStarByWordEndsAlone", "A.SUB", TextMode::kText, {"ER\xc1 PBBS50.REL\r\n\xbb Al\xec Done\r\n"},
       "ERA PBBS50.REL\n; All Done\n", TextKind::kWordStar},
      {"WordStarUnderAll", "A.WS", TextMode::kAll, {kWordStar}, kWordStarPlain, TextKind::kWordStar},
  };
}

class TextFilter : public ::testing::TestWithParam<Case> {};

TEST_P(TextFilter, WritesTheMemberAsTextModeWould) {
  const Case& c = GetParam();
  Collect out;
  TextSink sink(out, c.mode, c.name);
  for (const std::string& piece : c.pieces)
    ASSERT_EQ(sink.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), 0);
  ASSERT_EQ(sink.finish(), 0);
  EXPECT_EQ(out.bytes, c.out);
  EXPECT_EQ(sink.kind(), c.kind);
  EXPECT_EQ(sink.converted(), c.mode == TextMode::kAll ||
                                  (c.mode == TextMode::kText && (c.kind == TextKind::kText ||
                                                                 c.kind == TextKind::kWordStar)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFilter, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

TextKind kind_of(const std::string& name, const std::string& bytes) {
  return text_kind(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
}

// A WordStar document may hold a NUL in every 16 KiB; a plain text none.
TEST(TextKindOf, WordStarToleratesARareNul) {
  std::string doc;
  while (doc.size() < 16384) doc += "som\xe5 wor\xe4s\x8d\n";
  std::string one = doc + std::string(1, '\0');
  EXPECT_EQ(kind_of("A.WS", one), TextKind::kWordStar);
  EXPECT_EQ(kind_of("A.WS", one + std::string(1, '\0')), TextKind::kBinaryByContent);
  EXPECT_EQ(kind_of("A.TXT", text_lines(16384) + std::string(1, '\0')),
            TextKind::kBinaryByContent);
}

// One byte in ten that is no text is the most a text holds, counted over
// the whole member, wherever those bytes lie.
TEST(TextKindOf, NonTextBytesAreCountedOverALongMember) {
  for (char odd : {'\x01', '\x7f', '\xb3'}) {
    std::string text(8000, 'a');
    for (size_t at = 3; at < text.size(); at += 10) text[at] = odd;
    EXPECT_EQ(kind_of("A.TXT", text), TextKind::kText) << int(odd);
    text[8000 - 1] = odd;
    EXPECT_EQ(kind_of("A.TXT", text), TextKind::kBinaryByContent) << int(odd);
  }
}

// Only a whole member of at most 1 MiB is judged text; the sink hands the
// bytes it held on untouched once it has seen more.
TEST(TextKindOf, ALongMemberIsBinary) {
  EXPECT_EQ(kind_of("A.TXT", text_lines(kTextJudgedBytes)), TextKind::kText);
  EXPECT_EQ(kind_of("A.TXT", text_lines(kTextJudgedBytes + 1)), TextKind::kBinaryByContent);
  std::string big = text_lines(kTextJudgedBytes + 20000);
  Collect out;
  TextSink sink(out, TextMode::kText, "A.TXT");
  for (size_t at = 0; at < big.size(); at += 16384) {
    std::string piece = big.substr(at, 16384);
    ASSERT_EQ(sink.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), 0);
  }
  ASSERT_EQ(sink.finish(), 0);
  EXPECT_EQ(out.bytes, big);
  EXPECT_EQ(sink.kind(), TextKind::kBinaryByContent);
}

// The next sink's refusal stops the member and is told by finish().
TEST(TextSinkFailure, ARefusedPieceFailsTheMember) {
  Collect out;
  out.refuse_after = 0;
  TextSink sink(out, TextMode::kText, "A.TXT");
  std::string text = text_lines(40000);
  ASSERT_EQ(sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  EXPECT_EQ(sink.finish(), ENOSPC);
  EXPECT_EQ(out.calls, 1u);
  EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>(text.data()), 1), ENOSPC);
}

}  // namespace
}  // namespace members
