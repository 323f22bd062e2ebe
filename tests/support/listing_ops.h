// File operations that know only directory listings, given by the name
// they are asked for; every other operation fails.
#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace testing_support {

// A test fills dirs, passes the object to code that takes a platform::FileOps, then reads asked to
// see which folders were requested and in what order. No call here reaches the real file system.
// Calls that take a name fail with ENOENT and calls that take a Handle fail with EBADF, so the
// code under test never gets an open handle from it.
class ListingOps : public platform::FileOps {
 public:
  using Error = platform::Error;
  using Handle = platform::Handle;
  // Keys must match the requested name exactly: "a" and "a/" are two different entries.
  std::map<std::string, std::vector<platform::DirectoryItem>> dirs;
  std::vector<std::string> asked;

  Error open(const std::string&, platform::OpenMode, Handle&) override { return ENOENT; }
  Error create_new(const std::string&, uint32_t, Handle&) override { return ENOENT; }
  Error read(Handle, void*, size_t, size_t&) override { return EBADF; }
  Error write(Handle, const void*, size_t, size_t&) override { return EBADF; }
  Error seek(Handle, int64_t, platform::Whence, int64_t&) override { return EBADF; }
  Error truncate(Handle, uint64_t) override { return EBADF; }
  Error close(Handle) override { return EBADF; }
  Error sync(Handle) override { return EBADF; }
  Error sync_folder_of(const std::string&) override { return ENOENT; }
  Error remove(const std::string&) override { return ENOENT; }
  Error rename(const std::string&, const std::string&) override { return ENOENT; }
  Error final_name(const std::string&, std::string&) override { return ENOENT; }
  Error info(Handle, platform::FileInfo&) override { return EBADF; }
  Error info_by_name(const std::string&, platform::FileInfo&) override { return ENOENT; }
  Error set_mode(Handle, uint32_t) override { return EBADF; }
  Error set_owner(Handle, uint32_t, uint32_t) override { return EBADF; }
  Error lock(Handle, platform::LockMode) override { return EBADF; }
  Error get_stamp(Handle, platform::DosStamp&) override { return EBADF; }
  Error set_stamp(Handle, const platform::DosStamp&) override { return EBADF; }
  Error list_directory(const std::string& name,
                       std::vector<platform::DirectoryItem>& out) override {
    // Recorded before the lookup, so names that fail with ENOENT show up too, and repeats are
    // kept.
    asked.push_back(name);
    auto it = dirs.find(name);
    if (it == dirs.end()) return ENOENT;
    // Replaces whatever out held; on ENOENT out is left untouched.
    out = it->second;
    return 0;
  }
  void close_all() override {}
};

}  // namespace testing_support
