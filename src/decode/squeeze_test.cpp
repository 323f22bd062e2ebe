/*
 * Builds squeezed files word by word and bit by bit, decodes them in memory and checks the
 * outcome, the output and, on failure, the message and position. A node table goes in as 16-bit
 * words and a stream as a string of bits, so each case fixes the path the walk takes from root to
 * leaf. The bytes then pass through the run-length layer into a collecting sink, whose contents
 * are compared with the expected text. Later tests cover the optional date block behind the end
 * code, and then real files from a corpus with recorded names, sizes and checksums.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "members/facts.h"
#include "support/decode_testing.h"

namespace decode {
namespace {

using namespace decode_testing;

// Tree words: a leaf for byte b, the end code.
constexpr uint16_t leaf(uint8_t b) { return uint16_t(0xFFFF - b); }
// As a signed word this is -257, one below the leaf for byte 0xFF (0xFF00, or -256), so it cannot
// clash with a leaf.
constexpr uint16_t kEnd = 0xFEFF;

// A squeezed file: signature, checksum, name field, node count, node
// table (two words a node), then the bit stream.
Bytes squeezed(const std::vector<uint16_t>& tree, const Bytes& stream,
               uint16_t checksum, const Bytes& name = "T.TXT") {
  // With the default name the header takes 2 + 2 + 5 + 1 = 10 bytes; tests that expect a damage
  // offset count on that.
  Bytes b = Bytes("\x76\xFF", 2) + word(checksum) + name + Bytes(1, '\0');
  // The count is in nodes, so the vector needs an even number of words. An empty one writes a
  // count of 0 and no table.
  b += word(uint16_t(tree.size() / 2));
  for (uint16_t w : tree) b += word(w);
  return b + stream;
}

// The first character is the first bit the walk takes. Adjacent literals join without a separator,
// so callers can write one literal per code.
Bytes bits(const char* zeros_and_ones) {
  LsbWriter w;
  w.bits(zeros_and_ones);
  return w.bytes();
}

// 'A' on bit 0, then on node 1: 0x90 on 0, node 2 on 1; node 2: 0x03 on
// 0, the end code on 1.
const std::vector<uint16_t> kRunTree = {leaf('A'), 1,       leaf(0x90),
                                        2,         leaf(3), kEnd};

TEST(Squeeze, LeavesPassThroughTheRunLayer) {
  // A, 90 03 (two more A), then the end.
  Bytes stream = bits("0" "10" "110" "111");
  CollectSink sink;
  // The checksum is the sum of the expanded bytes, 3 * 65 = 195, and not of the leaves 'A', 0x90
  // and 3.
  Result r = decode_bytes(squeezed(kRunTree, stream, 3 * 'A'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "AAA");
  EXPECT_EQ(r.decoded_size, 3u);
  EXPECT_EQ(r.stored_checksum, 3 * 'A');
  EXPECT_EQ(r.header.name, "T.TXT");
}

// Covers both ends of the leaf range: 0xFFFF is -1 and gives byte 0, 0xFF00 is -256 and gives byte
// 255. The codes are 00, 01 and 10 for the three bytes and 11 for the end; the second 00 is the
// zero that follows 0x90.
TEST(Squeeze, LeafWordsStandForBytes) {
  // 0xFFFF is byte 0x00, 0xFF00 byte 0xFF; a 0x90 leaf then 00 is a
  // literal 0x90.
  std::vector<uint16_t> tree = {1, 2, 0xFFFF, 0xFF00, leaf(0x90), kEnd};
  Bytes stream = bits("00" "01" "10" "00" "11");
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, stream, 0x00 + 0xFF + 0x90), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  // The length is given because the expected text starts with a zero byte, which would end a plain
  // C string.
  EXPECT_EQ(sink.bytes, Bytes("\x00\xFF\x90", 3));
}

// For a count of 0 the decoder fills both entries of the root with the end code. One bit must
// still be read to get there, so an empty stream is damaged and not an empty file.
TEST(Squeeze, NoNodesMeansTheFirstBitEnds) {
  for (const char* first : {"0", "1"}) {
    CollectSink sink;
    Result r = decode_bytes(squeezed({}, bits(first), 0), sink);
    EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
    EXPECT_EQ(r.decoded_size, 0u);
  }
  CollectSink sink;
  Result r = decode_bytes(squeezed({}, "", 0), sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "no end code (data cut short)");
}

TEST(Squeeze, FullSizeTreeAccepted) {
  // 256 nodes, each taking bit 0 to the next and bit 1 to the end.
  std::vector<uint16_t> tree;
  for (uint16_t i = 0; i < 256; ++i) {
    // Node 255 needs a leaf because i + 1 would be 256, which is no longer below the node count
    // and would be an invalid entry.
    tree.push_back(i == 255 ? leaf('z') : uint16_t(i + 1));
    tree.push_back(kEnd);
  }
  LsbWriter w;
  // The first 11 zeros are taken by one table lookup and end on node 11. From there the walk goes
  // bit by bit, as lookups start only at the root, and the 256th zero reaches the leaf.
  for (int i = 0; i < 256; ++i) w.bit(false);  // 255 steps down, then 'z'
  w.bit(true);
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, w.bytes(), 'z'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "z");
}

// 0x0013 is node 19 in a tree of two, and 0xFEFE is -258, below the end code. Reading the tree
// only marks such words as invalid; the failure comes when the walk takes one.
TEST(Squeeze, InvalidEntryUnreachedIsHarmless) {
  // Node 1 is never reached; its words are junk.
  std::vector<uint16_t> tree = {leaf('x'), kEnd, 0x0013, 0xFEFE};
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, bits("001"), 2 * 'x'), sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(sink.bytes, "xx");
}

// The loop ends because each turn uses up at least one bit. Building the lookup table ends on a
// cycle too, since it follows no path deeper than 11 levels.
TEST(Squeeze, CyclingTreeRunsOutOfInput) {
  // Nodes 0 and 1 point at each other: every bit is a step, none a byte.
  std::vector<uint16_t> tree = {1, 1, 0, 0};
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, Bytes(64, '\x55'), 0), sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "no end code (data cut short)");
  EXPECT_EQ(r.decoded_size, 0u);
}

// ---- failures of hand-made streams ----


class SqueezeFailure : public ::testing::TestWithParam<FailureCase> {};

// The method holds even for the cut-short headers, because the two signature bytes alone settle it
// for Squeeze.
TEST_P(SqueezeFailure, Reported) {
  Result r = expect_failure(GetParam());
  EXPECT_EQ(r.header.method, Method::kSqueeze);
}

// A whole header with the name "T" and a zero checksum, ending just before the node count. The
// explicit length keeps the zero bytes.
const Bytes kHead = Bytes("\x76\xFF\x00\x00T\x00", 6);

// The last number of a case matches the bytes its stream puts out before the failure: "01" gives
// one 'a' and then the bad entry, eight zeros give eight. TreeOf257 carries more than the 1028
// bytes its table would need, so the count itself is what gets refused. TreeCutShort has 7 of the
// 8 bytes for two nodes. NodeBeyondTree names node 2 where only 0 and 1 exist.
INSTANTIATE_TEST_SUITE_P(
    HandMade, SqueezeFailure,
    ::testing::Values(
        FailureCase{"TruncatedHeader", Bytes("\x76\xFF\x00\x00", 4),
                    Outcome::kDamaged, "truncated header", 0},
        FailureCase{"NameNotTerminated", Bytes("\x76\xFF\x00\x00", 4) + Bytes(1100, 'N'),
                    Outcome::kDamaged, "name field not terminated", 0},
        FailureCase{"NoNodeCount", kHead, Outcome::kDamaged,
                    "truncated before tree", 0},
        FailureCase{"HalfANodeCount", kHead + "\x01", Outcome::kDamaged,
                    "truncated before tree", 0},
        FailureCase{"TreeOf257", kHead + word(257) + Bytes(2000, '\xFF'),
                    Outcome::kDamaged, "bad tree size", 0},
        FailureCase{"TreeOf65535", kHead + word(0xFFFF), Outcome::kDamaged,
                    "bad tree size", 0},
        FailureCase{"TreeCutShort", kHead + word(2) + Bytes(7, '\xFF'),
                    Outcome::kDamaged, "truncated tree", 0},
        FailureCase{"NodeBeyondTree",
                    squeezed({leaf('a'), 2, kEnd, kEnd}, bits("01"), 'a'),
                    Outcome::kDamaged, "walk reached an invalid tree entry", 1},
        FailureCase{"BelowEndCode", squeezed({leaf('a'), 0xFEFE}, bits("01"), 'a'),
                    Outcome::kDamaged, "walk reached an invalid tree entry", 1},
        FailureCase{"NoEndCode", squeezed({leaf('a'), kEnd}, bits("00000000"), 0),
                    Outcome::kDamaged, "no end code (data cut short)", 8},
        FailureCase{"ChecksumDiffers",
                    squeezed({leaf('a'), kEnd}, bits("001"), 2 * 'a' + 1),
                    Outcome::kChecksumMismatch, "", 2}),
    [](const auto& info) { return info.param.label; });

TEST(Squeeze, DamageIsAtTheByteHoldingTheBitThatFoundIt) {
  // Header 10 bytes, node count and two nodes 10 more; the walk reaches
  // node 1's invalid entry on the stream's tenth bit, in its second byte.
  std::vector<uint16_t> tree = {leaf('a'), 1, leaf('b'), 0xFEFE};
  // The extra bytes let the walk look 11 bits ahead at the ninth bit, past the two it uses. The
  // reported position must follow the bits used, not those looked at.
  Bytes stream = bits("0000000011") + Bytes(4, '\x55');
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, stream, 0), sink);
  ASSERT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "walk reached an invalid tree entry");
  EXPECT_EQ(sink.bytes, "aaaaaaaa");
  // The offset counts the byte with the failing bit as taken: 20 bytes before the stream and 2 of
  // it.
  EXPECT_EQ(r.damaged_at, 20u + 2);
}

TEST(Squeeze, OutputStopsAtTheCap) {
  // Three bits say "90 FF": 254 more copies each time.
  std::vector<uint16_t> tree = {leaf(0x90), 1, leaf(0xFF), kEnd};
  LsbWriter w;
  // The cap divided by 254 is 66052, which falls 8 bytes short; the two extra rounds carry the
  // output past it.
  for (uint64_t i = 0; i < kOutputCap / 254 + 2; ++i) w.bits("010");
  w.bits("11");
  CollectSink sink;
  Result r = decode_bytes(squeezed(tree, w.bytes(), 0), sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "output exceeds 16777216 bytes");
  // Output up to the cap still reaches the sink; only what lies beyond it is dropped.
  EXPECT_EQ(r.decoded_size, kOutputCap);
  EXPECT_EQ(sink.bytes.size(), kOutputCap);
}

TEST(Squeeze, SinkThatRefuses) {
  std::vector<uint16_t> tree = {leaf('a'), kEnd};
  for (long accept : {0L, 1L}) {
    LsbWriter w;
    for (int i = 0; i < 40000; ++i) w.bit(false);
    w.bit(true);
    CollectSink sink(accept);
    // The sum 40000 * 97 wraps to 13376 in 16 bits. It is the right checksum, so the refusal is
    // the only thing wrong with the file.
    Result r = decode_bytes(squeezed(tree, w.bytes(), uint16_t(40000 * 'a')), sink);
    EXPECT_EQ(r.outcome, Outcome::kSinkFailed) << accept;
    EXPECT_EQ(r.error, kSinkRefusal) << accept;
    // Counts the accepted writes plus the refused one. With one accepted, this needs output too
    // long for a single write, hence the 40000 bytes.
    EXPECT_EQ(sink.writes, accept + 1);  // nothing more after the refusal
  }
}

TEST(Squeeze, SourceThatFails) {
  LsbWriter w;
  for (int i = 0; i < 40000; ++i) w.bit(false);
  w.bit(true);
  // 16 bytes come before the stream and 40001 bits fill 5001 more, 5017 in all. The last byte
  // holds only the end code, so losing it must show as a failed read and not as data cut short.
  Bytes file = squeezed({leaf('a'), kEnd}, w.bytes(), uint16_t(40000 * 'a'));
  // At the start, inside the header, and while the body reads on.
  for (size_t good : {size_t(0), size_t(3), size_t(2000), size_t(4500),
                      file.size() - 1}) {
    FailingSource source(file, good);
    CollectSink sink;
    Result r = decode(source, file.size(), sink);
    EXPECT_EQ(r.outcome, Outcome::kReadFailed) << good;
    EXPECT_EQ(r.error, kSourceFailure) << good;
  }
}

// ---- the date after the end code ----

// 1985-10-25 13:49:38 packed as MS-DOS does.
constexpr uint16_t kDate = (1985 - 1980) << 9 | 10 << 5 | 25;
// Seconds are stored halved, 38 as 19, so only even ones survive the round trip.
constexpr uint16_t kTime = 13 << 11 | 49 << 5 | 38 / 2;

// By default the check word is right: 0xFF77 + 0x0B59 + 0x6E33 is 0x17903, kept as 0x7903 in 16
// bits.
Bytes date_block(uint16_t check = uint16_t(0xFF77 + kDate + kTime)) {
  return Bytes("\x77\xFF", 2) + word(kDate) + word(kTime) + word(check);
}

TEST(SqueezeDate, ReadAtTheByteAfterTheEndCode) {
  // "001": two bytes and the end in the first byte; the rest of it dropped.
  Bytes file = squeezed({leaf('a'), kEnd}, bits("00111111"), 2 * 'a') + date_block();
  CollectSink sink;
  Result r = decode_bytes(file, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(moment_text(members::moment_of(r.squeeze_stamp), true), "1985-10-25 13:49:38");
}

// The block must start exactly at the next whole byte, since nothing searches for it; one 0x1A in
// front hides it. A missing or bad date leaves the outcome good.
TEST(SqueezeDate, AbsentWhenCheckOrMarkerOrLengthWrong) {
  Bytes body = squeezed({leaf('a'), kEnd}, bits("001"), 2 * 'a');
  Bytes good = date_block();
  Bytes other_marker = good;
  other_marker[0] = '\x78';
  for (const Bytes& tail : {date_block(0x1234), other_marker, good.substr(0, 7),
                            Bytes("\x1A") + good}) {
    CollectSink sink;
    Result r = decode_bytes(body + tail, sink);
    EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
    EXPECT_FALSE(r.squeeze_stamp.present);
  }
}

TEST(SqueezeDate, OnlyAmongTheGivenBytesWhenTheDataEndsThere) {
  Bytes body = squeezed({leaf('a'), kEnd}, bits("001"), 2 * 'a');
  Bytes file = body + date_block();
  CollectSink sink;
  // All 8 bytes of the block are in the buffer, but only 7 are among the given ones. The walk
  // never went past those, so the date is not taken.
  Result r = decode_bytes(file, file.size() - 1, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood);
  EXPECT_FALSE(r.used_whole_sectors);
  EXPECT_FALSE(r.squeeze_stamp.present);
}

TEST(SqueezeDate, AmongAllBytesWhenTheDataRanPastTheGiven) {
  // The end code lies past the given bytes: the whole sectors are used,
  // the date behind it too.
  LsbWriter w;
  for (int i = 0; i < 20; ++i) w.bit(false);
  w.bit(true);
  Bytes body = squeezed({leaf('a'), kEnd}, w.bytes(), uint16_t(20 * 'a'));
  Bytes file = body + date_block();
  CollectSink sink;
  // 21 bits make three bytes, and the given length leaves out the third, which holds the end code.
  // Having read past the limit for data, the decoder may read past it for the date.
  Result r = decode_bytes(file, body.size() - 1, sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_TRUE(r.used_whole_sectors);
  EXPECT_EQ(moment_text(members::moment_of(r.squeeze_stamp), true), "1985-10-25 13:49:38");
}

// ---- real members (each one's size and SHA-256: corpus_test.cpp) ----

Result decode_corpus(const char* library, const char* name,
                     CollectSink& sink) {
  CorpusMember m;
  std::string why;
  // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a Result.
  EXPECT_TRUE(find_member(library, name, m, why)) << why;
  return decode_member(m, sink);
}

TEST(SqueezeCorpus, TscrnNameAndDate) {
  CollectSink sink;
  Result r = decode_corpus("compressed/TSCREEN.LBR", "TSCRN.DQC", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.name, "tscrn.doc");
  EXPECT_FALSE(r.header.has_comment);
  EXPECT_EQ(moment_text(members::moment_of(r.squeeze_stamp), true), "1985-10-25 13:49:38");
}

TEST(SqueezeCorpus, HamlogNameWithBit7) {
  CollectSink sink;
  Result r = decode_corpus("compressed/LIST-LOG.LBR", "HAMLOG.BQS", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  // 0xCD and 0xCC are 'M' and 'L' with bit 7 set. For Squeeze the name field is copied as it
  // stands, so the bit stays.
  EXPECT_EQ(r.header.name, "HA\xCD\xCCOG.BAS");
}

TEST(SqueezeCorpus, StocksTreeHoldsAnInvalidWord) {
  CorpusMember m;
  std::string why;
  ASSERT_TRUE(find_member("compressed/HIPPO11C.LBR", "STOCKS.PQR", m, why)) << why;
  // Skips the signature and the checksum word; the loop then stops on the 00 that ends the name.
  // The node count follows at at + 1 and the table at at + 3.
  size_t at = 4;
  while (at < m.stored.size() && m.stored[at] != '\0') ++at;
  ASSERT_LT(at + 2, m.stored.size());
  auto word_at = [&](size_t i) {
    return uint16_t(uint8_t(m.stored[i]) | uint8_t(m.stored[i + 1]) << 8);
  };
  uint16_t nodes = word_at(at + 1);
  ASSERT_EQ(nodes, 11);
  bool invalid = false;
  for (size_t i = 0; i < 2u * nodes; ++i) {
    int16_t v = int16_t(word_at(at + 3 + 2 * i));
    // The same limits as the decoder's: valid words run from -257, the end code, to nodes - 1.
    if (v >= nodes || v < -257) invalid = true;
  }
  EXPECT_TRUE(invalid);
  // The last word of the table, node 10's entry for bit 1. It names node 19 of 11.
  EXPECT_EQ(word_at(at + 3 + 4 * nodes - 2), 0x0013);
}

TEST(SqueezeCorpus, ImpatchCutShort) {
  CollectSink sink;
  Result r = decode_corpus("compressed/IMPATCH.LBR", "IMPATCH.DQC", sink);
  EXPECT_EQ(r.outcome, Outcome::kDamaged);
  EXPECT_EQ(r.detail, "no end code (data cut short)");
  // Bytes decoded before the cut are still delivered, and the stored checksum is known because it
  // sits in the header.
  EXPECT_EQ(r.decoded_size, 3932u);
  EXPECT_EQ(sink.bytes.size(), 3932u);
  EXPECT_EQ(r.stored_checksum, 0x2D1F);
}

TEST(SqueezeCorpus, Roff4ChecksumMismatch) {
  CollectSink sink;
  Result r = decode_corpus("compressed/ROFF4161.LBR", "ROFF4.DQC", sink);
  // A mismatch can show only once the end code is reached, so the full output has been decoded by
  // then.
  EXPECT_EQ(r.outcome, Outcome::kChecksumMismatch);
  EXPECT_EQ(r.decoded_size, 34697u);
  EXPECT_EQ(r.stored_checksum, 0xB88E);
  EXPECT_EQ(r.computed_checksum, 0xBC53);
}

Result decode_standalone(const char* file, CollectSink& sink) {
  Bytes bytes;
  EXPECT_TRUE(read_file(corpus_path(file), bytes)) << "corpus file missing: " << file;
  return decode_bytes(bytes, sink);
}

TEST(SqueezeCorpus, StandaloneSqueezedProgram) {
  CollectSink sink;
  Result r = decode_standalone("compressed/555-IC.BQS", sink);
  EXPECT_EQ(r.outcome, Outcome::kGood) << r.detail;
  EXPECT_EQ(r.header.name, "555-IC.BAS");
}

TEST(SqueezeCorpus, SqueezedLibraryDecodesToALibrary) {
  CollectSink sink;
  Result r = decode_standalone("compressed/LPAK10-F.LQR", sink);
  ASSERT_EQ(r.outcome, Outcome::kGood) << r.detail;
  testing_support::ReadLibrary lib = testing_support::read_library(sink.bytes);
  ASSERT_TRUE(lib.valid);
  EXPECT_EQ(lib.active.size(), 10u);
  EXPECT_TRUE(lib.directory_crc_ok);
  EXPECT_EQ(sink.bytes.size() % 128, 0u);
}

// The two members named are those whose damage and checksum mismatch are pinned down above.
TEST(SqueezeCorpus, EveryMemberDecodes) {
  // The README of compressed/ counts 29 squeezed members there.
  expect_corpus_decodes(Method::kSqueeze,
                        {"compressed/IMPATCH.LBR:IMPATCH.DQC",
                         "compressed/ROFF4161.LBR:ROFF4.DQC"},
                        29);
}

}  // namespace
}  // namespace decode
