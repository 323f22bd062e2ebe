// lbr mount serving many readers at once against a real FUSE mount: a
// collection read by several threads in different orders, with the
// default cache, with a cache smaller than many members (evicted, made
// again, streamed) and with one worker, compared with what lbr extract
// writes; a host folder changed while mounted listed again; a signal ends
// the mount cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_mount.h"
#include "support/helpers.h"
#include "support/lbr_fixture.h"
#include "support/squeeze_writer.h"

namespace {

using testing_support::Mount;
using testing_support::read_whole;
using testing_support::require_fuse;
using testing_support::TempDir;

// A collection: the corpus's compressed libraries copied into four
// folders, and a library of one squeezed member of 300,000 bytes.
void make_collection(const std::string& root) {
  // The ASSERT below returns only from this helper, not from the test that called it. With no
  // libraries found nothing is written under `root`, so the caller ends up with an empty map and
  // stops at its own check on the number of files.
  std::vector<std::string> libraries;
  const std::string compressed = testing_support::corpus_dir() + "/compressed";
  for (const std::string& f : testing_support::list_dir(compressed))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".LBR") libraries.push_back(f);
  ASSERT_FALSE(libraries.empty());
  for (int folder = 0; folder < 4; ++folder) {
    mkdir((root + "/F" + std::to_string(folder)).c_str(), 0755);
    // Libraries are dealt out in turn: numbers 0, 4, 8 go to F0 and 1, 5, 9 to F1, so each lands
    // in exactly one folder.
    for (size_t i = 0; i < libraries.size(); ++i)
      if (i % 4 == size_t(folder))
        testing_support::write_file(root + "/F" + std::to_string(folder) + "/" + libraries[i],
                                    testing_support::read_file(compressed + "/" + libraries[i]));
  }
  std::string big(300000, ' ');
  // Integer division makes the steps uneven: i = 0, 1, 2, 3 give 0, 2, 5, 7, hence "acfh". At i =
  // 10 the value is 26, which wraps to 'a', so the text repeats every 10 bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + (i * 13 / 5) % 26);
  testing_support::FixtureLibrary layout;
  layout.members.push_back(
      {testing_support::dir_form("BIG.TQT"), testing_support::squeezed("BIG.TXT", big)});
  testing_support::write_file(root + "/F0/BIG.LBR", testing_support::build_library(layout));
}

// What extract writes of every library below `root`, by path as the mount
// shows it.
std::map<std::string, std::string> extracted(const std::string& root, const std::string& out) {
  // Each library is extracted into a folder named after its own relative path, so a key reads like
  // F0/BIG.LBR/ followed by the member's name. The test appends the same key to the mount point.
  std::map<std::string, std::string> files;
  for (const std::string& rel : testing_support::list_tree(root)) {
    testing_support::RunOptions options;
    testing_support::run(LBR_PATH, {"extract", "-k", "-C", out + "/" + rel, root + "/" + rel},
                         options);
    // A file for which extract made no output folder adds no keys, and so is not looked for in the
    // mount.
    if (!testing_support::file_exists(out + "/" + rel)) continue;
    for (const std::string& f : testing_support::list_tree(out + "/" + rel))
      files[rel + "/" + f] = testing_support::read_file(out + "/" + rel + "/" + f);
  }
  return files;
}

// The flags are passed ahead of the source folder; an empty list runs the mount with its defaults.
struct ReadersCase {
  const char* name;
  std::vector<std::string> flags;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadersCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadersCase& c, std::ostream* os) { *os << c.name; }
class MountedReaders : public ::testing::TestWithParam<ReadersCase> {};

TEST_P(MountedReaders, ManyAtOnceEachReadWhatExtractWrites) {
  ASSERT_TRUE(require_fuse());
  ASSERT_TRUE(testing_support::require_corpus());
  TempDir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "mnt").c_str(), 0755);
  make_collection(dir / "src");
  // The expected bytes are gathered before the mount starts, so they come from extract alone.
  std::map<std::string, std::string> wanted = extracted(dir / "src", dir / "out");
  // Guards against a comparison that passes because there was little or nothing to compare.
  ASSERT_GT(wanted.size(), 50u);
  std::vector<std::string> args = GetParam().flags;
  args.push_back(dir / "src");
  // Declared after `dir`, so it is destroyed first, while the temporary folder still exists.
  Mount mount(args, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  std::vector<std::string> names;
  for (const auto& entry : wanted) names.push_back(entry.first);
  // Atomic because all eight threads add to them; the threads only count, and the expectations are
  // checked on the main thread.
  std::atomic<size_t> wrong{0}, failed{0}, read{0};
  std::vector<std::thread> readers;
  // Threads 0 and 2 read in map order, 1 and 3 backwards, and 4 to 7 shuffled, each seeded with
  // its own number so the order repeats from run to run. `t` is captured by value because the loop
  // goes on changing it.
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      std::vector<std::string> order = names;
      if (t % 2 == 1) std::reverse(order.begin(), order.end());
      if (t >= 4) std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(t)));
      for (const std::string& name : order) {
        std::string bytes;
        if (read_whole(dir / ("mnt/" + name), bytes) != 0)
          ++failed;
        else if (bytes != wanted.at(name))
          ++wrong;
        else
          ++read;
      }
    });
  // The threads hold references to locals of this test, so all must be joined before the counters
  // are judged or the test returns.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failed, 0u) << mount.said();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(read, 8 * names.size());
  // Every size shown is the size read.
  for (const auto& [name, bytes] : wanted) {
    struct stat st;
    ASSERT_EQ(stat((dir / ("mnt/" + name)).c_str(), &st), 0) << name;
    EXPECT_EQ(uint64_t(st.st_size), bytes.size()) << name;
  }
  EXPECT_EQ(mount.finish(), 0) << mount.said();
}

INSTANTIATE_TEST_SUITE_P(
    Caches, MountedReaders,
    ::testing::Values(ReadersCase{"default_cache", {}},
                      ReadersCase{"cache_smaller_than_many_members", {"-o", "cache=64k"}},
                      ReadersCase{"one_worker", {"-j", "1"}}),
    [](const ::testing::TestParamInfo<ReadersCase>& i) { return std::string(i.param.name); });

TEST(MountedHostFolder, AFolderChangedWhileMountedIsListedAgain) {
  ASSERT_TRUE(require_fuse());
  TempDir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "mnt").c_str(), 0755);
  testing_support::write_file(dir / "src/a.txt", "a\n");
  Mount mount({dir / "src"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  // Listing before the change matters: it gives the mount an earlier answer that it must then
  // replace.
  EXPECT_EQ(testing_support::list_dir(dir / "mnt"), std::vector<std::string>{"a.txt"});
  testing_support::write_file(dir / "src/b.txt", "b\n");
  // The new file need not show at once, so the listing is polled up to a limit.
  EXPECT_TRUE(testing_support::wait_until([&] {
    return testing_support::list_dir(dir / "mnt") == std::vector<std::string>{"a.txt", "b.txt"};
  }, 5000));
  ASSERT_EQ(::unlink((dir / "src/a.txt").c_str()), 0);
  EXPECT_TRUE(testing_support::wait_until([&] {
    return testing_support::list_dir(dir / "mnt") == std::vector<std::string>{"b.txt"};
  }, 5000));
}

struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
class MountSignal : public ::testing::TestWithParam<SignalCase> {};

// Whichever thread the signal finds, the mount unmounts and ends.
TEST_P(MountSignal, EndsTheMountCleanly) {
  ASSERT_TRUE(require_fuse());
  ASSERT_TRUE(testing_support::require_corpus());
  TempDir dir;
  mkdir((dir / "mnt").c_str(), 0755);
  Mount mount({testing_support::corpus_dir() + "/compressed"}, dir / "mnt");
  ASSERT_TRUE(mount.ready()) << mount.said();
  // Its workers busy reading the folder's libraries through.
  EXPECT_FALSE(testing_support::list_dir(dir / "mnt").empty());
  // The signal goes to the process as a whole, so the kernel may deliver it to any thread that
  // does not block it.
  ASSERT_EQ(kill(mount.pid(), GetParam().signal), 0);
  EXPECT_TRUE(testing_support::wait_until([&] { return !testing_support::mounted_at(dir / "mnt"); },
                                          5000));
  // Both signals are expected to give 0, checked apart from the mount point's disappearance.
  EXPECT_EQ(mount.ended_with(5000), 0) << mount.said();
}

INSTANTIATE_TEST_SUITE_P(Signals, MountSignal,
                         ::testing::Values(SignalCase{"term", SIGTERM}, SignalCase{"int", SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // suite and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

}  // namespace
