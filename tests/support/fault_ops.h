// File operations that fail on demand: the n-th call of one kind fails or
// comes up short, or the process ends abruptly after the k-th operation.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace testing_support {

enum class Op {
  kOpen, kCreate, kRead, kWrite, kSeek, kClose, kSync, kRemove, kRename,
  kInfo, kSetMode, kLock, kGetStamp, kSetStamp, kList, kCount
};
const char* op_name(Op op);

class FaultyFileOps : public platform::FileOps {
 public:
  explicit FaultyFileOps(platform::FileOps& inner) : inner_(inner) {}

  // The n-th call (from 1) of that kind fails with EIO.
  void fail_nth(Op op, int n) { fail_[size_t(op)] = n; }
  // The n-th read or write moves only half the bytes asked for.
  void short_nth(Op op, int n) { short_[size_t(op)] = n; }
  // The process ends at once (_exit with status 99) right after the k-th
  // operation of any kind.
  void crash_after(int k) { crash_after_ = k; }
  int count(Op op) const { return counts_[size_t(op)]; }
  int total() const { return total_; }

  platform::Handle open(const std::string& name, platform::OpenMode mode) override;
  platform::Handle create(const std::string& name) override;
  long read(platform::Handle h, void* buffer, size_t count) override;
  long write(platform::Handle h, const void* buffer, size_t count) override;
  int64_t seek(platform::Handle h, int64_t offset, platform::Whence whence) override;
  int close(platform::Handle h) override;
  int sync(platform::Handle h) override;
  int remove(const std::string& name) override;
  int rename(const std::string& from, const std::string& to) override;
  int info(platform::Handle h, platform::FileInfo& out) override;
  int info_by_name(const std::string& name, platform::FileInfo& out) override;
  int set_mode(platform::Handle h, uint32_t mode) override;
  int lock(platform::Handle h, platform::LockMode mode) override;
  int get_stamp(platform::Handle h, platform::DosStamp& stamp) override;
  int set_stamp(platform::Handle h, const platform::DosStamp& stamp) override;
  int list_directory(const std::string& name,
                     std::vector<platform::DirectoryItem>& out) override;
  int error() const override { return injected_ ? 5 /* EIO */ : inner_.error(); }
  void close_all() override { inner_.close_all(); }

 private:
  enum class Verdict { kPass, kFail, kShort };
  Verdict next(Op op);
  void after();

  platform::FileOps& inner_;
  std::array<int, size_t(Op::kCount)> counts_{};
  std::array<int, size_t(Op::kCount)> fail_{};
  std::array<int, size_t(Op::kCount)> short_{};
  int crash_after_ = 0;
  int total_ = 0;
  bool injected_ = false;
};

// Runs fn in a child process and returns its exit status (128 + signal
// when it was killed).
int run_forked(const std::function<int()>& fn);

}  // namespace testing_support
