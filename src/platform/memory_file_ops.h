// File operations over files held in memory, for reading only: bytes that
// were made in memory (a library decoded from a compressed file) opened and
// read as any file is, so that the code reading them is the code that
// reads files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

class MemoryFileOps : public FileOps {
 public:
  // A file of that name holding these bytes; a file of the same name
  // before it is replaced for later opens.
  void add(const std::string& name, std::vector<uint8_t> bytes);

  // Opens for reading only (EROFS for anything else), ENOENT for a name
  // never added.
  Error open(const std::string& name, OpenMode mode, Handle& out) override;
  Error create_new(const std::string& name, uint32_t mode, Handle& out) override;
  Error read(Handle h, void* buffer, size_t count, size_t& got) override;
  Error write(Handle h, const void* buffer, size_t count, size_t& done) override;
  Error seek(Handle h, int64_t offset, Whence whence, int64_t& position) override;
  Error truncate(Handle h, uint64_t size) override;
  Error close(Handle h) override;
  Error sync(Handle h) override;
  Error sync_folder_of(const std::string& name) override;
  Error remove(const std::string& name) override;
  Error rename(const std::string& from, const std::string& to) override;
  // No name here is a link: every name is its own.
  Error final_name(const std::string& name, std::string& out) override;
  Error info(Handle h, FileInfo& out) override;
  Error info_by_name(const std::string& name, FileInfo& out) override;
  Error set_mode(Handle h, uint32_t mode) override;
  Error set_owner(Handle h, uint32_t owner, uint32_t group) override;
  // Always granted: nobody else can reach these files.
  Error lock(Handle h, LockMode mode) override;
  Error get_stamp(Handle h, DosStamp& stamp) override;
  Error set_stamp(Handle h, const DosStamp& stamp) override;
  Error list_directory(const std::string& name,
                       std::vector<DirectoryItem>& out) override;
  void close_all() override;

 private:
  struct Stored {
    std::vector<uint8_t> bytes;
    uint64_t inode = 0;
  };
  struct Opened {
    std::shared_ptr<const Stored> file;
    uint64_t position = 0;
  };
  Opened* find(Handle h);
  static void describe(const Stored& file, FileInfo& out);

  std::map<std::string, std::shared_ptr<const Stored>> files_;
  std::map<Handle, Opened> open_;
  Handle next_handle_ = 3;
  uint64_t next_inode_ = 1;
};

}  // namespace platform
