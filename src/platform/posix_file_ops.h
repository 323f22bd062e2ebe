// The real file services, on a POSIX system.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_ops.h"
#include "platform/paths.h"

struct stat;

namespace platform {

class PosixFileOps : public FileOps {
 public:
  // Names that are not absolute are taken inside `root` ("" for the
  // current directory).
  explicit PosixFileOps(std::string root = "", NameRule rule = NameRule::kDos)
      : paths_(std::move(root), rule) {}
  ~PosixFileOps() override;

  Error open(const std::string& name, OpenMode mode, Handle& out) override;
  Error open_with_info(const std::string& name, OpenMode mode, Handle& out,
                       FileInfo& info) override;
  Error create_new(const std::string& name, uint32_t mode, Handle& out) override;
  Error read(Handle h, void* buffer, size_t count, size_t& got) override;
  Error read_at(Handle h, uint64_t offset, void* buffer, size_t count,
                size_t& got) override;
  Error write(Handle h, const void* buffer, size_t count, size_t& done) override;
  Error seek(Handle h, int64_t offset, Whence whence, int64_t& position) override;
  Error truncate(Handle h, uint64_t size) override;
  Error close(Handle h) override;
  Error sync(Handle h) override;
  Error sync_file_system(Handle h) override;
  Error sync_folder_of(const std::string& name) override;
  Error remove(const std::string& name) override;
  Error rename(const std::string& from, const std::string& to) override;
  Error final_name(const std::string& name, std::string& out) override;
  Error rename_new(const std::string& from, const std::string& to) override;
  Error create_unnamed(const std::string& beside, uint32_t mode,
                       Handle& out) override;
  Error link_new(Handle h, const std::string& name, bool temporary) override;
  Error info(Handle h, FileInfo& out) override;
  Error info_by_name(const std::string& name, FileInfo& out) override;
  Error set_mode(Handle h, uint32_t mode) override;
  Error set_owner(Handle h, uint32_t owner, uint32_t group) override;
  Error lock(Handle h, LockMode mode) override;
  Error get_stamp(Handle h, DosStamp& stamp) override;
  Error set_stamp(Handle h, const DosStamp& stamp) override;
  Error set_local_time(Handle h, const DateRecord& date,
                       const TimeRecord& time) override;
  Error make_folder(const std::string& name, uint32_t mode) override;
  Error list_directory(const std::string& name,
                       std::vector<DirectoryItem>& out) override;
  Error open_folder(Handle parent, const std::string& name, bool make,
                    Handle& out) override;
  std::string name_in_folder(Handle folder, const std::string& name) override;
  Error hold_exclusive(Handle h, Handle& holder) override;
  Error remove_unheld(const std::string& name) override;
  // Also forgets what was learned of folders: the run is over.
  void close_all() override;

 private:
  // A host path as the *at calls take it: a folder's handle (AT_FDCWD for
  // the current one) and a path from there.
  struct At {
    int dir;
    std::string path;
  };
  At at(const std::string& path);
  Error open_regular(const std::string& name, OpenMode mode, Handle& out,
                     struct stat& st);

  Handle track(int fd) {
    std::lock_guard<std::mutex> hold(open_mutex_);
    open_.insert(fd);
    return fd;
  }

  template <typename Op>
  Error on_existing(const std::string& name, std::string& used, Op op);

  void forget(const std::string& path);
  void note_made(const std::string& path);

  HostPaths paths_;
  // Threads may each work on files of their own through one object: the
  // tables below are kept under this.
  std::mutex open_mutex_;
  std::set<Handle> open_;
  // Files create_new made, by host path, that no rename or remove has
  // taken away yet: removed if a signal ends the run (platform/signals.h).
  std::map<std::string, int> made_;
  // The host path of each folder open_folder() opened, for a system
  // without /proc, where a folder is named by its path.
  std::map<Handle, std::string> folders_;
};

}  // namespace platform
