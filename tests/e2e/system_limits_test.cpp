// lbr under the system's limits, in the plain build only (labelled
// "plain"): a sanitizer's shadow memory does not fit a small address
// space, and its leak check needs a thread of its own at the end of the
// run. Under a limit of one process no thread starts; in 25,000 KiB of
// address space lbr still starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/helpers.h"

namespace {
using namespace testing_support;

RunResult lbr_in(const std::string& cwd, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = cwd;
  return run(LBR_PATH, args, o);
}

// lbr run as an ordinary user under a shell's limits (root is not held by
// the limit on processes).
RunResult limited(const std::string& cwd, const std::string& limit,
                  const std::vector<std::string>& args) {
  std::vector<std::string> all;
  std::string program = "/bin/bash";  // dash's ulimit has no -u
  if (::geteuid() == 0) {
    program = "/usr/bin/setpriv";
    all = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash"};
  }
  all.push_back("-c");
  all.push_back(limit + " && exec \"$0\" \"$@\"");
  all.push_back(LBR_PATH);
  all.insert(all.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = cwd;
  return run(program, all, o);
}

// Under a limit of one process, no thread starts: export -j 4 and test
// -j 4 do the work on the one they have, and finish.
TEST(ExportRun, RefusedThreadsStillFinish) {
  ASSERT_TRUE(require_corpus());
  ASSERT_TRUE(::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0)
      << "setpriv (util-linux) is needed to run lbr as another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ::mkdir((dir / "free").c_str(), 0777);
  ::mkdir((dir / "held").c_str(), 0777);
  ASSERT_EQ(::chmod((dir / "held").c_str(), 0777), 0);
  RunResult free_run = lbr_in(dir / "free", {"export", "-j", "4", "-r", "-o", "all.tar",
                                             corpus_dir()});
  RunResult r = limited(dir / "held", "ulimit -u 1",
                        {"export", "-j", "4", "-r", "-o", "all.tar", corpus_dir()});
  EXPECT_EQ(r.status, free_run.status) << r.err;
  EXPECT_EQ(r.err, free_run.err);
  EXPECT_TRUE(read_file(dir / "held/all.tar") == read_file(dir / "free/all.tar"));
  std::vector<std::string> args = {"test", "-j", "4", corpus_dir() + "/GOTOLINE.LBR",
                                   corpus_dir() + "/RELCPM.LBR"};
  RunResult test = limited(dir.path(), "ulimit -u 1", args);
  RunResult test_free = lbr_in(dir.path(), args);
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(test.err, "");
  EXPECT_EQ(test.out, test_free.out);
}

// In 25,000 KiB of address space, lbr starts and tests a sound library.
TEST(ExportRun, TestRunsInASmallAddressSpace) {
  ASSERT_TRUE(require_corpus());
  TempDir dir;
  RunResult r = limited(dir.path(), "ulimit -v 25000",
                        {"test", corpus_dir() + "/GOTOLINE.LBR"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, corpus_dir() + "/GOTOLINE.LBR: ok (3 members)\n");
}

}  // namespace
