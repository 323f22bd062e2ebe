/*
 * Runs lbr mount as a child process and watches it from outside through two signs: the mount table
 * and the child's exit. The constructor spawns the child, then polls until the mount point appears
 * or the child ends; stopping it uses the same polling with a time limit. Those polls also reap
 * the child, so an exit status can be read only after one of them has seen the end.
 */
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/helpers.h"

extern char** environ;

namespace testing_support {

::testing::AssertionResult require_fuse() {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return ::testing::AssertionFailure()
           << "no FUSE on this machine: /dev/fuse cannot be opened (lbr mount's tests need it)";
  if (in_path("fusermount3").empty())
    return ::testing::AssertionFailure()
           << "no fusermount3 (Debian: fuse3; .ci/deps test installs it)";
  return ::testing::AssertionSuccess();
}

bool mounted_at(const std::string& point) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, where;
    // The fifth field is the mount point, compared as text, so point must be spelled as the kernel
    // lists it: absolute, with no trailing slash.
    fields >> id >> parent >> dev >> root >> where;
    if (where == point) return true;
  }
  return false;
}

bool wait_until(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look counts a condition that came true during the final sleep; with 0 milliseconds it
  // is the only look.
  return done();
}

void unmount(const std::string& point) {
  RunOptions quiet;
  run(in_path("fusermount3"), {"-u", "-z", point}, quiet);
}

Mount::Mount(const std::vector<std::string>& args, const std::string& point) : point_(point) {
  std::vector<std::string> all = {LBR_PATH, "mount", "-f"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(point);
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must not change from here until the spawn.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  err_path_ = point + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&pid_, LBR_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Asking ended() as well stops the wait early when lbr exits with an error. The mount table must
  // then be asked again, since the wait succeeds in that case too.
  ready_ = pid_ > 0 && wait_until([&] { return mounted_at(point_) || ended(); });
  ready_ = ready_ && mounted_at(point_);
}

Mount::~Mount() {
  if (mounted_at(point_)) unmount(point_);
  if (pid_ > 0 && !ended()) {
    if (!wait_until([&] { return ended(); }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
}

std::string Mount::said() const { return read_file(err_path_); }

int Mount::finish() {
  unmount(point_);
  wait_until([&] { return ended(); }, 5000);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int Mount::ended_with(int milliseconds) {
  if (!wait_until([&] { return ended(); }, milliseconds)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Mount::kill_now() {
  kill(pid_, SIGKILL);
  wait_until([&] { return ended(); }, 5000);
}

bool Mount::ended() {
  if (gone_) return true;
  // A child can be reaped only once, so gone_ remembers it and status_ keeps the result for later
  // callers.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) gone_ = true;
  return gone_;
}

int read_whole(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
  }
  close(fd);
  return 0;
}


}  // namespace testing_support
