// lbr mount run against a real FUSE mount for the tests: the mount in the
// foreground in the background, unmounted when it goes; whether FUSE is
// there at all (a machine without it fails the tests that need it, saying
// so in one line).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

::testing::AssertionResult require_fuse();
bool mounted_at(const std::string& point);
// Asks `done` every 20 ms until it says yes or the time is up.
bool wait_until(const std::function<bool()>& done, int milliseconds = 10000);
void unmount(const std::string& point);

// lbr mount -f ARGS... MOUNTPOINT run in the background, unmounted when it
// goes.
class Mount {
 public:
  Mount(const std::vector<std::string>& args, const std::string& point);
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // What it said on standard error so far.
  std::string said() const;
  // Unmounts and waits for its end; its exit status.
  int finish();
  // Waits for its end (at most `milliseconds`): its exit status, -1 when
  // it did not end or ended by a signal.
  int ended_with(int milliseconds);
  void kill_now();

 private:
  bool ended();
  std::string point_;
  std::string err_path_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool gone_ = false;
  bool ready_ = false;
};

// The errno of reading a whole file (0 when it reads), its bytes in `out`.
int read_whole(const std::string& path, std::string& out);

}  // namespace testing_support
