// The names and choices around a compressed member: the member name the
// programs of the day gave it, whether compressing paid, and whether a
// file is a compressed stream already.
#include <gtest/gtest.h>

#include <string>

#include "encode/encode.h"
#include "encode/encode_testing.h"

namespace encode {
namespace {

using decode::Method;

// One name, and what it becomes under each of the three methods.
struct NameRow {
  const char* name;
  const char* squeezed;
  const char* crunched;
  const char* crlzh;
};
void PrintTo(const NameRow& r, std::ostream* os) { *os << r.name; }

class MemberNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(MemberNames, TakeTheMethodsLetter) {
  const NameRow& r = GetParam();
  EXPECT_EQ(compressed_member_name(r.name, Method::kSqueeze), r.squeezed);
  EXPECT_EQ(compressed_member_name(r.name, Method::kCrunch2), r.crunched);
  EXPECT_EQ(compressed_member_name(r.name, Method::kCrLzh2), r.crlzh);
}

// A type of three letters has its middle one replaced, one of two its last, and one of a single
// letter gets the method's letter added. With no type, or a bare dot, the letter comes three
// times. A name that already has a method's letter simply changes it: "FOO.DQC" becomes "FOO.DZC".
// The letter follows the type's case, and is a capital after a digit.
const NameRow kNames[] = {
    {"FOO.DOC", "FOO.DQC", "FOO.DZC", "FOO.DYC"},
    {"READ.ME", "READ.MQ", "READ.MZ", "READ.MY"},
    {"GREP.C", "GREP.CQ", "GREP.CZ", "GREP.CY"},
    {"DECOMP.C", "DECOMP.CQ", "DECOMP.CZ", "DECOMP.CY"},
    {"ASSERT.H", "ASSERT.HQ", "ASSERT.HZ", "ASSERT.HY"},
    {"README", "README.QQQ", "README.ZZZ", "README.YYY"},
    {"NEWS.", "NEWS.QQQ", "NEWS.ZZZ", "NEWS.YYY"},
    {"ZDE16.COM", "ZDE16.CQM", "ZDE16.CZM", "ZDE16.CYM"},
    {"FOO.DQC", "FOO.DQC", "FOO.DZC", "FOO.DYC"},
    {"foo.doc", "foo.dqc", "foo.dzc", "foo.dyc"},
    {"grep.c", "grep.cq", "grep.cz", "grep.cy"},
    {"readme", "readme.qqq", "readme.zzz", "readme.yyy"},
    {"-1.2", "-1.2Q", "-1.2Z", "-1.2Y"},
};

INSTANTIATE_TEST_SUITE_P(Names, MemberNames, ::testing::ValuesIn(kNames),
                         testing_support::PrintedCaseName());

// This can share the fixture's name because the parameterised suite is registered under its
// prefix, as Names/MemberNames.
TEST(MemberNames, TheFirstGenerationsTakeTheirFamilysLetter) {
  EXPECT_EQ(compressed_member_name("FOO.DOC", Method::kCrunch1), "FOO.DZC");
  EXPECT_EQ(compressed_member_name("FOO.DOC", Method::kCrLzh1), "FOO.DYC");
  EXPECT_EQ(compressed_member_name("FOO.DOC", Method::kNone), "FOO.DOC");
}

TEST(Sectors, CompressingPaysOnlyForAWholeSectorLess) {
  struct Row {
    uint64_t compressed, plain;
    bool fewer;
  };
  // Sizes are compared in sectors of 128 bytes, rounded up: 129 against 256 is two against two and
  // saves nothing, while 128 against 129 is one against two. The last row is 65535 sectors against
  // 65536, a count that would wrap to 0 in 16 bits.
  const Row rows[] = {
      {0, 0, false},     {1, 0, false},     {0, 1, true},      {1, 1, false},
      {127, 128, false}, {128, 129, true},  {129, 256, false}, {128, 256, true},
      {256, 257, true},  {5000, 300, false}, {8388480, 8388480 + 1, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(takes_fewer_sectors(r.compressed, r.plain), r.fewer)
        << r.compressed << " against " << r.plain;
}

// Passes the length along, so that 00 bytes inside the string count as data.
bool compressed(const std::string& b) {
  return is_compressed_stream(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(AlreadyCompressed, EveryMethodsHeaderIsRecognised) {
  for (Method m : encode_testing::kMethods) {
    encode_testing::Encoded e = encode_testing::encode_bytes(m, "some text");
    EXPECT_TRUE(compressed(e.stream)) << encode_testing::method_label(m);
    // The header alone is enough; part of it is not.
    decode::Header h;
    std::string detail;
    decode::read_header(reinterpret_cast<const uint8_t*>(e.stream.data()), e.stream.size(), h,
                        detail);
    // data_offset is where the header ends, so this cut keeps exactly the header, and the next one
    // lacks its last byte.
    EXPECT_TRUE(compressed(e.stream.substr(0, h.data_offset)));
    EXPECT_FALSE(compressed(e.stream.substr(0, h.data_offset - 1)));
  }
  // The first generations, and a later one than the decoders read.
  EXPECT_TRUE(compressed(std::string("\x76\xFE" "F\0\x10\x10\x00\x00", 8)));
  // The literal is split before the F because F is a hex digit and would be drawn into the escape.
  EXPECT_TRUE(compressed(std::string("\x76\xFD" "F\0\x11\x10\x00\x05", 8)));
  EXPECT_TRUE(compressed(std::string("\x76\xFE" "F\0\x21\x21\x00\x00", 8)));
}

TEST(AlreadyCompressed, OtherBytesAreNot) {
  EXPECT_FALSE(compressed(""));
  // The first signature byte alone: there is no second one to tell the method by.
  EXPECT_FALSE(compressed("\x76"));
  EXPECT_FALSE(compressed("plain text\r\n"));
  // A complete header except for its second byte, which is none of FF, FE and FD.
  EXPECT_FALSE(compressed(std::string("\x76\xFC" "F\0\x20\x20\x00\x00", 8)));
  // The signature, but no name field ended within its 1024 bytes.
  EXPECT_FALSE(compressed(std::string("\x76\xFF\x00\x00", 4) + std::string(2000, 'N')));
}

TEST(Writers, AreNamedAsCommandsNameThem) {
  // Fatal, since the next line reads through the pointer.
  ASSERT_NE(writer_named("squeeze"), nullptr);
  EXPECT_EQ(writer_named("squeeze")->method, Method::kSqueeze);
  EXPECT_EQ(writer_named("crunch")->method, Method::kCrunch2);
  EXPECT_EQ(writer_named("crlzh")->method, Method::kCrLzh2);
  EXPECT_EQ(writer_named("lzh"), nullptr);
  EXPECT_EQ(writer_named(""), nullptr);
  // A null here means that the method has no writer; method_label relies on it to fall back to the
  // general name.
  EXPECT_EQ(writer_of(Method::kCrunch1), nullptr);
}

}  // namespace
}  // namespace encode
