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

class Limited : public ::testing::Test {
 protected:
  Ran lbr(std::vector<std::string> args, members::MemoryBudget* budget = nullptr) {
    CaptureConsole console(std::nullopt);
    FixedClock clock(2024, 3, 5, 10, 20, 30);
    Tool tool{files_, console, clock};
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

TEST_F(Limited, ACompressedLibraryIsDecodedIntoOneBufferOfItsSize) {
  write_file(path("BIG.LQR"), squeezed_library(kMember));
  g_watch_from = kMember / 2;
  Ran r = lbr({"list", path("BIG.LQR")});
  int watched = g_watched;
  g_watch_from = 0;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  300000  BIG.TXT\n");
  EXPECT_EQ(watched, 1);
  EXPECT_EQ(g_watched_size.load(), decoded_size(kMember));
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
  EXPECT_EQ(budget.peak() % one, 0u);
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

}  // namespace
}  // namespace lbr_tool
