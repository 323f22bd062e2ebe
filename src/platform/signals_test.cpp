// A run ended by SIGINT, SIGTERM or SIGHUP removes the files the file
// operations made for it and had not handed on, and ends by that signal;
// each case runs in a child process of its own.
#include "platform/signals.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/posix_file_ops.h"
#include "support/fault_ops.h"
#include "support/helpers.h"

namespace platform {
namespace {

using namespace testing_support;

// One signal to end a run by, with the name it gets in the test's name and in failure messages.
struct Ending {
  int signal_number;
  const char* name;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class EndedBySignal : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedBySignal, RemovesWhatTheRunMadeAndKeepsWhatItHandedOn) {
  const int sig = GetParam().signal_number;
  TempDir dir;
  write_file(dir / "OLD.TXT", "there before");
  // The lambda's return value becomes the status, so 2 to 7 tell which step failed, while 128 plus
  // the signal number stands for an end by that signal: SIGTERM, 15, gives 143.
  int status = run_forked([&] {
    remove_made_files_on_signals();
    PosixFileOps ops(dir.path());
    Handle a = kNoHandle, b = kNoHandle, c = kNoHandle;
    if (ops.create_new("MADE.TMP", 0600, a) != 0) return 2;
    if (ops.create_new("KEPT.TMP", 0600, b) != 0) return 3;
    // The rename hands the file on. If it stayed noted under its new name, the handler would
    // remove a file the run means to keep.
    if (ops.rename("KEPT.TMP", "KEPT.TXT") != 0) return 4;
    if (ops.create_new("GONE.TMP", 0600, c) != 0) return 5;
    if (ops.remove("GONE.TMP") != 0) return 6;
    Handle old = kNoHandle;
    if (ops.open("OLD.TXT", OpenMode::kReadWrite, old) != 0) return 7;
    // Written past ops, so it is not noted. Had the remove above left the path in the table, the
    // handler would unlink this file.
    write_file(dir / "GONE.TMP", "another's file of that name");
    ::raise(sig);
    return 0;
  });
  EXPECT_EQ(status, 128 + sig) << "ended by the signal itself";
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"GONE.TMP", "KEPT.TXT", "OLD.TXT"}));
  EXPECT_EQ(read_file(dir / "OLD.TXT"), "there before");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(Ending{SIGINT, "SIGINT"},
                                           Ending{SIGTERM, "SIGTERM"},
                                           Ending{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

TEST(Signals, ASignalIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  int status = run_forked([&] {
    ::signal(SIGHUP, SIG_IGN);
    // Has to come after the SIG_IGN above: the installation looks at the action in force and skips
    // a signal that is ignored.
    remove_made_files_on_signals();
    PosixFileOps ops(dir.path());
    Handle h = kNoHandle;
    if (ops.create_new("MADE.TMP", 0600, h) != 0) return 2;
    ::raise(SIGHUP);
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"MADE.TMP"});
}

TEST(Signals, ASignalWhileTheyAreHeldComesWhenTheScopeEnds) {
  TempDir dir;
  int status = run_forked([&] {
    remove_made_files_on_signals();
    PosixFileOps ops(dir.path());
    Handle h = kNoHandle;
    {
      // The raised SIGTERM stays pending while this object lives. Its destructor restores the old
      // mask and the handler then runs, so the return 3 is not reached. MADE.TMP, made after the
      // raise, is removed; REACHED, not made through ops, stays and shows that the run went on.
      SignalsHeld held;
      ::raise(SIGTERM);
      if (ops.create_new("MADE.TMP", 0600, h) != 0) return 2;
      write_file(dir / "REACHED", "");
    }
    return 3;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"REACHED"});
}

// Without the handlers a signal ends the run as it always did, and the
// table of made files stays a table.
TEST(Signals, WithoutTheHandlersNothingIsRemoved) {
  TempDir dir;
  int status = run_forked([&] {
    PosixFileOps ops(dir.path());
    Handle h = kNoHandle;
    if (ops.create_new("MADE.TMP", 0600, h) != 0) return 2;
    ::raise(SIGTERM);
    return 0;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"MADE.TMP"});
}

TEST(Signals, TheTableRefusesWhatItCannotHoldAndTakesAgainWhatIsForgotten) {
  std::vector<int> tickets;
  // 64 tries are more than the table's 16 slots, so the loop leaves by the break. The bounds below
  // let the table's size change without touching this test.
  for (int i = 0; i < 64; ++i) {
    int t = note_made_file("/nonexistent/" + std::to_string(i));
    if (t < 0) break;
    tickets.push_back(t);
  }
  EXPECT_GE(tickets.size(), 4u);
  EXPECT_LT(tickets.size(), 64u) << "a table without end";
  EXPECT_EQ(note_made_file("/nonexistent/one more"), -1);
  forget_made_file(tickets[1]);
  // With the other slots still held, the search from slot 0 finds just the freed one, hence the
  // same ticket.
  EXPECT_EQ(note_made_file("/nonexistent/again"), tickets[1]);
  for (int t : tickets) forget_made_file(t);
  forget_made_file(-1);
  // 5000 characters exceed the 4096-byte slot. The tickets are given back first, since a full
  // table would return -1 as well.
  EXPECT_EQ(note_made_file(std::string(5000, 'x')), -1) << "too long";
}

}  // namespace
}  // namespace platform
