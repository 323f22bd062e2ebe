/*
 * Counts bytes against a total under one mutex, allocating nothing itself, and lets a taker that
 * does not fit sleep on freed_ until a give-back, a changed rule or look_again() wakes it to test
 * again.
 */
#include "members/budget.h"

#include <algorithm>

namespace members {

MemoryBudget& MemoryBudget::process() {
  static MemoryBudget budget(kDecodedLibraries);
  return budget;
}

void MemoryBudget::take(uint64_t bytes) {
  std::unique_lock<std::mutex> hold(mutex_);
  // first_ is asked last and with mutex_ held, so a rule that calls back into this budget would
  // deadlock.
  auto fits = [&] { return held_ == 0 || held_ + bytes <= total_ || (first_ && first_()); };
  if (!fits()) {
    ++waiting_;
    freed_.wait(hold, fits);
    --waiting_;
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

bool MemoryBudget::try_take(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (held_ != 0 && held_ + bytes > total_) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

void MemoryBudget::give_back(uint64_t bytes) {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Clamped, so giving back more than is held ends at 0 instead of wrapping round.
    held_ -= std::min(held_, bytes);
    wake = waiting_ != 0;
  }
  if (wake) freed_.notify_all();
}

void MemoryBudget::set_first(std::function<bool()> first) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    first_ = std::move(first);
  }
  freed_.notify_all();
}

void MemoryBudget::look_again() {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake = waiting_ != 0;
  }
  if (wake) freed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

uint64_t MemoryBudget::peak() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return peak_;
}

}  // namespace members
