// lbr under limits, run inside the test: an allocation that fails, threads
// that cannot be started, and the memory budget that decoded libraries
// share. This test program replaces operator new and pthread_create with
// ones that fail on demand; off, they do what the system's do.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "members/budget.h"
#include "lbr_tool/tool.h"
#include "platform/posix_file_ops.h"
#include "support/helpers.h"
#include "support/in_process.h"
#include "support/lbr_fixture.h"
#include "support/fault_ops.h"
#include "support/squeeze_writer.h"

namespace {

// Every allocation of at least this many bytes fails; 0: none does.
std::atomic<size_t> g_fail_from{0};
// Allocations of at least this many bytes are counted; 0: none is.
std::atomic<size_t> g_watch_from{0};
std::atomic<int> g_watched{0};
std::atomic<size_t> g_watched_size{0};
// How many more threads may start; -1: any number.
std::atomic<int> g_threads_left{-1};

}  // namespace

// These are the replacements, so malloc and free are their own pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  size_t fail = g_fail_from.load(std::memory_order_relaxed);
  if (fail != 0 && n >= fail) throw std::bad_alloc();
  size_t watch = g_watch_from.load(std::memory_order_relaxed);
  if (watch != 0 && n >= watch) {
    ++g_watched;
    g_watched_size = n;
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
  for (int left = g_threads_left.load(); left >= 0; left = g_threads_left.load()) {
    if (left == 0) return EAGAIN;
    if (g_threads_left.compare_exchange_weak(left, left - 1)) break;
  }
  return real(thread, attr, start, arg);
}

namespace lbr_tool {
namespace {

using namespace testing_support;

// Ends what a test turned on, however it ends.
struct Limits {
  ~Limits() {
    g_fail_from = 0;
    g_watch_from = 0;
    g_threads_left = -1;
  }
};

// A library of one member of `size` bytes, squeezed: a compressed library
// that decodes to more than `size` bytes.
std::string squeezed_library(size_t size) {
  std::string data;
  for (size_t i = 0; i < size; ++i) data += char('a' + (i * 7 + i / 13) % 26);
  FixtureLibrary layout;
  layout.members = {{dir_form("BIG.TXT"), data, 0, 0, 0, 0}};
  return squeezed("BIG.LBR", build_library(layout));
}

std::string small_library() {
  FixtureLibrary layout;
  layout.members = {{dir_form("ONE.TXT"), "one\n", 0, 0, 0, 0}};
  return build_library(layout);
}

// The size of what squeezed_library(size) decodes to: the directory
// sector and the member's whole sectors.
uint64_t decoded_size(size_t size) { return 128 + (size + 127) / 128 * 128; }

struct Ran {
  std::string out, err;
  int status = -1;
};

// The bytes every read of the file operations took, counted.
class ReadCounting : public FaultyFileOps {
 public:
  using FaultyFileOps::FaultyFileOps;
  Error read(Handle h, void* buffer, size_t count, size_t& got) override {
    Error e = FaultyFileOps::read(h, buffer, count, got);
    read_bytes += got;
    return e;
  }
  uint64_t read_bytes = 0;
};

class Limited : public ::testing::Test {
 protected:
  Ran lbr(std::vector<std::string> args, members::MemoryBudget* budget = nullptr,
          platform::FileOps* files = nullptr) {
    CaptureConsole console(std::nullopt);
    FixedClock clock(2024, 3, 5, 10, 20, 30);
    Tool tool{files != nullptr ? *files : files_, console, clock};
    tool.memory = budget;
    args.insert(args.begin(), "lbr");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Ran r;
    r.status = run(int(argv.size()), argv.data(), tool);
    r.out = console.out;
    r.err = console.err;
    return r;
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  platform::PosixFileOps files_{"", platform::NameRule::kExact};
  TempDir dir_;
  Limits limits_;
};

constexpr size_t kMember = 300000;  // no power of two

// The file is read through once, what it decodes to kept in a buffer of
// just its size.
TEST_F(Limited, ACompressedLibraryIsDecodedOnceIntoABufferOfItsSize) {
  write_file(path("BIG.LQR"), squeezed_library(kMember));
  const uint64_t stored = read_file(path("BIG.LQR")).size();
  ASSERT_GT(stored, uint64_t(kMember / 4));
  ReadCounting counting(files_);
  g_watch_from = kMember / 2;
  Ran r = lbr({"list", path("BIG.LQR")}, nullptr, &counting);
  g_watch_from = 0;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  300000  BIG.TXT\n");
  EXPECT_GE(counting.read_bytes, stored);
  EXPECT_LT(counting.read_bytes, stored + stored / 2) << "decoded more than once";
  EXPECT_GE(g_watched.load(), 1);
  EXPECT_EQ(g_watched_size.load(), decoded_size(kMember)) << "the last buffer is not its size";
}

TEST_F(Limited, AnAllocationThatFailsIsToldAsOutOfMemory) {
  write_file(path("BIG.LQR"), squeezed_library(kMember));
  g_fail_from = kMember / 2;
  Ran r;
  EXPECT_NO_THROW(r = lbr({"list", "-l", path("BIG.LQR")}));
  g_fail_from = 0;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lbr: out of memory\n");
  EXPECT_EQ(r.status, 1);
}

// A job that runs out of memory on a thread of its own ends the run: what
// was tested before it in the order named is told, then the failure.
TEST_F(Limited, AJobThatRunsOutOfMemoryEndsTheRunWithTheFailureTold) {
  write_file(path("ONE.LBR"), small_library());
  for (const char* name : {"A.LQR", "B.LQR", "C.LQR"})
    write_file(path(name), squeezed_library(kMember));
  g_fail_from = kMember / 2;
  Ran r;
  EXPECT_NO_THROW(r = lbr({"test", "-j", "4", path("ONE.LBR"), path("A.LQR"), path("B.LQR"),
                           path("C.LQR")}));
  g_fail_from = 0;
  EXPECT_EQ(r.out, path("ONE.LBR") + ": ok (1 member)\n");
  EXPECT_EQ(r.err, "lbr: out of memory\n");
  EXPECT_EQ(r.status, 1);
}

// As many threads as the system starts do the work; with none, the run's
// own thread does it.
TEST_F(Limited, TestGoesOnWithTheThreadsThatCanBeStarted) {
  std::vector<std::string> args = {"test", "-j", "8"};
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string name = path("L" + std::to_string(i) + ".LBR");
    write_file(name, small_library());
    args.push_back(name);
    expected += name + ": ok (1 member)\n";
  }
  g_threads_left = 0;
  EXPECT_THROW(std::thread([] {}), std::system_error) << "the hook is not in force";
  for (int threads : {2, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    g_threads_left = threads;
    Ran r;
    EXPECT_NO_THROW(r = lbr(args));
    g_threads_left = -1;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Decoded libraries never hold more than the budget together, however
// many jobs run; each takes exactly its decoded size and gives it back.
TEST_F(Limited, DecodedLibrariesStayWithinTheBudget) {
  const uint64_t one = decoded_size(kMember);
  members::MemoryBudget budget(one * 2 + one / 2);  // room for two at once
  std::vector<std::string> args = {"test", "-j", "6"};
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string name = path("L" + std::to_string(i) + ".LQR");
    write_file(name, squeezed_library(kMember));
    args.push_back(name);
    expected += name + ": ok (1 member)\n";
  }
  Ran r = lbr(args, &budget);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_LE(budget.peak(), budget.total());
  EXPECT_GE(budget.peak(), one);
  EXPECT_EQ(budget.held(), 0u);
}

// A budget that holds less than one decoded library lets each in alone, the
// one after another.
TEST_F(Limited, ALibraryLargerThanTheBudgetIsLetInAlone) {
  const uint64_t one = decoded_size(kMember);
  members::MemoryBudget budget(one / 3);
  std::vector<std::string> args = {"test", "-j", "3"};
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    std::string name = path("L" + std::to_string(i) + ".LQR");
    write_file(name, squeezed_library(kMember));
    args.push_back(name);
    expected += name + ": ok (1 member)\n";
  }
  Ran r = lbr(args, &budget);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_GE(budget.peak(), one);
  EXPECT_LT(budget.peak(), 2 * one) << "more than one held at once";
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudgetTest, HoldsWhatIsTakenAndLetsOneTooLargeInAlone) {
  members::MemoryBudget budget(100);
  budget.take(60);
  budget.take(40);
  EXPECT_EQ(budget.held(), 100u);
  budget.give_back(100);
  EXPECT_EQ(budget.held(), 0u);
  {
    members::BudgetShare big(budget, 250);  // larger than the whole: alone
    EXPECT_EQ(budget.held(), 250u);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 250u);
  EXPECT_EQ(members::MemoryBudget::process().total(), uint64_t(64) << 20);
}

// Growing what is held never waits: a step that does not fit now is
// refused and nothing more is held; a share gives back what it no longer
// needs.
TEST(MemoryBudgetTest, GrowsWithoutWaitingAndShrinks) {
  members::MemoryBudget budget(100);
  members::BudgetShare other(budget, 70);
  members::BudgetShare grown(budget);
  EXPECT_TRUE(grown.try_grow(20));
  EXPECT_FALSE(grown.try_grow(20));
  EXPECT_EQ(grown.bytes(), 20u);
  EXPECT_EQ(budget.held(), 90u);
  grown.shrink_to(5);
  EXPECT_EQ(budget.held(), 75u);
  other.release();
  EXPECT_FALSE(grown.try_grow(200)) << "a share that holds some grows only within the whole";
  grown.release();
  members::BudgetShare alone(budget);
  EXPECT_TRUE(alone.try_grow(200)) << "with nothing held, one larger than the whole is let in";
  EXPECT_EQ(budget.held(), 200u);
}

}  // namespace
}  // namespace lbr_tool
