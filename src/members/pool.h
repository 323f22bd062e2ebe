// The one ordered worker pool of lbr: items worked on by k threads side by
// side, what each item gives handed to one consumer, on the calling
// thread, in the order of the items, each item's results in the order they
// were made, while later items are still being worked on. When the system
// starts fewer threads than asked (none at all, say, under a limit on
// processes), the pool goes on with those it has, and with none the
// calling thread does the work itself: a run never fails for want of a
// thread.
//
// The item the consumer waits for never waits for what later items hold:
// a budget shared with the pool (attach) lets the thread working on it
// take memory past the budget's total, so that later items, each waiting
// for its turn or for memory, can never stall the one being handed on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "members/budget.h"

namespace members {

// Starts threads: the seam where a test refuses them.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // A thread running `work`; throws std::system_error when the system
  // starts no more (as std::thread's constructor does).
  virtual std::thread start(std::function<void()> work) = 0;
};
// The system's threads.
ThreadStarter& system_threads();

// The most threads a pool runs, whatever is asked.
constexpr unsigned kJobsMax = 64;
// The threads a run asked for `asked` jobs (0: one per core) uses on
// `items` items: at most kJobsMax, at most one per item, at least one.
unsigned pool_jobs(unsigned asked, size_t items);

// What the typed pool below shares: its threads, its turn, its budget.
class PoolCore {
 public:
  PoolCore(unsigned jobs, ThreadStarter& starter, MemoryBudget* budget);
  ~PoolCore();
  PoolCore(const PoolCore&) = delete;
  PoolCore& operator=(const PoolCore&) = delete;

  // True on the thread working on the item the consumer waits for (and
  // on every thread once the run stops).
  bool on_first() const;
  bool stopping() const { return stop_; }
  // The threads the last run had (0: the calling thread did the work).
  unsigned threads() const { return threads_; }

 protected:
  // Starts up to jobs_ threads running `loop`; how many started.
  unsigned start(const std::function<void()>& loop);
  void join();
  void working_on(size_t item);
  void set_first(size_t item);
  void stop();
  // Waits until the item lies within kAhead items per thread of the one
  // the consumer waits for: what the items done and not yet handed on
  // hold stays bounded, however slow the consumer.
  void wait_for_turn(size_t item);
  static constexpr size_t kAhead = 8;

  unsigned jobs_;
  ThreadStarter& starter_;
  MemoryBudget* budget_;
  std::vector<std::thread> running_;
  unsigned threads_ = 0;
  std::atomic<size_t> first_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;  // the consumer waits on it
  struct Waiting {
    size_t item;
    std::condition_variable* turn;  // the waiting thread's own
  };
  std::vector<Waiting> waiting_;  // threads waiting for their turn
};

template <typename Result>
class OrderedPool : public PoolCore {
 public:
  // With `budget`, its takers follow the pool's turn while it runs.
  explicit OrderedPool(unsigned jobs, ThreadStarter& starter = system_threads(),
                       MemoryBudget* budget = nullptr)
      : PoolCore(jobs, starter, budget) {}

  // What a job hands on.
  class Out {
   public:
    // The next result of this item; dropped once the run stops.
    void put(Result result) { pool_.put(item_, std::move(result)); }
    bool stopping() const { return pool_.stopping(); }
    size_t item() const { return item_; }

   private:
    friend class OrderedPool;
    Out(OrderedPool& pool, size_t item) : pool_(pool), item_(item) {}
    OrderedPool& pool_;
    size_t item_;
  };
  using Job = std::function<void(size_t item, Out& out)>;
  // false: the run stops; no item is begun after it, and nothing more is
  // handed on.
  using Consumer = std::function<bool(size_t item, Result& result)>;

  // Works on items 0 to count - 1 and hands on their results in order.
  // False when the consumer stopped it.
  bool run(size_t count, const Job& job, const Consumer& consume) {
    slots_.reset(new Slot[count]);
    next_ = 0;
    consume_ = &consume;
    alone_ = false;
    set_first(0);
    auto loop = [this, count, &job] {
      for (;;) {
        size_t i = next_++;
        if (i >= count) return;
        wait_for_turn(i);
        if (!stopping()) {
          working_on(i);
          Out out(*this, i);
          job(i, out);
        }
        finish(i);
      }
    };
    if (start(loop) == 0) {
      // No thread: the calling thread works, each result handed on as it
      // comes, every item being the one waited for in its turn.
      alone_ = true;
      for (size_t i = 0; i < count && !stopping(); ++i) {
        set_first(i);
        working_on(i);
        Out out(*this, i);
        job(i, out);
      }
      return !stopping();
    }
    try {
      consume_in_order(count, consume);
    } catch (...) {
      stop();  // the threads end before what they use goes
      join();
      slots_.reset();
      throw;
    }
    bool whole = !stopping();
    stop();  // the threads end: none waits for a turn again
    join();
    slots_.reset();
    return whole;
  }

 private:
  void consume_in_order(size_t count, const Consumer& consume) {
    for (size_t i = 0; i < count && !stopping(); ++i) {
      set_first(i);
      for (;;) {
        Result r;
        {
          std::unique_lock<std::mutex> hold(mutex_);
          Slot& slot = slots_[i];
          changed_.wait(hold, [&] { return slot.taken < slot.results.size() || slot.done; });
          if (slot.taken == slot.results.size()) break;
          r = std::move(slot.results[slot.taken++]);
          if (slot.taken == slot.results.size()) {
            slot.results = std::vector<Result>();
            slot.taken = 0;
          }
        }
        if (!consume(i, r)) {
          stop();
          break;
        }
      }
    }
  }

  // An item's results not yet handed on: nothing allocated until the
  // first comes (a run may have a slot for each of 100,000 items).
  struct Slot {
    std::vector<Result> results;
    size_t taken = 0;
    bool done = false;
  };
  void put(size_t i, Result result) {
    if (stopping()) return;
    if (alone_) {
      if (!(*consume_)(i, result)) stop();
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      slots_[i].results.push_back(std::move(result));
    }
    changed_.notify_one();
  }
  void finish(size_t i) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      slots_[i].done = true;
    }
    changed_.notify_one();
  }

  std::unique_ptr<Slot[]> slots_;
  std::atomic<size_t> next_{0};
  const Consumer* consume_ = nullptr;
  bool alone_ = false;
};

}  // namespace members
