/*
 * Starts and joins the pool's threads, holds back those too far ahead of the item being consumed,
 * and tells the budget which thread holds that item. Moving the first item or stopping wakes the
 * waiting threads, then has the budget look again, as on_first may now answer differently.
 */
#include "members/pool.h"

#include <algorithm>
#include <new>

namespace members {
namespace {

class SystemThreads : public ThreadStarter {
 public:
  std::thread start(std::function<void()> work) override { return std::thread(std::move(work)); }
};

// The pool and item the calling thread works on.
thread_local const PoolCore* this_pool = nullptr;
thread_local size_t this_item = 0;

}  // namespace

ThreadStarter& system_threads() {
  static SystemThreads threads;
  return threads;
}

unsigned pool_jobs(unsigned asked, size_t items) {
  unsigned jobs = asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min(jobs, kJobsMax);
  // 8 jobs on 3 items give 3; no items still give 1.
  return unsigned(std::max<size_t>(1, std::min<size_t>(jobs, items)));
}

PoolCore::PoolCore(unsigned jobs, ThreadStarter& starter, MemoryBudget* budget)
    : jobs_(std::max(1u, std::min(jobs, kJobsMax))), starter_(starter), budget_(budget) {
  if (budget_ != nullptr) budget_->set_first([this] { return on_first(); });
}

PoolCore::~PoolCore() {
  // Stop comes before join, or a thread waiting for its turn would never end; the budget's
  // callback captures `this`, so it is cleared before the pool goes.
  stop();
  join();
  if (budget_ != nullptr) budget_->set_first(nullptr);
}

bool PoolCore::on_first() const {
  // Item numbers repeat between pools, so the pool is compared too. No lock is taken here.
  return stop_ || (this_pool == this && this_item == first_);
}

unsigned PoolCore::start(const std::function<void()>& loop) {
  stop_ = false;
  running_.clear();
  for (unsigned j = 0; j < jobs_; ++j) {
    try {
      running_.push_back(starter_.start(loop));
    } catch (const std::system_error&) {
      break;  // the system starts no more: go on with those there are
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  threads_ = unsigned(running_.size());
  return threads_;
}

void PoolCore::join() {
  for (std::thread& t : running_)
    if (t.joinable()) t.join();
  running_.clear();
}

void PoolCore::working_on(size_t item) {
  this_pool = this;
  this_item = item;
}

void PoolCore::set_first(size_t item) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    first_ = item;
    // Only the threads whose item has come within reach are woken.
    size_t ahead = kAhead * std::max<size_t>(1, threads_);
    for (const Waiting& w : waiting_)
      if (w.item < item + ahead) w.turn->notify_one();
  }
  if (budget_ != nullptr) budget_->look_again();
}

void PoolCore::wait_for_turn(size_t item) {
  // One condition per thread lets set_first wake just the threads it frees.
  static thread_local std::condition_variable turn;
  std::unique_lock<std::mutex> hold(mutex_);
  // With 4 threads `ahead` is 32: while item 10 is consumed, item 41 may run and 42 waits.
  size_t ahead = kAhead * std::max<size_t>(1, threads_);
  if (stop_ || item < first_ + ahead) return;
  waiting_.push_back(Waiting{item, &turn});
  turn.wait(hold, [&] {
    return stop_ || item < first_ + kAhead * std::max<size_t>(1, threads_);
  });
  for (size_t k = 0; k < waiting_.size(); ++k)
    if (waiting_[k].turn == &turn) {
      // Order in waiting_ does not matter, so the last entry fills the gap.
      waiting_[k] = waiting_.back();
      waiting_.pop_back();
      break;
    }
}

void PoolCore::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    for (const Waiting& w : waiting_) w.turn->notify_one();
  }
  changed_.notify_all();
  if (budget_ != nullptr) budget_->look_again();
}

}  // namespace members
