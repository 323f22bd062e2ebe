// File operations that fail on demand: the n-th call of one kind fails or
// comes up short, or the process ends abruptly, or is sent a signal, after
// the k-th operation.
#pragma once

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace testing_support {

enum class Op {
  kOpen, kCreate, kRead, kWrite, kSeek, kTruncate, kClose, kSync, kSyncFolder,
  kRemove, kRename, kFinalName, kInfo, kSetMode, kSetOwner, kLock, kGetStamp,
  kSetStamp, kList, kCreateUnnamed, kLink, kSyncFileSystem, kMakeFolder, kOpenFolder,
  kHoldExclusive, kRemoveUnheld, kCount
};
const char* op_name(Op op);

class FaultyFileOps : public platform::FileOps {
 public:
  explicit FaultyFileOps(platform::FileOps& inner) : inner_(inner) {}

  // The n-th call (from 1) of that kind fails with EIO, or the error given.
  void fail_nth(Op op, int n, platform::Error error = EIO) {
    fail_[size_t(op)] = n;
    errors_[size_t(op)] = error;
  }
  // The n-th call of that kind from now on fails with EIO.
  void fail_next(Op op, int n = 1) { fail_nth(op, counts_[size_t(op)] + n); }
  // The n-th read moves only half the bytes asked for; the n-th write
  // moves half and then fails with ENOSPC, as a full disk does.
  void short_nth(Op op, int n) { short_[size_t(op)] = n; }
  void short_next(Op op, int n = 1) { short_[size_t(op)] = counts_[size_t(op)] + n; }
  // The process ends at once (_exit with status 99) right after the k-th
  // operation of any kind.
  void crash_after(int k) { crash_after_ = k; }
  // The process sends itself the signal right after the k-th operation of
  // any kind, once.
  void signal_after(int k, int signal_number) {
    signal_after_ = k;
    signal_ = signal_number;
  }
  // Files with no name (create_unnamed, link_new) are passed on to the
  // inner operations, counted and failed like any other; without this, the
  // run is told they are not offered and makes named temporary files.
  void offer_unnamed_files() { unnamed_ = true; }
  // Folders held open (open_folder, name_in_folder) and the marks of live
  // temporary files (hold_exclusive, remove_unheld) are passed on too,
  // counted and failed like any other; without this, the run is told
  // they are not offered and names folders by their paths.
  void offer_open_folders() { folders_ = true; }
  int count(Op op) const { return counts_[size_t(op)]; }
  int total() const { return total_; }

  using Error = platform::Error;
  using Handle = platform::Handle;
  Error open(const std::string& name, platform::OpenMode mode, Handle& out) override;
  Error create_new(const std::string& name, uint32_t mode, Handle& out) override;
  Error read(Handle h, void* buffer, size_t count, size_t& got) override;
  Error write(Handle h, const void* buffer, size_t count, size_t& done) override;
  Error seek(Handle h, int64_t offset, platform::Whence whence, int64_t& position) override;
  Error truncate(Handle h, uint64_t size) override;
  Error close(Handle h) override;
  Error sync(Handle h) override;
  Error sync_folder_of(const std::string& name) override;
  Error remove(const std::string& name) override;
  Error rename(const std::string& from, const std::string& to) override;
  Error final_name(const std::string& name, std::string& out) override;
  Error info(Handle h, platform::FileInfo& out) override;
  Error info_by_name(const std::string& name, platform::FileInfo& out) override;
  Error set_mode(Handle h, uint32_t mode) override;
  Error set_owner(Handle h, uint32_t owner, uint32_t group) override;
  Error lock(Handle h, platform::LockMode mode) override;
  Error get_stamp(Handle h, platform::DosStamp& stamp) override;
  Error set_stamp(Handle h, const platform::DosStamp& stamp) override;
  Error list_directory(const std::string& name,
                       std::vector<platform::DirectoryItem>& out) override;
  Error create_unnamed(const std::string& beside, uint32_t mode, Handle& out) override;
  Error link_new(Handle h, const std::string& name, bool temporary) override;
  Error sync_file_system(Handle h) override;
  Error make_folder(const std::string& name, uint32_t mode) override;
  Error open_folder(Handle parent, const std::string& name, bool make, Handle& out) override;
  std::string name_in_folder(Handle folder, const std::string& name) override;
  Error hold_exclusive(Handle h, Handle& holder) override;
  Error remove_unheld(const std::string& name) override;
  void close_all() override { inner_.close_all(); }

 private:
  enum class Verdict { kPass, kFail, kShort };
  Verdict next(Op op);
  void after();

  platform::FileOps& inner_;
  std::array<int, size_t(Op::kCount)> counts_{};
  std::array<int, size_t(Op::kCount)> fail_{};
  std::array<platform::Error, size_t(Op::kCount)> errors_{};
  std::array<int, size_t(Op::kCount)> short_{};
  int crash_after_ = 0;
  int signal_after_ = 0;
  int signal_ = 0;
  int total_ = 0;
  bool unnamed_ = false;
  bool folders_ = false;
};

// Notes the names of the files the run makes with create_new.
class Recorder : public FaultyFileOps {
 public:
  explicit Recorder(platform::FileOps& inner) : FaultyFileOps(inner) {}
  Error create_new(const std::string& name, uint32_t mode, Handle& out) override {
    made.push_back(name);
    return FaultyFileOps::create_new(name, mode, out);
  }
  std::vector<std::string> made;
};

// The output with the name of the last file the run made, its temporary
// file, written as "TEMP".
std::string with_temporary_named(std::string out, const Recorder& ops);

// Runs fn in a child process and returns its exit status (128 + signal
// when it was killed).
int run_forked(const std::function<int()>& fn);

}  // namespace testing_support
