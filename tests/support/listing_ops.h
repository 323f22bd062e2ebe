// File operations that know only directory listings, given by the name
// they are asked for; every other operation fails.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace testing_support {

class ListingOps : public platform::FileOps {
 public:
  std::map<std::string, std::vector<platform::DirectoryItem>> dirs;
  std::vector<std::string> asked;

  platform::Handle open(const std::string&, platform::OpenMode) override { return -1; }
  platform::Handle create(const std::string&) override { return -1; }
  long read(platform::Handle, void*, size_t) override { return -1; }
  long write(platform::Handle, const void*, size_t) override { return -1; }
  int64_t seek(platform::Handle, int64_t, platform::Whence) override { return -1; }
  int close(platform::Handle) override { return -1; }
  int sync(platform::Handle) override { return -1; }
  int remove(const std::string&) override { return -1; }
  int rename(const std::string&, const std::string&) override { return -1; }
  int info(platform::Handle, platform::FileInfo&) override { return -1; }
  int info_by_name(const std::string&, platform::FileInfo&) override { return -1; }
  int set_mode(platform::Handle, uint32_t) override { return -1; }
  int lock(platform::Handle, platform::LockMode) override { return -1; }
  int get_stamp(platform::Handle, platform::DosStamp&) override { return -1; }
  int set_stamp(platform::Handle, const platform::DosStamp&) override { return -1; }
  int list_directory(const std::string& name,
                     std::vector<platform::DirectoryItem>& out) override {
    asked.push_back(name);
    auto it = dirs.find(name);
    if (it == dirs.end()) return -1;
    out = it->second;
    return 0;
  }
  int error() const override { return 2; }
  void close_all() override {}
};

}  // namespace testing_support
