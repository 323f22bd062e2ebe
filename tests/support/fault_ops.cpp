/*
 * Passes file operations on to inner_, while letting a test make a chosen call fail or fall short,
 * or have the process signalled or ended after a chosen number of calls. A counted operation asks
 * next for its verdict, then calls inner_ or takes the planned code from errors_, and runs after
 * before it returns. The counters are shared by all operations of one object, so the order of
 * calls decides which one is hit. run_forked gives such a run its own process, so that its end can
 * be observed from outside.
 */
#include "support/fault_ops.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace testing_support {

// The names are looked up by the enum's value, so they must stand in the order of Op. The
// assertion notices a missing name but not two that are swapped.
const char* op_name(Op op) {
  static const char* const kNames[] = {
      "open", "create", "read", "write", "seek", "truncate", "close", "sync",
      "sync_folder", "remove", "rename", "final_name", "info", "set_mode",
      "set_owner", "lock", "get_stamp", "set_stamp", "list", "create_unnamed",
      "link", "sync_file_system", "make_folder", "open_folder", "hold_exclusive",
      "remove_unheld"};
  static_assert(sizeof kNames / sizeof kNames[0] == size_t(Op::kCount),
                "a name for every operation");
  return kNames[size_t(op)];
}

// Calls are numbered from 1 for each operation, so a plan of 3 hits the third call alone and the
// fourth passes again; 0 matches no call. When both plans name the same call, failing wins over
// falling short. Failed calls count towards total_ too.
FaultyFileOps::Verdict FaultyFileOps::next(Op op) {
  int n = ++counts_[size_t(op)];
  ++total_;
  if (fail_[size_t(op)] == n) return Verdict::kFail;
  if (short_[size_t(op)] == n) return Verdict::kShort;
  return Verdict::kPass;
}

// Runs once the operation has had its effect or its planned failure. With crash_after_ at 5, the
// fifth call is complete and the sixth never starts.
void FaultyFileOps::after() {
  if (signal_after_ > 0 && total_ >= signal_after_) {
    // Cleared before the signal is raised: total_ stays past the limit, so a handler that returns,
    // or makes file calls through this object, would otherwise set off the signal again.
    signal_after_ = 0;
    std::fflush(nullptr);
    ::raise(signal_);
  }
  if (crash_after_ > 0 && total_ >= crash_after_) {
    // _exit runs no destructors or exit handlers, so no cleanup hides the state a crash leaves
    // behind. It does not flush stdio either, hence the flush first.
    std::fflush(nullptr);
    ::_exit(99);
  }
}

// The call is a macro argument, so it is evaluated only after the verdict, and a planned failure
// never reaches inner_. A short verdict counts as a pass here; only read and write act on it. Both
// ways return, so nothing placed after the macro would run.
#define FAULTY_CALL(op, call)             \
  do {                                    \
    if (next(op) == Verdict::kFail) {     \
      after();                            \
      return errors_[size_t(op)];         \
    }                                     \
    Error result = call;                  \
    after();                              \
    return result;                        \
  } while (0)

platform::Error FaultyFileOps::open(const std::string& name,
                                    platform::OpenMode mode, Handle& out) {
  // Reset first, so that a planned failure leaves no stale handle with the caller.
  out = platform::kNoHandle;
  FAULTY_CALL(Op::kOpen, inner_.open(name, mode, out));
}
platform::Error FaultyFileOps::create_new(const std::string& name,
                                          uint32_t mode, Handle& out) {
  out = platform::kNoHandle;
  FAULTY_CALL(Op::kCreate, inner_.create_new(name, mode, out));
}
platform::Error FaultyFileOps::create_unnamed(const std::string& beside,
                                              uint32_t mode, Handle& out) {
  out = platform::kNoHandle;
  // Refused before next is asked: an unsupported operation is not counted, so it neither uses up a
  // planned failure nor brings the signal or crash nearer.
  if (!unnamed_) return EOPNOTSUPP;
  FAULTY_CALL(Op::kCreateUnnamed, inner_.create_unnamed(beside, mode, out));
}
platform::Error FaultyFileOps::link_new(Handle h, const std::string& name,
                                        bool temporary) {
  if (!unnamed_) return EOPNOTSUPP;
  FAULTY_CALL(Op::kLink, inner_.link_new(h, name, temporary));
}
platform::Error FaultyFileOps::open_folder(Handle parent, const std::string& name, bool make,
                                           Handle& out) {
  out = platform::kNoHandle;
  if (!folders_) return EOPNOTSUPP;
  FAULTY_CALL(Op::kOpenFolder, inner_.open_folder(parent, name, make, out));
}
std::string FaultyFileOps::name_in_folder(Handle folder, const std::string& name) {
  // Not a counted operation; without folder support the name is used as it stands.
  return folders_ ? inner_.name_in_folder(folder, name) : name;
}
platform::Error FaultyFileOps::hold_exclusive(Handle h, Handle& holder) {
  holder = platform::kNoHandle;
  if (!folders_) return EOPNOTSUPP;
  FAULTY_CALL(Op::kHoldExclusive, inner_.hold_exclusive(h, holder));
}
platform::Error FaultyFileOps::remove_unheld(const std::string& name) {
  if (!folders_) return EOPNOTSUPP;
  FAULTY_CALL(Op::kRemoveUnheld, inner_.remove_unheld(name));
}
platform::Error FaultyFileOps::sync_file_system(Handle h) {
  FAULTY_CALL(Op::kSyncFileSystem, inner_.sync_file_system(h));
}
platform::Error FaultyFileOps::read(Handle h, void* buffer, size_t count,
                                    size_t& got) {
  got = 0;
  Verdict v = next(Op::kRead);
  // A short read is still a success, just with fewer bytes: a request for 512 becomes one for 256,
  // and the caller has to notice from got.
  Error r = v == Verdict::kFail    ? errors_[size_t(Op::kRead)]
            : v == Verdict::kShort ? inner_.read(h, buffer, count / 2, got)
                                   : inner_.read(h, buffer, count, got);
  after();
  return r;
}
platform::Error FaultyFileOps::write(Handle h, const void* buffer,
                                     size_t count, size_t& done) {
  done = 0;
  Verdict v = next(Op::kWrite);
  // Holds the planned error from the start, so the failing case needs no branch and leaves done at
  // 0.
  Error r = errors_[size_t(Op::kWrite)];
  if (v == Verdict::kShort) {
    r = inner_.write(h, buffer, count / 2, done);
    // Unlike a short read, a short write reports an error although bytes have landed: of 1024, up
    // to 512 are written and done tells how many. An error from inner_ itself is kept.
    if (r == 0) r = ENOSPC;
  } else if (v == Verdict::kPass) {
    r = inner_.write(h, buffer, count, done);
  }
  after();
  return r;
}
platform::Error FaultyFileOps::seek(Handle h, int64_t offset,
                                    platform::Whence whence, int64_t& position) {
  FAULTY_CALL(Op::kSeek, inner_.seek(h, offset, whence, position));
}
platform::Error FaultyFileOps::truncate(Handle h, uint64_t size) {
  FAULTY_CALL(Op::kTruncate, inner_.truncate(h, size));
}
platform::Error FaultyFileOps::close(Handle h) {
  // A close that fails still releases the handle, as the system's does.
  if (next(Op::kClose) == Verdict::kFail) {
    // The result is dropped, because the caller is to see the planned error.
    inner_.close(h);
    after();
    return errors_[size_t(Op::kClose)];
  }
  Error r = inner_.close(h);
  after();
  return r;
}
platform::Error FaultyFileOps::sync(Handle h) {
  FAULTY_CALL(Op::kSync, inner_.sync(h));
}
platform::Error FaultyFileOps::sync_folder_of(const std::string& name) {
  FAULTY_CALL(Op::kSyncFolder, inner_.sync_folder_of(name));
}
platform::Error FaultyFileOps::remove(const std::string& name) {
  FAULTY_CALL(Op::kRemove, inner_.remove(name));
}
platform::Error FaultyFileOps::rename(const std::string& from,
                                      const std::string& to) {
  FAULTY_CALL(Op::kRename, inner_.rename(from, to));
}
platform::Error FaultyFileOps::final_name(const std::string& name,
                                          std::string& out) {
  FAULTY_CALL(Op::kFinalName, inner_.final_name(name, out));
}
platform::Error FaultyFileOps::info(Handle h, platform::FileInfo& out) {
  FAULTY_CALL(Op::kInfo, inner_.info(h, out));
}
platform::Error FaultyFileOps::info_by_name(const std::string& name,
                                            platform::FileInfo& out) {
  // Shares its count with info, so a failure planned for the second kInfo call may hit either
  // method.
  FAULTY_CALL(Op::kInfo, inner_.info_by_name(name, out));
}
platform::Error FaultyFileOps::set_mode(Handle h, uint32_t mode) {
  FAULTY_CALL(Op::kSetMode, inner_.set_mode(h, mode));
}
platform::Error FaultyFileOps::set_owner(Handle h, uint32_t owner,
                                         uint32_t group) {
  FAULTY_CALL(Op::kSetOwner, inner_.set_owner(h, owner, group));
}
platform::Error FaultyFileOps::lock(Handle h, platform::LockMode mode) {
  FAULTY_CALL(Op::kLock, inner_.lock(h, mode));
}
platform::Error FaultyFileOps::get_stamp(Handle h, platform::DosStamp& stamp) {
  FAULTY_CALL(Op::kGetStamp, inner_.get_stamp(h, stamp));
}
platform::Error FaultyFileOps::set_stamp(Handle h,
                                         const platform::DosStamp& stamp) {
  FAULTY_CALL(Op::kSetStamp, inner_.set_stamp(h, stamp));
}
platform::Error FaultyFileOps::list_directory(
    const std::string& name, std::vector<platform::DirectoryItem>& out) {
  FAULTY_CALL(Op::kList, inner_.list_directory(name, out));
}

platform::Error FaultyFileOps::make_folder(const std::string& name, uint32_t mode) {
  FAULTY_CALL(Op::kMakeFolder, inner_.make_folder(name, mode));
}

#undef FAULTY_CALL

// Replaces only the name made last, wherever it occurs, so that output holding a changing
// temporary name can be compared with fixed text. With nothing made, the text comes back
// unchanged.
std::string with_temporary_named(std::string out, const Recorder& ops) {
  if (ops.made.empty()) return out;
  const std::string& name = ops.made.back();
  for (size_t at; (at = out.find(name)) != std::string::npos;)
    out.replace(at, name.size(), "TEMP");
  return out;
}

int run_forked(const std::function<int()>& fn) {
  // Whatever is still buffered would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child works on its own copy of memory, so what fn changes or records there is lost to
    // the parent. Only the status comes back, cut to its low 8 bits: 256 would arrive as 0.
    int status = fn();
    std::fflush(nullptr);
    ::_exit(status);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A death by signal is mapped the way shells do it: signal 15 gives 143. A plain exit with 143
  // looks the same, so fn should keep its own statuses below 128.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace testing_support
