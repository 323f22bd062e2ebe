// The method table: a row for every method the decoders know, each
// row's signature the one the decoders detect, its names as lbr shows
// them, and the library endings its letter gives.
#include "members/methods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace members {
namespace {

TEST(Methods, ARowForEveryMethodInItsOrder) {
  size_t count = 0;
  const MethodRow* rows = method_rows(count);
  ASSERT_EQ(count, size_t(decode::Method::kCrLzh2));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(size_t(rows[i].method), i + 1);
    EXPECT_EQ(&method_row(rows[i].method), &rows[i]);
  }
  EXPECT_STREQ(method_name(decode::Method::kNone), "");
  EXPECT_STREQ(method_adjective(decode::Method::kNone), "stored");
}

// Names as the compression notes give the methods; the signature, a
// name field and (for Crunch and CrLZH) the revision byte of the
// generation are what the decoders tell the method by.
TEST(Methods, NamesAndSignaturesAreTheDecodersOwn) {
  struct Known {
    decode::Method method;
    const char* name;
    const char* adjective;
    char letter;
    uint8_t revision;  // the significant revision of its generation
  };
  const Known known[] = {
      {decode::Method::kSqueeze, "squeeze", "squeezed", 'Q', 0},
      {decode::Method::kCrunch1, "crunch v1", "crunched", 'Z', 0x10},
      {decode::Method::kCrunch2, "crunch v2", "crunched", 'Z', 0x20},
      {decode::Method::kCrLzh1, "crlzh v1", "CrLZH", 'Y', 0x10},
      {decode::Method::kCrLzh2, "crlzh v2", "CrLZH", 'Y', 0x20},
  };
  for (const Known& k : known) {
    const MethodRow& row = method_row(k.method);
    SCOPED_TRACE(k.name);
    EXPECT_STREQ(row.name, k.name);
    EXPECT_STREQ(row.adjective, k.adjective);
    EXPECT_EQ(row.letter, k.letter);
    // Signature, checksum word (Squeeze) or none, "A.TXT", 00, the levels.
    std::string head(reinterpret_cast<const char*>(row.signature), 2);
    if (k.method == decode::Method::kSqueeze) head += std::string(2, '\0');
    head += std::string("A.TXT") + '\0' + char(0x10) + char(k.revision) + '\0' + '\0';
    head += std::string(16, '\0');
    EXPECT_EQ(decode::detect(reinterpret_cast<const uint8_t*>(head.data()), head.size()),
              k.method);
  }
}

TEST(Methods, TheLibraryEndingsAreLbrAndTheLettersOnes) {
  for (const char* ending : {".LBR", ".lbr", ".LQR", ".lqr", ".LZR", ".LYR", ".lYr"})
    EXPECT_TRUE(library_ending(ending)) << ending;
  for (const char* ending : {".LXR", ".LBRX", "LBR", ".TQT", "", ".L R", "xLBR"})
    EXPECT_FALSE(library_ending(ending)) << ending;
}

}  // namespace
}  // namespace members
