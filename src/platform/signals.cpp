#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// At most a few files are made and not yet handed on at any one time: the
// temporary library of a reorganize, the output extract is writing.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;

// A slot is free, being filled (by one thread, which claimed it), or
// holds a path the handler removes.
enum SlotState : int { kFree, kFilling, kHeld };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};

Slot g_slots[kSlots];

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndingSignals) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise.
void on_ending_signal(int signal_number) {
  for (Slot& slot : g_slots)
    if (slot.state.load(std::memory_order_acquire) == kHeld) ::unlink(slot.path);
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal_number, &plain, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
}

}  // namespace

void set_up_signals(BrokenPipe pipe) {
  ::signal(SIGXFSZ, SIG_IGN);
  if (pipe == BrokenPipe::kFailsTheWrite) ::signal(SIGPIPE, SIG_IGN);
  remove_made_files_on_signals();
}

void remove_made_files_on_signals() {
  for (int s : kEndingSignals) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = on_ending_signal;
    handler.sa_mask = ending_signals();
    ::sigaction(s, &handler, nullptr);
  }
}

int note_made_file(const std::string& host_path) {
  if (host_path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling,
                                            std::memory_order_acquire))
      continue;
    std::memcpy(slot.path, host_path.c_str(), host_path.size() + 1);
    slot.state.store(kHeld, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget_made_file(int ticket) {
  if (ticket >= 0 && ticket < kSlots)
    g_slots[ticket].state.store(kFree, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  sigset_t set = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace platform
