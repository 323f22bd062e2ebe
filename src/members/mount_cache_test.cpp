// The mount's cache of decoded members and its stream for members larger
// than the cache, through the members layer alone (no file system
// interface): the bound in bytes held, the least recently used evicted
// first, a member larger than the bound never kept but read in order
// without decoding from the start for each read.
#include "members/mount_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "members/mount_library.h"
#include "members/mount_stream.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using members::CacheKey;
using members::DecodedCache;

// Bytes of one value are enough where a test counts sizes; `fill` marks those whose content is
// checked.
DecodedCache::Bytes bytes_of(size_t n, uint8_t fill = 0) {
  return std::make_shared<const std::vector<uint8_t>>(n, fill);
}

// Library and generation are fixed, so the keys of a test differ by slot alone.
CacheKey key(int slot) { return CacheKey{1, 1, slot}; }

TEST(DecodedCache, HoldsNoMoreThanItsBound) {
  DecodedCache cache(1000);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(cache.put(key(i), bytes_of(300)));
    EXPECT_LE(cache.held(), 1000u) << "after member " << i;
  }
  // Three members of 300 make 900; a fourth would make 1200, so from the fourth put on, each one
  // evicts exactly one.
  EXPECT_EQ(cache.count(), 3u);
  EXPECT_LE(cache.peak(), 1000u);
}

TEST(DecodedCache, EvictsTheLeastRecentlyUsedFirst) {
  DecodedCache cache(1000);
  cache.put(key(1), bytes_of(300));
  cache.put(key(2), bytes_of(300));
  cache.put(key(3), bytes_of(300));
  ASSERT_NE(cache.find(key(1)), nullptr);  // 1 used again: 2 is now the oldest
  cache.put(key(4), bytes_of(300));
  // A find() counts as a use, so the order of these lookups matters: 3, then 1, then 4 leaves 4 as
  // the most recent and 3 as the oldest. The lookup of 2 misses and changes nothing.
  EXPECT_EQ(cache.find(key(2)), nullptr);
  EXPECT_NE(cache.find(key(3)), nullptr);
  EXPECT_NE(cache.find(key(1)), nullptr);
  EXPECT_NE(cache.find(key(4)), nullptr);
  // Now 4, 1, 3 from the most recent: a member of 700 takes the room of
  // the two oldest.
  cache.put(key(5), bytes_of(700));
  // 900 bytes were held, and 700 more fit only once no more than 300 are left: 3 goes, then 1, and
  // 4 stays.
  std::vector<CacheKey> order = cache.order();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].slot, 5);
  EXPECT_EQ(order[1].slot, 4);
}

TEST(DecodedCache, NeverKeepsAMemberLargerThanItsBound) {
  DecodedCache cache(1000);
  cache.put(key(1), bytes_of(600));
  // One byte over the bound: put() turns it down before its eviction loop, which would otherwise
  // have emptied the cache for nothing.
  EXPECT_FALSE(cache.put(key(2), bytes_of(1001)));
  EXPECT_EQ(cache.find(key(2)), nullptr);
  EXPECT_NE(cache.find(key(1)), nullptr) << "nothing is evicted for a member that cannot fit";
}

TEST(DecodedCache, BytesHandedOutOutliveTheirEviction) {
  DecodedCache cache(100);
  cache.put(key(1), bytes_of(100, 7));
  DecodedCache::Bytes held = cache.find(key(1));
  // The bound is 100, so the second member can only come in by evicting the first, while `held`
  // still points to the first one's bytes.
  cache.put(key(2), bytes_of(100));
  EXPECT_EQ(cache.find(key(1)), nullptr);
  ASSERT_EQ(held->size(), 100u);
  EXPECT_EQ((*held)[99], 7);
}

// The two keys differ only in their library number, so this shows that dropping library 1 stops at
// the first key of library 2. The 10 bytes left show that the count of held bytes went down as
// well.
TEST(DecodedCache, ALibraryThatChangedLeavesIt) {
  DecodedCache cache(1000);
  cache.put(CacheKey{1, 1, 1}, bytes_of(10));
  cache.put(CacheKey{2, 1, 1}, bytes_of(10));
  cache.drop_library(1);
  EXPECT_EQ(cache.find(CacheKey{1, 1, 1}), nullptr);
  EXPECT_NE(cache.find(CacheKey{2, 1, 1}), nullptr);
  EXPECT_EQ(cache.held(), 10u);
}

// A producer of `size` bytes (byte i is i * 7 mod 251), handing them on
// in pieces of 1000.
members::DecodeStream::Producer counted_producer(uint64_t size, int& runs) {
  // `runs` is captured by reference and counted up on each start, so it must outlive the stream
  // that owns the producer. The tests declare it before the stream for that reason.
  return [size, &runs](bytes::Sink& sink) -> bytes::Error {
    ++runs;
    std::vector<uint8_t> piece;
    for (uint64_t at = 0; at < size; at += piece.size()) {
      // The last piece is shorter when the size is no multiple of 1000. The loop then advances by
      // the length of the piece, so it ends exactly at `size`.
      piece.resize(size_t(std::min<uint64_t>(1000, size - at)));
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t((at + i) * 7 % 251);
      // An error from the sink ends the run at once. Without this return a stream being closed
      // would have to wait for the whole member to be produced.
      if (bytes::Error e = sink.write(piece.data(), piece.size())) return e;
    }
    return 0;
  };
}

TEST(DecodeStream, ReadInOrderDecodesOnce) {
  const uint64_t size = 9 * 1000 * 1000;
  int runs = 0;
  members::DecodeStream stream(counted_producer(size, runs), size);
  std::vector<uint8_t> buffer(128 * 1024);
  uint64_t at = 0;
  // A read may give fewer bytes than asked for, so the loop advances by `got`. The check that it
  // is above zero keeps a stalled stream from looping forever.
  while (at < size) {
    size_t got = 0;
    ASSERT_EQ(stream.read(at, buffer.data(), buffer.size(), got), 0);
    ASSERT_GT(got, 0u);
    // Every 4099th byte is compared with the formula at its absolute offset, so a piece put in the
    // wrong place shows without checking all nine million bytes.
    for (size_t i = 0; i < got; i += 4099)
      ASSERT_EQ(buffer[i], uint8_t((at + i) * 7 % 251)) << "byte " << at + i;
    at += got;
  }
  size_t got = 1;
  // A read at the very end is no error: it gives zero bytes. `got` starts at 1 so that the test
  // sees it being set.
  EXPECT_EQ(stream.read(size, buffer.data(), buffer.size(), got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(stream.starts(), 1);
  // The window's two parts, one read buffer and two producer pieces of 1000 are the most that may
  // be held. A stream that kept the whole member would hold 9,000,000 bytes.
  EXPECT_LE(stream.peak_held(),
            members::DecodeStream::kBehind + members::DecodeStream::kAhead + buffer.size() + 2 * 1000);
}

TEST(DecodeStream, AReadLargerThanTheWindowIsServedWhole) {
  const uint64_t size = 6 * 1000 * 1000;
  int runs = 0;
  members::DecodeStream stream(counted_producer(size, runs), size);
  std::vector<uint8_t> buffer(size);
  size_t got = 0;
  // One call asks for all 6,000,000 bytes and must come back with all of them, not with a short
  // count.
  ASSERT_EQ(stream.read(0, buffer.data(), buffer.size(), got), 0);
  ASSERT_EQ(got, size);
  EXPECT_EQ(buffer[size - 1], uint8_t((size - 1) * 7 % 251));
}

TEST(DecodeStream, AReadBeforeTheWindowStartsAgain) {
  const uint64_t size = 8 * 1000 * 1000;
  int runs = 0;
  members::DecodeStream stream(counted_producer(size, runs), size);
  uint8_t byte = 0;
  size_t got = 0;
  ASSERT_EQ(stream.read(7 * 1000 * 1000, &byte, 1, got), 0);
  // 49,000,000 mod 251 is 31, so a byte taken from a wrong offset is unlikely to pass.
  EXPECT_EQ(byte, uint8_t(uint64_t(7 * 1000 * 1000) * 7 % 251));
  ASSERT_EQ(stream.read(10, &byte, 1, got), 0);
  EXPECT_EQ(byte, uint8_t(10 * 7 % 251));
  // The first read decodes forward to byte 7,000,000. Byte 10 has left the window by then and can
  // only come from a second run of the producer.
  EXPECT_EQ(stream.starts(), 2);
}

TEST(DecodeStream, AProducerThatFailsGivesItsError) {
  // The stream is told of 1000 bytes, but the producer hands on 100 and then fails.
  members::DecodeStream stream(
      [](bytes::Sink& sink) -> bytes::Error {
        uint8_t some[100] = {};
        sink.write(some, sizeof some);
        return EIO;
      },
      1000);
  uint8_t buffer[200];
  size_t got = 0;
  // Bytes produced before the failure are still served; the error comes only with a read that
  // needs what was never produced.
  EXPECT_EQ(stream.read(0, buffer, 50, got), 0);
  EXPECT_EQ(stream.read(100, buffer, 100, got), EIO);
}

TEST(DecodeStream, ClosingWhileTheProducerWaitsEndsIt) {
  int runs = 0;
  auto stream = std::make_unique<members::DecodeStream>(counted_producer(50u << 20, runs),
                                                        50u << 20);
  uint8_t byte = 0;
  size_t got = 0;
  // One byte is enough to set the producer running; with 52,428,800 bytes to make it is far from
  // done when the stream is closed.
  ASSERT_EQ(stream->read(0, &byte, 1, got), 0);
  stream.reset();  // joins the producer, which was held at the window's end
  EXPECT_EQ(runs, 1);
}

// A library of one squeezed member larger than the cache it is mounted
// with, and two that fit: read through the mounted library.
TEST(MountedLibraryCache, AMemberLargerThanTheCacheIsStreamedTheOthersCached) {
  testing_support::TempDir dir;
  std::string big(300000, 'x');
  // The letters begin a, e, i, n, so the text varies from byte to byte and a piece lost or
  // repeated while streaming would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 31 / 7) % 26);
  testing_support::FixtureLibrary layout;
  layout.members.push_back({testing_support::dir_form("BIG.TQT"),
                            testing_support::squeezed("BIG.TXT", big)});
  layout.members.push_back({testing_support::dir_form("A.TQT"),
                            testing_support::squeezed("A.TXT", std::string(5000, 'a'))});
  layout.members.push_back({testing_support::dir_form("B.TQT"),
                            testing_support::squeezed("B.TXT", std::string(6000, 'b'))});
  testing_support::write_file(dir / "T.LBR", testing_support::build_library(layout));

  // 20000 bytes hold the members of 5000 and 6000 together, 11000 in all, but never the one of
  // 300000.
  DecodedCache cache(20000);
  members::MountedLibrary::Settings settings;
  settings.cache = &cache;
  settings.jobs = 4;
  members::MountedLibrary lib(dir / "T.LBR", 1, settings);
  // The first refresh() opens the library. Until then there is no state, the member list is empty
  // and pass_all() has nothing to do.
  ASSERT_TRUE(lib.refresh());
  ASSERT_EQ(lib.status(), members::MountedLibrary::Status::kOpen) << lib.problem();
  ASSERT_EQ(lib.members().size(), 3u);
  lib.pass_all();
  members::MountMember& m0 = lib.members()[0];
  members::MountMember& m1 = lib.members()[1];
  members::MountMember& m2 = lib.members()[2];
  ASSERT_TRUE(m0.expanded && m1.expanded && m2.expanded);
  // Only a pass sets the expanded size. Before it, `size` is that of the squeezed bytes in the
  // library.
  EXPECT_EQ(m0.size, big.size());
  EXPECT_EQ(m1.size, 5000u);
  EXPECT_EQ(m2.size, 6000u);
  EXPECT_LE(cache.held(), cache.budget());
  // A null result here is the sign to use stream() instead.
  EXPECT_EQ(lib.produced_bytes(m0), nullptr) << "larger than the cache";
  DecodedCache::Bytes a = lib.produced_bytes(m1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a->begin(), a->end()), std::string(5000, 'a'));

  std::unique_ptr<members::DecodeStream> stream = lib.stream(m0);
  std::string read;
  std::vector<uint8_t> buffer(4096);
  // The loop has no bound of its own: it ends when a read succeeds with zero bytes, which is how
  // the stream reports the end.
  for (uint64_t at = 0;;) {
    size_t got = 0;
    ASSERT_EQ(stream->read(at, buffer.data(), buffer.size(), got), 0);
    if (got == 0) break;
    read.append(buffer.begin(), buffer.begin() + long(got));
    at += got;
  }
  EXPECT_EQ(read, big);
  EXPECT_EQ(stream->starts(), 1);
  // Unchanged: nothing read again.
  EXPECT_FALSE(lib.refresh());
}

TEST(MountedLibraryCache, ALibraryChangedUnderneathIsReadAgain) {
  testing_support::TempDir dir;
  testing_support::FixtureLibrary layout;
  layout.members.push_back({testing_support::dir_form("A.TXT"), "first"});
  testing_support::write_file(dir / "T.LBR", testing_support::build_library(layout));
  DecodedCache cache(1 << 20);
  members::MountedLibrary::Settings settings;
  settings.cache = &cache;
  members::MountedLibrary lib(dir / "T.LBR", 1, settings);
  ASSERT_TRUE(lib.refresh());
  // The generation is part of each cache key, so it has to change along with the library's
  // content.
  uint32_t first = lib.generation();
  layout.members.push_back({testing_support::dir_form("B.TXT"), "second"});
  testing_support::write_file(dir / "T.LBR", testing_support::build_library(layout));
  ASSERT_TRUE(lib.refresh());
  EXPECT_NE(lib.generation(), first);
  // The list comes from the new state. References into the earlier list would not be good here,
  // since the refresh replaced that state.
  ASSERT_EQ(lib.members().size(), 2u);
  uint8_t buffer[16];
  size_t got = 0;
  // A plain stored member needs no pass first: its bytes are read straight from the library, and
  // the 16 bytes asked for are cut to the six of the member.
  ASSERT_EQ(lib.read_direct(lib.members()[1], 0, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, buffer + got), "second");
}

}  // namespace
