#include "support/fault_ops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testing_support {

const char* op_name(Op op) {
  static const char* const kNames[] = {
      "open", "create", "read", "write", "seek", "close", "sync", "remove",
      "rename", "info", "set_mode", "lock", "get_stamp", "set_stamp", "list"};
  return kNames[size_t(op)];
}

FaultyFileOps::Verdict FaultyFileOps::next(Op op) {
  int n = ++counts_[size_t(op)];
  ++total_;
  injected_ = false;
  if (fail_[size_t(op)] == n) {
    injected_ = true;
    errno = EIO;
    return Verdict::kFail;
  }
  if (short_[size_t(op)] == n) return Verdict::kShort;
  return Verdict::kPass;
}

void FaultyFileOps::after() {
  if (crash_after_ > 0 && total_ >= crash_after_) {
    std::fflush(nullptr);
    ::_exit(99);
  }
}

#define FAULTY_CALL(op, failed, call) \
  do {                                \
    if (next(op) == Verdict::kFail) { \
      after();                        \
      return failed;                  \
    }                                 \
    auto result = call;               \
    after();                          \
    return result;                    \
  } while (0)

platform::Handle FaultyFileOps::open(const std::string& name,
                                     platform::OpenMode mode) {
  FAULTY_CALL(Op::kOpen, platform::kNoHandle, inner_.open(name, mode));
}
platform::Handle FaultyFileOps::create(const std::string& name) {
  FAULTY_CALL(Op::kCreate, platform::kNoHandle, inner_.create(name));
}
long FaultyFileOps::read(platform::Handle h, void* buffer, size_t count) {
  Verdict v = next(Op::kRead);
  long r = v == Verdict::kFail ? -1
           : v == Verdict::kShort ? inner_.read(h, buffer, count / 2)
                                  : inner_.read(h, buffer, count);
  after();
  return r;
}
long FaultyFileOps::write(platform::Handle h, const void* buffer, size_t count) {
  Verdict v = next(Op::kWrite);
  long r = v == Verdict::kFail ? -1
           : v == Verdict::kShort ? inner_.write(h, buffer, count / 2)
                                  : inner_.write(h, buffer, count);
  after();
  return r;
}
int64_t FaultyFileOps::seek(platform::Handle h, int64_t offset,
                            platform::Whence whence) {
  FAULTY_CALL(Op::kSeek, int64_t(-1), inner_.seek(h, offset, whence));
}
int FaultyFileOps::close(platform::Handle h) {
  // A close that fails still releases the handle, as the system's does.
  if (next(Op::kClose) == Verdict::kFail) {
    inner_.close(h);
    after();
    return -1;
  }
  int r = inner_.close(h);
  after();
  return r;
}
int FaultyFileOps::sync(platform::Handle h) {
  FAULTY_CALL(Op::kSync, -1, inner_.sync(h));
}
int FaultyFileOps::remove(const std::string& name) {
  FAULTY_CALL(Op::kRemove, -1, inner_.remove(name));
}
int FaultyFileOps::rename(const std::string& from, const std::string& to) {
  FAULTY_CALL(Op::kRename, -1, inner_.rename(from, to));
}
int FaultyFileOps::info(platform::Handle h, platform::FileInfo& out) {
  FAULTY_CALL(Op::kInfo, -1, inner_.info(h, out));
}
int FaultyFileOps::info_by_name(const std::string& name, platform::FileInfo& out) {
  FAULTY_CALL(Op::kInfo, -1, inner_.info_by_name(name, out));
}
int FaultyFileOps::set_mode(platform::Handle h, uint32_t mode) {
  FAULTY_CALL(Op::kSetMode, -1, inner_.set_mode(h, mode));
}
int FaultyFileOps::lock(platform::Handle h, platform::LockMode mode) {
  FAULTY_CALL(Op::kLock, -1, inner_.lock(h, mode));
}
int FaultyFileOps::get_stamp(platform::Handle h, platform::DosStamp& stamp) {
  FAULTY_CALL(Op::kGetStamp, -1, inner_.get_stamp(h, stamp));
}
int FaultyFileOps::set_stamp(platform::Handle h, const platform::DosStamp& stamp) {
  FAULTY_CALL(Op::kSetStamp, -1, inner_.set_stamp(h, stamp));
}
int FaultyFileOps::list_directory(const std::string& name,
                                  std::vector<platform::DirectoryItem>& out) {
  FAULTY_CALL(Op::kList, -1, inner_.list_directory(name, out));
}

#undef FAULTY_CALL

int run_forked(const std::function<int()>& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = fn();
    std::fflush(nullptr);
    ::_exit(status);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace testing_support
