#include "members/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>

#include "support/case_names.h"

namespace {

// Starts the first `allowed` threads asked for and refuses the rest, as a
// system at its limit of processes does.
class RefusingStarter : public members::ThreadStarter {
 public:
  explicit RefusingStarter(int allowed) : allowed_(allowed) {}
  std::thread start(std::function<void()> work) override {
    if (started_ >= allowed_)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started_;
    return std::thread(std::move(work));
  }
  int started() const { return started_; }

 private:
  int allowed_;
  int started_ = 0;
};

struct RefusalCase {
  unsigned jobs;
  int allowed;  // threads the system starts
  size_t items;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.jobs << " jobs, " << c.allowed << " threads started, " << c.items << " items";
}
class PoolRefused : public ::testing::TestWithParam<RefusalCase> {};

// Every result, each item's in the order made, the items in order: on the
// threads that started, or on the calling thread when none did.
TEST_P(PoolRefused, EveryResultInOrder) {
  const RefusalCase& c = GetParam();
  RefusingStarter starter(c.allowed);
  members::OrderedPool<std::string> pool(c.jobs, starter);
  std::vector<std::string> got;
  bool whole = pool.run(
      c.items,
      [](size_t i, members::OrderedPool<std::string>::Out& out) {
        for (int k = 0; k < 3; ++k) out.put(std::to_string(i) + "." + std::to_string(k));
      },
      [&](size_t i, std::string& r) {
        EXPECT_EQ(r.substr(0, r.find('.')), std::to_string(i));
        got.push_back(r);
        return true;
      });
  EXPECT_TRUE(whole);
  std::vector<std::string> want;
  for (size_t i = 0; i < c.items; ++i)
    for (int k = 0; k < 3; ++k) want.push_back(std::to_string(i) + "." + std::to_string(k));
  EXPECT_EQ(got, want);
  EXPECT_EQ(pool.threads(), unsigned(std::min<int>(c.allowed, int(c.jobs))));
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolRefused,
                         ::testing::Values(RefusalCase{4, 0, 20}, RefusalCase{4, 1, 20},
                                           RefusalCase{4, 2, 20}, RefusalCase{4, 4, 20},
                                           RefusalCase{16, 3, 7}, RefusalCase{1, 0, 5},
                                           RefusalCase{8, 8, 0}),
                         testing_support::PrintedCaseName());

// The consumer that says stop: no item after it is handed on, and the run
// ends (no thread left waiting).
TEST(Pool, AStopEndsTheRun) {
  for (int allowed : {0, 4}) {
    RefusingStarter starter(allowed);
    members::OrderedPool<int> pool(4, starter);
    std::vector<int> got;
    bool whole = pool.run(
        100, [](size_t i, members::OrderedPool<int>::Out& out) { out.put(int(i)); },
        [&](size_t, int& r) {
          got.push_back(r);
          return r < 9;
        });
    EXPECT_FALSE(whole);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << allowed;
  }
}

// A consumer that throws: the run ends its threads before the exception
// leaves it, so that nothing they use is gone while they run.
TEST(Pool, AThrowingConsumerEndsTheThreadsFirst) {
  members::OrderedPool<int> pool(4);
  std::atomic<int> worked{0};
  EXPECT_THROW(pool.run(
                   1000,
                   [&](size_t i, members::OrderedPool<int>::Out& out) {
                     ++worked;
                     out.put(int(i));
                   },
                   [](size_t i, int&) -> bool {
                     if (i == 3) throw std::bad_alloc();
                     return true;
                   }),
               std::bad_alloc);
  int after = worked;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(worked, after) << "a thread still worked after the run";
  EXPECT_LT(after, 1000);
}

// What one result holds of the budget, given back when it goes.
struct Held {
  std::shared_ptr<members::BudgetShare> share;
  size_t item = 0;
};

// The shape that once stalled: each item takes the budget in steps and
// hands each step on, while the budget holds less than the items ahead of
// the one waited for want. Later items may fill it; the item the consumer
// waits for must still go on. Run many times under a bounded wait that
// fails the test.
TEST(Pool, TheItemWaitedForNeverWaitsForLaterOnes) {
  auto shape = [] {
    members::MemoryBudget budget(4);
    members::OrderedPool<Held> pool(8, members::system_threads(), &budget);
    size_t next = 0;
    bool in_order = true;
    pool.run(
        32,
        [&](size_t i, members::OrderedPool<Held>::Out& out) {
          for (int step = 0; step < 3; ++step)
            out.put(Held{std::make_shared<members::BudgetShare>(budget, 1), i});
        },
        [&](size_t i, Held& h) {
          in_order = in_order && h.item == i && i >= next;
          next = i;
          h.share.reset();
          return true;
        });
    return in_order && budget.held() == 0 && budget.peak() <= 4 + 3;
  };
  for (int run = 0; run < 200; ++run) {
    std::packaged_task<bool()> task(shape);
    std::future<bool> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "the pool stalled on run %d\n", run);
      ADD_FAILURE() << "the pool stalled on run " << run;
      ::_exit(1);  // its threads wait for ever: nothing else can end
    }
    ASSERT_TRUE(done.get()) << "run " << run;
  }
}

TEST(Pool, JobsAreCapped) {
  EXPECT_EQ(members::pool_jobs(1000, 5000), members::kJobsMax);
  EXPECT_EQ(members::pool_jobs(8, 3), 3u);
  EXPECT_EQ(members::pool_jobs(8, 0), 1u);
  EXPECT_GE(members::pool_jobs(0, 5000), 1u);
}

}  // namespace
