/*
 * Checks read_header and detect against headers built byte by byte in memory; no member's data is
 * decoded. Most tests start from a Crunch header made by one helper and patch single bytes in it,
 * the second to turn it into CrLZH, the last four to change the levels. Another helper runs
 * read_header and keeps its outcome, header and detail together for the assertions. Tables of
 * labelled cases drive the name field's split, the choice of generation and the failures, while
 * single tests cover Squeeze, headers cut short, the longest field and how far detect reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "decode/decode.h"
#include "support/decode_testing.h"

namespace decode {
namespace {

using Bytes = std::string;
using decode_testing::moment_text;

// The pointer is good only while the string lives. A literal passed here becomes a temporary that
// lasts to the end of the full expression, long enough for the call to detect around it.
const uint8_t* bytes_of(const Bytes& b) {
  return reinterpret_cast<const uint8_t*>(b.data());
}

// A Crunch header: signature, name field, its 00, and the level bytes.
Bytes crunch_header(const Bytes& field, uint8_t reference = 0x20,
                    uint8_t significant = 0x20) {
  // The lengths are explicit because a literal converted without one stops at its first 00.
  // Nothing follows the level bytes, so tests reach them from the back: size() - 4 is the
  // reference revision, - 3 the significant one, - 2 the check type and - 1 the spare byte.
  return Bytes("\x76\xFE", 2) + field + Bytes(1, '\0') +
         Bytes{char(reference), char(significant), 0x00, 0x01};
}

struct Parsed {
  Outcome outcome;
  Header header;
  std::string detail;
};

// Starts from a fresh Parsed each time, because read_header resets the header but leaves the
// detail alone on success. An empty detail therefore means that this very call reported nothing.
Parsed parse(const Bytes& b) {
  Parsed p;
  p.outcome = read_header(bytes_of(b), b.size(), p.header, p.detail);
  return p;
}

// ---- the split of a Crunch or CrLZH name field ----

struct SplitCase {
  const char* label;
  Bytes field;
  Bytes name;
  bool has_comment;
  Bytes comment;
  // A case that names no stamps expects all three to be absent.
  std::string created = "none", accessed = "none", modified = "none";
};

// googletest finds this by argument-dependent lookup and prints the label for a failing case
// instead of dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class NameFieldSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NameFieldSplit, GivesNameCommentAndStamps) {
  const SplitCase& c = GetParam();
  Bytes b = crunch_header(c.field);
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood) << p.detail;
  EXPECT_EQ(p.header.name, c.name);
  EXPECT_EQ(p.header.has_comment, c.has_comment);
  EXPECT_EQ(p.header.comment, c.comment);
  EXPECT_EQ(moment_text(p.header.created), c.created);
  EXPECT_EQ(moment_text(p.header.accessed), c.accessed);
  EXPECT_EQ(moment_text(p.header.modified), c.modified);
  // The helper adds no body, so the data offset must equal the whole size, whatever comment or
  // stamp the field holds.
  EXPECT_EQ(p.header.data_offset, b.size());
}

// ZDKCOM13.CZM's field: the name, 01, three stamps, a comment.
const Bytes kZdkcom13 = Bytes("ZDKCOM13.COM\x01", 13) +
                        "\x89\x04\x22\x11\x36\x89\x04\x22\x11\x55"
                        "\x89\x04\x22\x11\x36[COMMAND FILE]";

// Literals are split after some hex escapes because an escape swallows every hex digit that
// follows, as the C after \xAE would be. In "AB\xAE" "COMX" the dot is at index 2, since 0xAE
// without bit 7 is 0x2E, so the name ends with index 5 and the X is dropped. In
// FormOneCutByComment only 8 of the 15 stamp bytes precede the '[', so no stamp is read and the
// rest becomes comment text. Year byte 0x77 gives 2077, 0x78 gives 1978, and 0xFF counts as 00 and
// gives 2000.
const SplitCase kSplitCases[] = {
    {"TrailingBlankAfterExtension", "READ.ME ", "READ.ME ", false, ""},
    {"BlanksThenComment", "BEEWIN.H  [BEEWINDOWS HEADER]", "BEEWIN.H  ", true,
     "BEEWINDOWS HEADER"},
    {"ShortExtensionWithoutExtraBytes", "APPENDIX.A", "APPENDIX.A", false, ""},
    {"TwoLetterExtension", "FATCAT.WS", "FATCAT.WS", false, ""},
    {"NoDot", "README", "README", false, ""},
    {"BracketInsideComment", "UU.DOC[unix uu[de/en]code for cpm]", "UU.DOC",
     true, "unix uu[de/en"},
    {"FirstOfTwoComments", "KPT3RAS.DOC[12/07/89] [KPT3RAS.LBR]",
     "KPT3RAS.DOC", true, "12/07/89"},
    {"CommentWithoutCloseRunsToEnd",
     "SIDEWAYS.COM[Prints a text file sideways for CP/M-80", "SIDEWAYS.COM",
     true, "Prints a text file sideways for CP/M-80"},
    {"EmptyComment", "A.B  []", "A.B  ", true, ""},
    {"DotWithBit7Counts", Bytes("STRINGS\xAE" "C[x]"), Bytes("STRINGS\xAE" "C", 9),
     true, "x"},
    {"DotWithBit7EndsAfterThree", Bytes("AB\xAE" "COMX", 7),
     Bytes("AB\xAE" "COM", 6), false, ""},
    {"Bit7ExtensionByteKept", Bytes("ACOPY30.CO\xCD[FEBRUARY 18, 1990]"),
     Bytes("ACOPY30.CO\xCD", 11), true, "FEBRUARY 18, 1990"},
    {"BracketBeforeDotPlusThree", "AB.C[note]", "AB.C", true, "note"},
    {"ControlByteEndsName", Bytes("LOCK.D\x08\x08", 8), "LOCK.D", false, ""},
    {"Zdkcom13FormOneStampAndComment", kZdkcom13, "ZDKCOM13.COM", true,
     "COMMAND FILE", "1989-04-22 11:36", "1989-04-22 11:55",
     "1989-04-22 11:36"},
    {"FormD", "OCP.LBRD\x87\x01\x05\x16\x15\x87\x01\x21\x09\x06\x87\x01\x05\x16\x16",
     "OCP.LBR", false, "", "1987-01-05 16:15", "1987-01-21 09:06",
     "1987-01-05 16:16"},
    {"FormDWithComment",
     "OCP.LBRD\x87\x01\x05\x16\x15\x87\x01\x21\x09\x06\x87\x01\x05\x16\x16[c]",
     "OCP.LBR", true, "c", "1987-01-05 16:15", "1987-01-21 09:06",
     "1987-01-05 16:16"},
    {"FormDTooShort", "OCP.LBRD\x87\x01\x05\x16\x15\x87\x01\x21\x09\x06\x87\x01\x05\x16",
     "OCP.LBR", false, ""},
    {"FormOneTooShort", Bytes("A.COM\x01\x89\x04\x22\x11\x36\x89\x04\x22\x11\x55"
                              "\x89\x04\x22\x11", 20),
     "A.COM", false, ""},
    {"FormOneCutByComment",
     Bytes("A.COM\x01\x89\x04\x22\x11\x36\x89\x04\x22[\x11\x55\x89\x04\x22\x11\x36]",
           23),
     "A.COM", true, Bytes("\x11\x55\x89\x04\x22\x11\x36", 7)},
    {"FfStandsForZero",
     "ACPOZ8D1.Z80\x01\x88\x11\x06\xFF\xFF\x88\x11\x06\xFF\xFF\x88\x11\x06\xFF\xFF",
     "ACPOZ8D1.Z80", false, "", "1988-11-06 00:00", "1988-11-06 00:00",
     "1988-11-06 00:00"},
    {"BadBcdAndMonthZeroAreNoDate",
     "A.COM\x01\x89\x04\x2A\x11\x36\x89\xFF\x22\x11\x55\x89\x04\x22\x11\x36",
     "A.COM", false, "", "none", "none", "1989-04-22 11:36"},
    {"YearBefore78IsTwentyFirstCentury",
     "A.COM\x01\x77\x12\x31\x23\x59\x78\x01\x01\xFF\xFF\xFF\x01\x01\xFF\xFF",
     "A.COM", false, "", "2077-12-31 23:59", "1978-01-01 00:00",
     "2000-01-01 00:00"},
    {"HourNotCheckedBeyondBcd",
     "KOST.AYT\x01\x89\x04\x22\x11\x36\x89\x04\x22\x82\x46\x89\x04\x22\x11\x36",
     "KOST.AYT", false, "", "1989-04-22 11:36", "1989-04-22 82:46",
     "1989-04-22 11:36"},
};

// The labels become test names, so each must be unique within the table and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Crunch, NameFieldSplit,
                         ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return info.param.label; });

TEST(ReadHeader, CrLzhSplitsTheFieldLikeCrunch) {
  Bytes b = crunch_header(kZdkcom13, 0x20, 0x20);
  // Only the mark changes: CrLZH has the same field and level layout as Crunch, so the expected
  // parts are those of the Crunch case.
  b[1] = char(0xFD);
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood);
  EXPECT_EQ(p.header.method, Method::kCrLzh2);
  EXPECT_EQ(p.header.name, "ZDKCOM13.COM");
  EXPECT_EQ(p.header.comment, "COMMAND FILE");
  EXPECT_EQ(moment_text(p.header.accessed), "1989-04-22 11:55");
}

// ---- levels and generations ----

TEST(ReadHeader, CrunchLevelBytes) {
  Bytes b = crunch_header("VOL-2.DOC", 0x12, 0x10);
  b[b.size() - 2] = 0x00;
  // Replaces the helper's 0x01, so the spare byte read back must come from this position.
  b[b.size() - 1] = 0x1A;
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood);
  EXPECT_EQ(p.header.method, Method::kCrunch1);
  EXPECT_EQ(p.header.reference_revision, 0x12);
  EXPECT_EQ(p.header.significant_revision, 0x10);
  EXPECT_EQ(p.header.check_type, 0x00);
  EXPECT_EQ(p.header.spare, 0x1A);
  // Signature 2, name 9, the ending 00 and 4 level bytes: the data starts at 16.
  EXPECT_EQ(p.header.data_offset, 2u + 9 + 1 + 4);
}

struct GenerationCase {
  const char* label;
  // The mark is the second signature byte, 0xFE for Crunch or 0xFD for CrLZH.
  uint8_t mark, reference, significant;
  Method method;
};
void PrintTo(const GenerationCase& c, std::ostream* os) { *os << c.label; }

class Generation : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(Generation, ChosenBySignificantRevisionOnly) {
  const GenerationCase& c = GetParam();
  Bytes b = crunch_header("X.COM", c.reference, c.significant);
  b[1] = char(c.mark);
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood) << p.detail;
  EXPECT_EQ(p.header.method, c.method);
  // detect works out the generation from the same byte and has to agree with the full header read.
  EXPECT_EQ(detect(bytes_of(b), b.size()), c.method);
}

// 0x1F and 0x20 sit on either side of the switch to the second generation. CrunchRef20Sig10 has a
// reference revision of 0x20 and must still come out as the first, which shows that byte has no
// say.
INSTANTIATE_TEST_SUITE_P(
    Levels, Generation,
    ::testing::Values(
        GenerationCase{"CrunchSig00", 0xFE, 0x10, 0x00, Method::kCrunch1},
        GenerationCase{"CrunchSig10", 0xFE, 0x12, 0x10, Method::kCrunch1},
        GenerationCase{"CrunchSig1F", 0xFE, 0x10, 0x1F, Method::kCrunch1},
        GenerationCase{"CrunchSig20", 0xFE, 0x28, 0x20, Method::kCrunch2},
        GenerationCase{"CrunchRef20Sig10", 0xFE, 0x20, 0x10, Method::kCrunch1},
        GenerationCase{"CrLzhSig10", 0xFD, 0x11, 0x10, Method::kCrLzh1},
        GenerationCase{"CrLzhSig20", 0xFD, 0x20, 0x20, Method::kCrLzh2}),
    [](const auto& info) { return info.param.label; });

TEST(ReadHeader, RevisionAboveTwentyIsUnsupported) {
  // 0x21 is the lowest revision refused.
  Bytes b = crunch_header("NEW.COM", 0x30, 0x21);
  Parsed p = parse(b);
  EXPECT_EQ(p.outcome, Outcome::kUnsupported);
  EXPECT_EQ(p.detail, "needs a newer decoder (significant revision 0x21)");
  // The levels and the name are filled in before the revision is refused, so a caller can still
  // show them for a member it cannot decode.
  EXPECT_EQ(p.header.reference_revision, 0x30);
  EXPECT_EQ(p.header.significant_revision, 0x21);
  EXPECT_EQ(p.header.name, "NEW.COM");
  b[1] = char(0xFD);
  // The third byte from the end is the significant revision; 0xFF is the highest value it can
  // take.
  b[b.size() - 3] = char(0xFF);
  p = parse(b);
  EXPECT_EQ(p.outcome, Outcome::kUnsupported);
  EXPECT_EQ(p.detail, "needs a newer decoder (significant revision 0xFF)");
}

// ---- Squeeze ----

TEST(ReadHeader, SqueezeKeepsTheWholeFieldAsName) {
  // Holds both a bracketed text and a 01 with date bytes, which Crunch's split would take out of
  // the name. Squeeze must leave them in and report neither comment nor date.
  Bytes field = "tscrn.doc[x]\x01\x89\x04\x22\x11\x36";
  Bytes b = Bytes("\x76\xFF\x34\x12", 4) + field + Bytes(1, '\0') + "\x50\x00";
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood);
  EXPECT_EQ(p.header.method, Method::kSqueeze);
  EXPECT_EQ(p.header.name, field);
  EXPECT_FALSE(p.header.has_comment);
  EXPECT_FALSE(p.header.created.present());
  // The word is stored low byte first: 34 12 reads as 0x1234.
  EXPECT_EQ(p.header.header_checksum, 0x1234);
  EXPECT_EQ(p.header.data_offset, 4 + field.size() + 1);  // the node count
  EXPECT_EQ(detect(bytes_of(b), b.size()), Method::kSqueeze);
}

TEST(ReadHeader, SqueezeEmptyName) {
  // The shortest complete Squeeze header: the 00 stands right at offset 4, where the field starts,
  // so the name is empty and the data begins at 5.
  Bytes b("\x76\xFF\x00\x00\x00", 5);
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood);
  EXPECT_EQ(p.header.name, "");
  EXPECT_EQ(p.header.data_offset, 5u);
}

// ---- failures ----

struct FailureCase {
  const char* label;
  Bytes bytes;
  Outcome outcome;
  std::string detail;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class HeaderFailure : public ::testing::TestWithParam<FailureCase> {};

// The table also holds two headers that are accepted, the longest fields allowed, next to the ones
// a byte longer that fail.
TEST_P(HeaderFailure, Reported) {
  const FailureCase& c = GetParam();
  Parsed p = parse(c.bytes);
  EXPECT_EQ(p.outcome, c.outcome);
  EXPECT_EQ(p.detail, c.detail);
}

// Contains no 00, so the field ends only where a case appends one.
Bytes long_field(size_t n) { return Bytes(n, 'A'); }

// The 00 must be among the field's first 1024 bytes. For Crunch the field starts at 2, so the
// search covers offsets 2 to 1025: 1023 letters put the 00 at 1025 and it is found, 1024 put it at
// 1026 and the field counts as unterminated. CrunchThreeLevels has its 00 at offset 3 and needs a
// byte at offset 7, but is only 7 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderFailure,
    ::testing::Values(
        FailureCase{"Empty", "", Outcome::kNotCompressed, ""},
        FailureCase{"OneByte", "\x76", Outcome::kNotCompressed, ""},
        FailureCase{"OtherSecondByte", "\x76\xFC" "ABC", Outcome::kNotCompressed,
                    ""},
        FailureCase{"OtherFirstByte", "\x77\xFF" "ABC", Outcome::kNotCompressed,
                    ""},
        FailureCase{"SqueezeFourBytes", "\x76\xFF\x01\x02", Outcome::kDamaged,
                    "truncated header"},
        FailureCase{"SqueezeNameCut", "\x76\xFF\x01\x02" "AB", Outcome::kDamaged,
                    "truncated header"},
        FailureCase{"CrunchSignatureOnly", "\x76\xFE", Outcome::kDamaged,
                    "truncated header"},
        FailureCase{"CrunchNameCut", "\x76\xFE" "ABC", Outcome::kDamaged,
                    "truncated header"},
        FailureCase{"CrunchLevelsMissing", Bytes("\x76\xFE" "A\0\x20", 5),
                    Outcome::kDamaged, "truncated header"},
        FailureCase{"CrunchThreeLevels", Bytes("\x76\xFE" "A\0\x20\x20\x00", 7),
                    Outcome::kDamaged, "truncated header"},
        FailureCase{"CrLzhLevelsMissing", Bytes("\x76\xFD" "A\0", 4),
                    Outcome::kDamaged, "truncated header"},
        FailureCase{"CrunchFieldOf1024", Bytes("\x76\xFE") + long_field(1024) +
                                             Bytes("\0\x20\x20\0\0", 5),
                    Outcome::kDamaged, "name field not terminated"},
        FailureCase{"CrLzhFieldOf1024", Bytes("\x76\xFD") + long_field(1024) +
                                            Bytes("\0\x20\x20\0\x05", 5),
                    Outcome::kDamaged, "name field not terminated"},
        FailureCase{"SqueezeFieldOf1024",
                    Bytes("\x76\xFF\0\0", 4) + long_field(1024) + Bytes(1, '\0'),
                    Outcome::kDamaged, "name field not terminated"},
        FailureCase{"CrunchFieldOf1023",
                    Bytes("\x76\xFE") + long_field(1023) +
                        Bytes("\0\x20\x20\0\0", 5),
                    Outcome::kGood, ""},
        FailureCase{"SqueezeFieldOf1023",
                    Bytes("\x76\xFF\0\0", 4) + long_field(1023) + Bytes(1, '\0'),
                    Outcome::kGood, ""}),
    [](const auto& info) { return info.param.label; });

TEST(ReadHeader, CutShortHeaderNamesTheMethodDetectDoes) {
  // The significant revision is there, the last two level bytes are not:
  // a first-generation member cut short, as detect says, not the newest.
  for (const char* mark : {"\xFE", "\xFD"}) {
    // The 00 is at offset 3, so the significant revision 0x10 at offset 5 is the last byte
    // present, and the spare byte at 7 is missing.
    Bytes b = Bytes("\x76") + mark + Bytes("A\0\x11\x10", 4);
    Parsed p = parse(b);
    EXPECT_EQ(p.outcome, Outcome::kDamaged);
    EXPECT_EQ(p.detail, "truncated header");
    EXPECT_EQ(p.header.method, detect(bytes_of(b), b.size()));
    // Comparing with a char literal works whether char is signed or not; a plain 0xFE would never
    // match a signed one.
    EXPECT_EQ(p.header.method, *mark == '\xFE' ? Method::kCrunch1 : Method::kCrLzh1);
  }
}

TEST(ReadHeader, LongestFieldFitsTheHeaderBytes) {
  Bytes b = Bytes("\x76\xFE") + long_field(1023) + Bytes("\0\x20\x20\0\0", 5);
  // 2 + 1023 + 5 is 1030, against a maximum of 4 + 1024 + 4, or 1032. The leading bytes that
  // decode peeks at therefore hold even the longest Crunch or CrLZH header.
  ASSERT_EQ(b.size(), kHeaderBytesMax - 2);  // no Squeeze checksum word here
  Parsed p = parse(b);
  ASSERT_EQ(p.outcome, Outcome::kGood);
  EXPECT_EQ(p.header.data_offset, b.size());
}

// ---- detect ----

TEST(Detect, Signatures) {
  EXPECT_EQ(detect(bytes_of("\x76\xFF"), 2), Method::kSqueeze);
  // With the signature alone there is no revision to read, so Crunch and CrLZH answer with their
  // newest generation.
  EXPECT_EQ(detect(bytes_of("\x76\xFE"), 2), Method::kCrunch2);
  EXPECT_EQ(detect(bytes_of("\x76\xFD"), 2), Method::kCrLzh2);
  EXPECT_EQ(detect(bytes_of("\x76\xFC"), 2), Method::kNone);
  EXPECT_EQ(detect(bytes_of("\xFF\x76"), 2), Method::kNone);
  EXPECT_EQ(detect(bytes_of("\x76"), 1), Method::kNone);
  // A null pointer is allowed with length 0, because the length is tested before any byte is read.
  EXPECT_EQ(detect(nullptr, 0), Method::kNone);
}

TEST(Detect, NeverReadsPastLength) {
  // The revision byte lies beyond `length`: the family's newest generation.
  Bytes b = crunch_header("X.COM", 0x10, 0x10);
  EXPECT_EQ(detect(bytes_of(b), b.size()), Method::kCrunch1);
  // The 00 is at offset 7 and the significant revision at 9. A length of 9 stops just short of it
  // and gives the newest generation; a length of 10 takes it in, and its 0x10 gives the first.
  EXPECT_EQ(detect(bytes_of(b), 2 + 5 + 2), Method::kCrunch2);
  EXPECT_EQ(detect(bytes_of(b), 2 + 5 + 3), Method::kCrunch1);
}

}  // namespace
}  // namespace decode
