// What lbr mount does ahead of a reader, through the members layer alone:
// the cache's room for members made ahead (kept only with room, never
// evicting one another, gone last), the workers' order of work and what
// holds it back, and one library's members read through by many threads
// at once, each once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "members/mount_cache.h"
#include "members/mount_library.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using members::CacheKey;
using members::DecodedCache;
using members::mount_sources::Workers;

DecodedCache::Bytes bytes_of(size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, 1); }
CacheKey key(int slot) { return CacheKey{1, 1, slot}; }

// 800 bytes: 700 of them for members made ahead.
TEST(DecodedCacheAhead, MadeAheadIsKeptOnlyWithRoomAndGoesLast) {
  DecodedCache cache(800);
  EXPECT_TRUE(cache.put(key(1), bytes_of(300), true));
  EXPECT_TRUE(cache.put(key(2), bytes_of(300), true));
  EXPECT_FALSE(cache.room_ahead(300));
  EXPECT_FALSE(cache.put(key(3), bytes_of(300), true)) << "past the room for members ahead";
  EXPECT_EQ(cache.held_ahead(), 600u);
  EXPECT_TRUE(cache.put(key(4), bytes_of(200)));
  // A member asked for takes the room of the least recently used first
  // (4), then of the oldest made ahead (1).
  EXPECT_TRUE(cache.put(key(5), bytes_of(300)));
  EXPECT_FALSE(cache.holds(key(4)));
  EXPECT_FALSE(cache.holds(key(1)));
  EXPECT_TRUE(cache.holds(key(2)));
  EXPECT_TRUE(cache.holds(key(5)));
  EXPECT_LE(cache.held(), 800u);
  // Looked up: no longer ahead, and used most recently.
  ASSERT_NE(cache.find(key(2)), nullptr);
  EXPECT_EQ(cache.held_ahead(), 0u);
  std::vector<CacheKey> order = cache.order();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].slot, 2);
  EXPECT_EQ(order[1].slot, 5);
}

TEST(DecodedCacheAhead, OneMadeAheadNeverEvictsAnother) {
  DecodedCache cache(1000);
  ASSERT_TRUE(cache.put(key(1), bytes_of(400), true));
  ASSERT_TRUE(cache.put(key(2), bytes_of(300)));
  // Room made from the member used before, not from the one ahead.
  EXPECT_TRUE(cache.put(key(3), bytes_of(400), true));
  EXPECT_FALSE(cache.holds(key(2)));
  EXPECT_TRUE(cache.holds(key(1)));
  // Only members ahead left, and no room beside them: refused.
  EXPECT_FALSE(cache.put(key(4), bytes_of(300), true));
  EXPECT_TRUE(cache.holds(key(1)));
  EXPECT_TRUE(cache.holds(key(3)));
  EXPECT_FALSE(cache.may_hold_ahead(900)) << "more than 7/8 of the bound";
  EXPECT_TRUE(cache.may_hold_ahead(875));
}

// Waits for `done`, at most five seconds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

Workers::Piece piece(std::function<void()> run, std::function<bool()> ready = nullptr) {
  Workers::Piece p;
  p.run = std::move(run);
  p.ready = std::move(ready);
  return p;
}

TEST(MountWorkers, TakeUrgentThenSoonThenLaterEachInOrder) {
  Workers workers(1);
  ASSERT_EQ(workers.threads(), 1);
  std::mutex mutex;
  std::condition_variable go;
  bool release = false;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    return piece([&, what] {
      std::lock_guard<std::mutex> hold(mutex);
      ran.push_back(what);
    });
  };
  // The one thread held by a first piece while the others are given.
  workers.give(Workers::kUrgent, {piece([&] {
                 std::unique_lock<std::mutex> hold(mutex);
                 go.wait(hold, [&] { return release; });
               })});
  workers.give(Workers::kLater, {note("later 1"), note("later 2")});
  workers.give(Workers::kSoon, {note("soon")});
  workers.give(Workers::kUrgent, {note("urgent")});
  workers.give(Workers::kLater, {note("first of later")}, true);
  {
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
  }
  go.notify_all();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return ran.size() == 5;
  }));
  EXPECT_EQ(ran, (std::vector<std::string>{"urgent", "soon", "first of later", "later 1", "later 2"}));
}

TEST(MountWorkers, APieceThatCannotRunHoldsBackWhatComesAfterItOnly) {
  Workers workers(4);
  std::atomic<bool> may{false};
  std::atomic<int> held_runs{0}, after{0}, urgent{0};
  workers.give(Workers::kSoon, {piece([&] { ++held_runs; }, [&] { return may.load(); })});
  workers.give(Workers::kLater, {piece([&] { ++after; })});
  workers.give(Workers::kUrgent, {piece([&] { ++urgent; })});
  ASSERT_TRUE(eventually([&] { return urgent == 1; })) << "an urgent piece runs all the same";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(after, 0) << "ran behind a piece that could not run";
  EXPECT_EQ(held_runs, 0);
  may = true;
  workers.wake();
  ASSERT_TRUE(eventually([&] { return held_runs == 1 && after == 1; }));
  EXPECT_EQ(workers.waiting(), 0u);
}

// A library of squeezed members and stored ones, read through by many
// threads at once: by callers alone, each member once; with workers among
// them, at most twice (a caller reads alongside a worker rather than wait
// for it); every verdict the same.
std::string twenty_members(const testing_support::TempDir& dir) {
  testing_support::FixtureLibrary layout;
  layout.directory_sectors = 6;
  for (int i = 0; i < 20; ++i) {
    std::string text(1000 + 97 * i, char('a' + i));
    if (i % 2 == 0)
      layout.members.push_back({testing_support::dir_form("M" + std::to_string(i) + ".TQT"),
                                testing_support::squeezed("M" + std::to_string(i) + ".TXT", text)});
    else
      layout.members.push_back({testing_support::dir_form("M" + std::to_string(i) + ".TXT"), text});
  }
  testing_support::write_file(dir / "T.LBR", testing_support::build_library(layout));
  return dir / "T.LBR";
}

struct ThreadsCase {
  const char* name;
  int workers;  // of the eight threads
  int least, most;  // judged
};
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }
class MountedLibraryThreads : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(MountedLibraryThreads, EveryMemberGetsOneVerdictWhoeverAsks) {
  testing_support::TempDir dir;
  const std::string path = twenty_members(dir);
  DecodedCache cache(1 << 20);
  std::atomic<int> judged{0};
  members::MountedLibrary::Settings settings;
  settings.cache = &cache;
  settings.jobs = 4;
  settings.judge = [&](core::Library&, const members::MemberData&, members::MountMember&) {
    ++judged;
  };
  members::MountedLibrary lib(path, 1, settings);
  ASSERT_TRUE(lib.refresh());
  members::MountedLibrary::StateRef state = lib.state();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->members().size(), 20u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      bool worker = t < GetParam().workers;
      if (t == 7 && !worker) {
        state->pass_all();
        return;
      }
      for (size_t i = 0; i < state->members().size(); ++i) {
        members::MountMember& m = state->members()[(i + size_t(t) * 3) % 20];
        state->pass(m, t % 2 == 0, worker);
      }
    });
  for (std::thread& t : threads) t.join();
  // Workers may have left a member to another: all are read through once
  // the last is done.
  state->pass_all();
  EXPECT_GE(judged, GetParam().least);
  EXPECT_LE(judged, GetParam().most);
  for (size_t i = 0; i < 20; ++i) {
    members::MountMember& m = state->members()[i];
    EXPECT_TRUE(state->passed(m));
    EXPECT_EQ(m.size, 1000 + 97 * i) << m.shown_name;
    EXPECT_TRUE(m.sound());
    if (m.produced) {
      DecodedCache::Bytes b = state->produced_bytes(m);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(std::string(b->begin(), b->end()), std::string(1000 + 97 * i, char('a' + i)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, MountedLibraryThreads,
                         ::testing::Values(ThreadsCase{"callers_alone", 0, 20, 20},
                                           ThreadsCase{"workers_among_them", 4, 20, 40}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& i) {
                           return std::string(i.param.name);
                         });

// Bytes that found no room ahead are made again once there is room.
TEST(MountedLibraryFill, BytesWithoutRoomAreMadeWhenThereIs) {
  testing_support::TempDir dir;
  testing_support::FixtureLibrary layout;
  layout.members.push_back({testing_support::dir_form("A.TQT"),
                            testing_support::squeezed("A.TXT", std::string(3000, 'a'))});
  layout.members.push_back({testing_support::dir_form("B.TQT"),
                            testing_support::squeezed("B.TXT", std::string(3000, 'b'))});
  testing_support::write_file(dir / "T.LBR", testing_support::build_library(layout));
  DecodedCache cache(4000);  // 3500 for members ahead: one of the two
  members::MountedLibrary::Settings settings;
  settings.cache = &cache;
  members::MountedLibrary lib(dir / "T.LBR", 1, settings);
  ASSERT_TRUE(lib.refresh());
  members::MountedLibrary::StateRef state = lib.state();
  members::MountMember& a = state->members()[0];
  members::MountMember& b = state->members()[1];
  state->pass(a, true);
  state->pass(b, true);
  EXPECT_FALSE(state->wants_fill(a));
  ASSERT_TRUE(state->wants_fill(b)) << "found no room when read through";
  EXPECT_FALSE(state->fill(b)) << "still no room";
  ASSERT_NE(cache.find(CacheKey{1, state->generation(), a.slot}), nullptr);  // taken: room
  EXPECT_TRUE(state->fill(b));
  EXPECT_FALSE(state->wants_fill(b));
  DecodedCache::Bytes made = cache.find(CacheKey{1, state->generation(), b.slot});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made->begin(), made->end()), std::string(3000, 'b'));
}

}  // namespace
