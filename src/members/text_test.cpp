// The text filter on small made inputs: each case hands its pieces to a
// TextSink one call at a time and checks every byte that came out and the
// kind the member was judged.
#include "members/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace members {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace nested in the type's own. TextKind belongs to `members`, so this overload has to stand
// outside the unnamed namespace below; moved in there, a failed check would print a bare value
// instead of the kind's name.
void PrintTo(TextKind kind, std::ostream* os) { *os << text_kind_name(kind); }

namespace {

// The far end of the chain under test: it gathers what reaches it and can be told to start
// refusing after a given number of calls, which is how a failure further down is played.
class Collect : public bytes::Sink {
 public:
  bytes::Error write(const uint8_t* data, size_t length) override {
    // Appended before the refusal is decided, so `bytes` also holds the piece that a failing call
    // was given.
    bytes.append(reinterpret_cast<const char*>(data), length);
    ++calls;
    // The present call is already counted here: refuse_after = 0 refuses the very first one, 1
    // lets one through, and the default SIZE_MAX refuses none.
    return calls <= refuse_after ? 0 : ENOSPC;
  }
  std::string bytes;
  size_t calls = 0;
  size_t refuse_after = SIZE_MAX;
};

struct Case {
  // Also becomes the test's name through the generator at the instantiation, so it must be unique
  // among the cases and made of letters, digits and underscores.
  std::string label;
  std::string name;
  TextMode mode;
  // One write() call for each entry. An empty list means that finish() alone is called; an empty
  // string is a write of length zero, which must change nothing.
  std::vector<std::string> pieces;
  std::string out;
  TextKind kind;
};

// Stands beside Case in the unnamed namespace so that lookup by argument type finds it. Without it
// GoogleTest would dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string text_lines(size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += "A line of plain text.\r\n";
  // The size is exact, so the last line may be cut anywhere, even between CR and LF. A line is 23
  // bytes: text_lines(300) is 13 whole lines (299 bytes) and a single "A".
  s.resize(bytes);
  return s;
}

// `count` whole lines of plain text, CR LF after each.
std::string lines(size_t count) {
  std::string s;
  // Cases use these lines to thin out the marks. With lines(60) the LightWordStar text is 1412
  // bytes and has 4 marked word ends; 4 * 50 = 200 is below 1412, so the one-in-fifty test fails
  // and light_wordstar() has to recognise it.
  for (size_t i = 0; i < count; ++i) s += "Line " + std::to_string(i) + " of some text.\r\n";
  return s;
}

// The same lines ended by LF.
std::string lf(std::string s) {
  // Erasing the CR leaves `at` on its LF, from where the search goes on. A CR without an LF right
  // after it stays.
  for (size_t at = 0; (at = s.find("\r\n", at)) != std::string::npos;) s.erase(at, 1);
  return s;
}

// A member padded with 0x1A to the end of its sector.
std::string sectored(std::string s) {
  // One 0x1A goes on before the length is looked at, so a text that fills its sector exactly gets
  // a whole sector more: 6 bytes become 128, but 128 become 256.
  s += '\x1a';
  while (s.size() % 128 != 0) s += '\x1a';
  return s;
}

// A CP/M-86 program: its header (a code group of 0x16 paragraphs, a data
// group of 0x2B, zeros to the end of the sector), then code that
// happens to read as text.
std::string cpm86_program() {
  // The length 18 is given because the literal holds NULs, at the first of which it would
  // otherwise end. The bytes are two descriptors of nine, with form 1 at offset 0 and form 2 at
  // offset 9; tests below change bytes at these offsets.
  std::string header("\x01\x16\x00\x00\x00\x16\x00\x00\x00\x02\x2b\x00\x00\x00\x33\x00\x00\x00", 18);
  header.resize(128, '\0');
  return header + sectored("MOV AX,DS\r\n");
}

// A dBASE program: text under the type CP/M-86 programs use.
const std::string kDbase =
    "* MENU.CMD: the main menu\r\nSET TALK OFF\r\nDO WHILE T\r\n  ERASE\r\n"
    "  @ 5,10 SAY \"1. Add\"\r\n  WAIT TO choice\r\nENDDO\r\n";
const std::string kDbasePlain =
    "* MENU.CMD: the main menu\nSET TALK OFF\nDO WHILE T\n  ERASE\n"
    "  @ 5,10 SAY \"1. Add\"\n  WAIT TO choice\nENDDO\n";

// Has one of each thing the conversion treats: letters and punctuation with bit 7 set (0xE5 is
// "e"), a soft space 0xA0, soft returns 0x8D, 0x1F and 0x0F that turn into characters, and 0x02,
// 0x13 and 0x1E that vanish. Some literals are split in two because a hex escape would otherwise
// swallow a following "a" or "e" as a further digit.
const std::string kWordStar =
    "Th\xe5 \xa0quic\xeb brow\xee fo\xf8 jump\xf3\x8d\n"
    "ove\xf2 th\xe5 lazy\x1e dog\xa7s\x1f\x8d\n"
    "\x02tai\xec\x02 \x13" "an\xe4\x13 \x0f" "end\xae\r\n";
// The double blanks are meant: in "The  quick" a plain blank stands before the soft one, and in
// "and  end" before the 0x0F that becomes a blank. The hyphen that ends the second line was 0x1F.
const std::string kWordStarPlain =
    "The  quick brown fox jumps\n"
    "over the lazy dog's-\n"
    "tail and  end.\n";

// The expected bytes follow from two decisions, the kind and the mode. Where the kind is binary
// and the mode is not kAll, `out` repeats the input, filler and CRs included; otherwise it is the
// converted text. A new case must keep both fields in step with each other.
std::vector<Case> cases() {
  // The explicit length carries the literal past its NUL. That NUL has text after it, so it is no
  // filler, and a single one makes a plain text binary.
  const std::string binary("\x01\x02\x00\x03text\r\n", 10);
  // Several inputs sit right on a limit. OneControlInTenIsText has 1 odd byte in 10, and 1 * 10 >
  // 10 is false, so it is text; with two, 20 > 10 makes it binary. In
  // BytesPastTheEofSectorAreBinary the 0x1A is at offset 4 and 123 bytes of "x" fill the sector,
  // so "y" at offset 128 is the first byte that counts against it.
  return {
      {"CrLfBecomesLf", "A.TXT", TextMode::kText, {"one\r\ntwo\r\n"}, "one\ntwo\n", TextKind::kText},
      {"CrLfSplitAcrossPieces", "A.TXT", TextMode::kText, {"one\r", "\ntwo\r", "", "\n"},
       "one\ntwo\n", TextKind::kText},
      {"OverprintCrKeptAndCrCrLfMadeLf", "A.TXT", TextMode::kText, {"a\rb\r\r\nc\r\n"}, "a\rb\nc\n",
       TextKind::kText},
      {"CutAtTheFirstEof", "A.TXT", TextMode::kText, {sectored("text\r\nmore\r\n")},
       "text\nmore\n", TextKind::kText},
      {"CrJustBeforeTheEofEndsTheLine", "A.TXT", TextMode::kText, {"end\r", "\x1a\n"}, "end\n",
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
         // There is no 0x1A in this input, so the sink gathers all the one-byte pieces and judges
         // them in finish(). The result must equal that of a single write.
         std::vector<std::string> bytes;
         for (char c : kWordStar) bytes.push_back(std::string(1, c));
         return bytes;
       }(),
       kWordStarPlain, TextKind::kWordStar},
      {"WordStarByWordEndsAlone", "A.SUB", TextMode::kText, {"ER\xc1 PBBS50.REL\r\n\xbb Al\xec Done\r\n"},
       "ERA PBBS50.REL\n; All Done\n", TextKind::kWordStar},
      {"WordStarUnderAll", "A.WS", TextMode::kAll, {kWordStar}, kWordStarPlain, TextKind::kWordStar},
      // dBASE programs and CP/M-86 programs share the type CMD.
      {"DbaseProgramIsText", "MENU.CMD", TextMode::kText, {sectored(kDbase)}, kDbasePlain,
       TextKind::kText},
      {"Cpm86ProgramIsBinary", "SAVE.CMD", TextMode::kText, {cpm86_program()}, cpm86_program(),
       TextKind::kBinaryByContent},
      {"Cpm86ProgramOfAnotherType", "SAVE.86", TextMode::kText, {cpm86_program()}, cpm86_program(),
       TextKind::kBinaryByContent},
      // Filler after the sector of the first 0x1A.
      {"TwoFillerSectors", "Z8E.Z80", TextMode::kText,
       {sectored("text\r\nmore\r\n") + std::string(256, '\x1a')}, "text\nmore\n", TextKind::kText},
      {"FillerSectorsInPieces", "Z8E.Z80", TextMode::kText,
       {sectored("text\r\n"), std::string(128, '\x1a'), std::string(100, '\x1a'),
        std::string(28, '\x1a')},
       "text\n", TextKind::kText},
      {"NulSectorsAfterTheEof", "A.DOC", TextMode::kText,
       {sectored("text\r\n") + std::string(128, '\0')}, "text\n", TextKind::kText},
      {"AByteAfterFillerSectorsIsBinary", "A.DAT", TextMode::kText,
       {sectored("text\r\n"), std::string(128, '\x1a'), "x"},
       sectored("text\r\n") + std::string(128, '\x1a') + "x", TextKind::kBinaryByContent},
      {"NothingButFillerOverSectorsIsBinary", "LSHF.VAR", TextMode::kText,
       {std::string(256, '\x1a')}, std::string(256, '\x1a'), TextKind::kBinaryByContent},
      {"ASectorOfFillerIsAnEmptyText", "EMPTY.TXT", TextMode::kText, {std::string(128, '\x1a')}, "",
       TextKind::kText},
      // NULs that end the text are filler.
      {"NulFiller", "PRINTSET.DOC", TextMode::kText,
       {"text\r\nmore\r\n" + std::string(128 - 12, '\0')}, "text\nmore\n", TextKind::kText},
      {"NulFillerInPieces", "PRINTSET.DOC", TextMode::kText,
       {"text\r", std::string(3, '\0'), std::string(2, '\0')}, "text\n", TextKind::kText},
      {"NulsBeforeTheEof", "A.DOC", TextMode::kText, {sectored(std::string("text\r\n\0\0\0", 9))},
       "text\n", TextKind::kText},
      {"LooksLikeTextButForOneNul", "A.DAT", TextMode::kText,
       {text_lines(300) + std::string(1, '\0') + "x" + std::string(83, '\0')},
       text_lines(300) + std::string(1, '\0') + "x" + std::string(83, '\0'),
       TextKind::kBinaryByContent},
      {"NothingButNulsIsBinary", "A.DAT", TextMode::kText, {std::string(128, '\0')},
       std::string(128, '\0'), TextKind::kBinaryByContent},
      {"AllKeepsANulThatTextFollows", "A.COM", TextMode::kAll,
       {std::string("a\0\0b\0", 5)}, std::string("a\0\0b", 4), TextKind::kBinaryByType},
      // Line ends.
      {"CrOnly", "MAC.TXT", TextMode::kText, {sectored("one\rtwo\r\rthree\r")},
       "one\ntwo\n\nthree\n", TextKind::kText},
      {"CrOnlyInPieces", "MAC.TXT", TextMode::kText, {"one\r", "\r", "two\r"}, "one\n\ntwo\n",
       TextKind::kText},
      {"CrMostlyAndOneLf", "MAC.TXT", TextMode::kText, {"a\rb\rc\nd\r"}, "a\nb\nc\nd\n",
       TextKind::kText},
      {"CrCrLf", "A.TXT", TextMode::kText, {sectored("one\r\r\ntwo\r\r\n")}, "one\ntwo\n",
       TextKind::kText},
      {"CrCrLfSplitAcrossPieces", "A.TXT", TextMode::kText, {"one\r", "\r", "\ntwo\r\r", "\n"},
       "one\ntwo\n", TextKind::kText},
      {"OverprintCr", "A.PRN", TextMode::kText,
       {sectored("Total\r_____\r\r\nnext\r\n\r=====\r\n")}, "Total\r_____\nnext\n\r=====\n",
       TextKind::kText},
      {"AllMakesCrOnlyLinesLf", "A.COM", TextMode::kAll, {"one\rtwo\r"}, "one\ntwo\n",
       TextKind::kBinaryByType},
      // WordStar with few marks.
      {"LightWordStar", "MAKSRL.MAC", TextMode::kText,
       {sectored("Thi\xf3 progra\xed reads a file.\r\n" + lines(60) + "An\xe4 the en\xe4.\r\n")},
       "This program reads a file.\n" + lf(lines(60)) + "And the end.\n", TextKind::kWordStar},
      {"LightWordStarWithAMarkedControlCode", "A.DOC", TextMode::kText,
       {"\x02" "Bold\x82 and plain\r\n" + lines(20)}, "Bold and plain\n" + lf(lines(20)),
       TextKind::kWordStar},
      {"BoxDrawingIsNoWordStar", "A.TXT", TextMode::kText,
       {"\xda\xc4\xc4\xc4\xbf\r\n" + lines(20)}, "\xda\xc4\xc4\xc4\xbf\n" + lf(lines(20)),
       TextKind::kText},
      {"AMarkedControlCodeStartingALineIsNoWordStar", "A.TXT", TextMode::kText,
       {"Some notes\r\n\x90 with a byte 0x90\r\n"}, "Some notes\n\x90 with a byte 0x90\n",
       TextKind::kText},
      {"AccentsInWordsAreNoWordStar", "A.TXT", TextMode::kText, {"d\x82j\x85 vu\r\n" + lines(2)},
       "d\x82j\x85 vu\n" + lf(lines(2)), TextKind::kText},
      // Control codes in a text stay.
      {"ControlCodesInATextStay", "Z3HELP.HLP", TextMode::kText,
       {sectored("\x01Help\x02 on\r\n\x1b" "E resets the printer\r\n" + lines(10))},
       "\x01Help\x02 on\n\x1b" "E resets the printer\n" + lf(lines(10)), TextKind::kText},
  };
}

class TextFilter : public ::testing::TestWithParam<Case> {};

TEST_P(TextFilter, WritesTheMemberAsTextModeWould) {
  const Case& c = GetParam();
  Collect out;
  TextSink sink(out, c.mode, c.name);
  for (const std::string& piece : c.pieces)
    ASSERT_EQ(sink.write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), 0);
  // Must come before the checks: a short member without a deciding byte is still held in the sink
  // until now, and held CRs become a line end here.
  ASSERT_EQ(sink.finish(), 0);
  EXPECT_EQ(out.bytes, c.out);
  EXPECT_EQ(sink.kind(), c.kind);
  // kAll converts whatever the kind, since these cases name no binary types of their own. With
  // kOff the kind reads kText though nothing was converted, which is why the mode is tested as
  // well as the kind.
  EXPECT_EQ(sink.converted(), c.mode == TextMode::kAll ||
                                  (c.mode == TextMode::kText && (c.kind == TextKind::kText ||
                                                                 c.kind == TextKind::kWordStar)));
}

// Names each test by its label rather than its index, so a case can be picked by name and keeps
// that name when others are put in before it.
INSTANTIATE_TEST_SUITE_P(Cases, TextFilter, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

// Calls text_kind() directly, with the built-in rule and the bytes declared to be the whole
// member, so no sink or conversion is involved.
TextKind kind_of(const std::string& name, const std::string& bytes) {
  return text_kind(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
}

// A WordStar document may hold a NUL in every 16 KiB; a plain text none
// (but for the NULs that end it: filler).
TEST(TextKindOf, WordStarToleratesARareNul) {
  // The 12-byte line is repeated 1366 times, 16392 bytes in all. That is just over 16384, so body
  // / 16384 allows one NUL; its 0x8D LF marks it as WordStar at once.
  std::string doc;
  while (doc.size() < 16384) doc += "som\xe5 wor\xe4s\x8d\n";
  // Text has to follow the NUL: at the end it would be trimmed as filler and never counted. The
  // second check adds another NUL at 16404 bytes, where one is still the limit.
  std::string one = doc + std::string(1, '\0') + "end\r\n";
  EXPECT_EQ(kind_of("A.WS", one), TextKind::kWordStar);
  EXPECT_EQ(kind_of("A.WS", one + std::string(1, '\0') + "end\r\n"), TextKind::kBinaryByContent);
  EXPECT_EQ(kind_of("A.TXT", text_lines(16384) + std::string(1, '\0') + "end\r\n"),
            TextKind::kBinaryByContent);
}
// One byte in ten that is no text is the most a text holds, counted over
// the whole member, wherever those bytes lie.
TEST(TextKindOf, NonTextBytesAreCountedOverALongMember) {
  // One byte from each group that counts as no text: a control code, 0x7F, and a byte with bit 7
  // set.
  for (char odd : {'\x01', '\x7f', '\xb3'}) {
    // Longer than the 255 rows of 16 (4080 bytes) that count_other() sums in one go, so the 500
    // rows here take two rounds and the byte-wide sums must be carried into the total between
    // them.
    std::string text(8000, 'a');
    // Offsets 3, 13, up to 7993 make 800 odd bytes, and 800 * 10 > 8000 is false: exactly at the
    // limit. Changing the last byte below makes 801, and 8010 is over it.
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
  // The first 64 pieces of 16384 bytes come to exactly 1 MiB and are held. The 65th goes over, so
  // the sink decides and hands on all it holds; the 66th, of 3616 bytes, goes straight through.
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
  // Under 1 MiB and without 0x1A, so write() just holds it and returns 0; the refusal can show no
  // earlier than finish(). Converted it is 38261 bytes, more than two of the converter's
  // 16384-byte buffers.
  std::string text = text_lines(40000);
  ASSERT_EQ(sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  EXPECT_EQ(sink.finish(), ENOSPC);
  // The converter would need three calls for the whole text. One call shows that it stops at the
  // first refusal, and the write after it gets the remembered error without reaching `out`.
  EXPECT_EQ(out.calls, 1u);
  EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>(text.data()), 1), ENOSPC);
}

// What one run says of types: judged by content though binary by type,
// or never converted, not even with kAll; types compared as the rule
// compares them.
TEST(TextRuleOfARun, TypesNamedForOneRun) {
  TextRule rule;
  // The rule compares its entries with name_type() as they stand, so they must go through
  // type_key() first; "com" or ".Prn" put in raw would match no name.
  rule.text_types = {type_key("com"), type_key(".Prn")};
  rule.binary_types = {type_key("TXT")};
  EXPECT_EQ(rule.text_types, (std::vector<std::string>{"COM", "PRN"}));
  const std::string text = "A text\r\n";
  // A new sink for each run, since a sink judges one member. The pair is built after finish(),
  // when the kind is settled and the bytes have gone on.
  auto run = [&](const std::string& name, TextMode mode, const TextRule& r) {
    Collect out;
    TextSink sink(out, TextSettings{mode, r}, name);
    EXPECT_EQ(sink.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    EXPECT_EQ(sink.finish(), 0);
    return std::make_pair(sink.kind(), out.bytes);
  };
  using Result = std::pair<TextKind, std::string>;
  EXPECT_EQ(run("A.COM", TextMode::kText, TextRule()), Result(TextKind::kBinaryByType, text));
  EXPECT_EQ(run("A.COM", TextMode::kText, rule), Result(TextKind::kText, "A text\n"));
  EXPECT_EQ(run("A.CO\xcd", TextMode::kText, rule), Result(TextKind::kText, "A text\n"));
  EXPECT_EQ(run("a.txt", TextMode::kText, rule), Result(TextKind::kBinaryByType, text));
  // A type the run names binary stays untouched even with kAll, while REL on the next line, binary
  // by the built-in list alone, is converted. Both report kBinaryByType: the kind tells what was
  // judged, not what was done.
  EXPECT_EQ(run("a.txt", TextMode::kAll, rule), Result(TextKind::kBinaryByType, text));
  EXPECT_EQ(run("A.REL", TextMode::kAll, rule), Result(TextKind::kBinaryByType, "A text\n"));
  // A name without a dot has the empty type, so "TXT" here is a bare name that the entry TXT does
  // not match, and its content decides.
  EXPECT_EQ(run("TXT", TextMode::kText, rule), Result(TextKind::kText, "A text\n"));
  TextJudge judge("A.COM", rule);
  judge.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(judge.finish(), TextKind::kText);
}

// A CP/M-86 program's header, and what is none.
TEST(ProgramHeader, TellsAProgramFromText) {
  std::string program = cpm86_program();
  auto header = [](const std::string& bytes) {
    return program_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  EXPECT_TRUE(header(program));
  EXPECT_TRUE(header(program.substr(0, 128)));
  EXPECT_FALSE(header(program.substr(0, 127)));
  std::string eight = program;
  // All eight descriptors in use, with forms 1 to 8 at offsets 0, 9, up to 63. The scan must stop
  // at the eighth and want zeros from 72 on.
  for (int i = 0; i < 8; ++i) eight[size_t(i) * 9] = char(1 + i);
  EXPECT_TRUE(header(eight));
  std::string form = program;
  form[9] = 10;
  EXPECT_FALSE(header(form));
  std::string stray = program;
  // Offset 95 is the last one that must be zero; the check ends before 96.
  stray[95] = 1;
  EXPECT_FALSE(header(stray));
  std::string first = program;
  first[0] = 0;
  EXPECT_FALSE(header(first));
  // A tab has the value 9, a valid form, so the first byte alone does not rule this text out. The
  // "f" of "of" at offset 9, where the next descriptor would start, does.
  EXPECT_FALSE(header("\t" + lines(10)));
}

// Which CRs end lines: CR alone where it ends more lines than LF does,
// wherever in a long text those CRs lie.
TEST(CrEndsLines, CountsEveryLoneCr) {
  auto lines_by = [](const std::string& end, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += "line " + std::to_string(i) + end;
    return s;
  };
  struct Row {
    std::string text;
    bool wordstar;
    bool cr_lines;
  };
  // CR alone must end strictly more lines than LF: 1001 against 1000 is true, 1000 against 1000 is
  // false. The CR LF lines before them take 9890 bytes, so the first lone CR lies in the third
  // 4096-byte block of the quick scan. The last two rows share one text: as WordStar the 0x02 is
  // dropped and each CR meets its LF, leaving 1 lone CR against 10 LFs; as plain text it parts
  // them, giving 11 against 10.
  const Row rows[] = {
      {lines_by("\r\n", 1000), false, false},
      {lines_by("\r", 1000), false, true},
      {lines_by("\r\n", 1000) + lines_by("\r", 1001), false, true},
      {lines_by("\r\n", 1000) + lines_by("\r", 1000), false, false},
      {lines_by("\r\r\n", 500) + "x\r", false, false},
      {"a\r", false, true},
      {"", false, false},
      {lines_by("\x8d\n", 10) + lines_by("\x8d", 11), true, true},
      {lines_by("\r\x02\n", 10) + "x\r", true, false},
      {lines_by("\r\x02\n", 10) + "x\r", false, true},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    EXPECT_EQ(cr_ends_lines(reinterpret_cast<const uint8_t*>(rows[i].text.data()),
                            rows[i].text.size(), rows[i].wordstar),
              rows[i].cr_lines)
        << "row " << i;
}

}  // namespace
}  // namespace members
