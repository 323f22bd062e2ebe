// The memory that decoded libraries may hold together: a library that
// came out of a compressed file is held in memory while it is read, and
// lbr test reads many at once. Each takes its bytes from the budget before
// they are allocated and gives them back when it goes; one that does not
// fit waits until enough is given back. One larger than the whole budget
// waits until nothing is held and is then let in alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace members {

class MemoryBudget {
 public:
  // What one run of lbr lets decoded libraries hold at once: four at the
  // decoders' largest output.
  static constexpr uint64_t kDecodedLibraries = uint64_t(64) << 20;
  // The budget of the process, kDecodedLibraries of it.
  static MemoryBudget& process();

  explicit MemoryBudget(uint64_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until the bytes fit, then holds them.
  void take(uint64_t bytes);
  // Holds the bytes only when they fit now (or nothing is held); false,
  // holding nothing more, when they do not. Never waits: a holder that
  // grows what it holds asks this way, so that no two wait on each other.
  bool try_take(uint64_t bytes);
  void give_back(uint64_t bytes);

  // The rule of an ordered pool (pool.h) that shares this budget: while
  // it is set, a thread it answers true for (the one working on what the
  // pool's consumer waits for) takes without waiting, past the total if
  // need be, so that what later work holds never stalls the work being
  // handed on. Cleared with an empty function.
  void set_first(std::function<bool()> first);
  // The rule's answers may have changed: waiting takers look again.
  void look_again();

  uint64_t total() const { return total_; }
  uint64_t held() const;
  // The most held at any one time.
  uint64_t peak() const;

 private:
  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  unsigned waiting_ = 0;  // takers waiting
  std::function<bool()> first_;
};

// Bytes taken from a budget, given back when it goes.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(MemoryBudget& budget, uint64_t bytes) : budget_(&budget), bytes_(bytes) {
    budget.take(bytes);
  }
  ~BudgetShare() { release(); }
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
  }
  BudgetShare& operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = other.budget_;
      bytes_ = other.bytes_;
      other.budget_ = nullptr;
    }
    return *this;
  }
  void release() {
    if (budget_ != nullptr) budget_->give_back(bytes_);
    budget_ = nullptr;
  }
  // A share of nothing yet, to grow.
  explicit BudgetShare(MemoryBudget& budget) : budget_(&budget), bytes_(0) {}
  uint64_t bytes() const { return budget_ != nullptr ? bytes_ : 0; }
  // Holds `more` bytes besides when they fit now (MemoryBudget::try_take).
  bool try_grow(uint64_t more) {
    if (budget_ == nullptr || !budget_->try_take(more)) return false;
    bytes_ += more;
    return true;
  }
  // Gives back what is held above `bytes`.
  void shrink_to(uint64_t bytes) {
    if (budget_ == nullptr || bytes >= bytes_) return;
    budget_->give_back(bytes_ - bytes);
    bytes_ = bytes;
  }

 private:
  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace members
