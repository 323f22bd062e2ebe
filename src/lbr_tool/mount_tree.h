// What lbr mount shows, apart from the file system interface that serves
// it: every node by the inode number the mount gives it, looked up, listed,
// opened and read, each call answering with the errno a file system gives.
//
//  - A folder given is mirrored with its sub-folders; in it a library file
//    (.LBR, or a compressed library .LQR, .LZR, .LYR, any letter case) is
//    shown as a folder of the same name holding its members. A folder
//    cannot share its name with a file beside it, so no real folder can
//    clash with a library's. Other files are shown as they are, unless
//    libraries_only; symbolic links as links, leading where they lead.
//  - A library given is shown at the mount's root; a standalone compressed
//    file given, as the file it expands to. Several sources: each under its
//    own name at the root.
//  - A library's folder holds what lbr extract writes: the same names (the
//    same safe-name rule, a name taken twice given extract -k's numbered
//    name), the same dates (an undated member: the library's own time),
//    the exact sizes. Inside libraries inode numbers are new for each state
//    of the library, so the kernel keeps members' pages (keep_cache) and
//    their attributes for as long as it likes.
//  - Members are read through (their sizes and verdicts made) on worker
//    threads kept for the life of the mount: all of a library's as soon as
//    its folder is looked into, and the libraries of a folder once it is
//    listed, in its order, while what they make ahead of a reader takes at
//    most half the cache. A call that needs a member not read through yet
//    reads it itself (or waits for the worker at it).
//  - Every call may come from any thread: one lock guards the tree, left
//    while a member is read through and while bytes are read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "members/mount_cache.h"
#include "members/mount_library.h"
#include "platform/mount_host.h"

namespace lbr_tool {

struct MountOptions {
  std::vector<std::string> sources;  // absolute host paths
  std::string mountpoint;
  bool foreground = false;
  bool writable = false;
  bool raw = false;
  members::TextMode text = members::TextMode::kOff;
  bool lower = false;
  bool recursive = false;
  bool libraries_only = false;
  // Each library shown as what lbr salvage would write of it.
  bool salvage = false;
  uint64_t cache_bytes = members::DecodedCache::kDefaultBudget;
  // Files 0444 and folders 0555; with -w 0644 and 0755.
  uint32_t umask = 0222;
  int jobs = 1;
  std::vector<std::string> fuse_options;  // -o options passed on
};

struct MountAttr {
  uint64_t ino = 0;
  enum class Kind { kFile, kFolder, kLink } kind = Kind::kFile;
  uint64_t size = 0;
  int64_t modified = 0;
  // Its nanoseconds, for what the host gives them (a folder's listing is
  // kept by the kernel while its time stays the same).
  int64_t modified_ns = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t links = 1;
  // How long the kernel may keep the name's answer, and these attributes.
  double entry_timeout = 0, attr_timeout = 0;
};

struct MountDirItem {
  std::string name;
  uint64_t ino = 0;
  MountAttr::Kind kind = MountAttr::Kind::kFile;
  // Its attributes, when they are known without any work (a member read
  // through, a host file looked at): a listing may hand them on.
  bool known = false;
  MountAttr attr;
};

// What a read gives: bytes the mount holds (no copy made), bytes of its
// own, or (`file` set) `size` bytes of a host file from `file_offset`, to be
// handed on from the file itself.
struct MountRead {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::shared_ptr<const std::vector<uint8_t>> held;
  std::vector<uint8_t> own;
  std::shared_ptr<platform::HostFile> file;
  uint64_t file_offset = 0;
};

class MountTree {
 public:
  static constexpr uint64_t kRoot = 1;

  explicit MountTree(const MountOptions& options);
  ~MountTree();
  MountTree(const MountTree&) = delete;
  MountTree& operator=(const MountTree&) = delete;


  int lookup(uint64_t parent, const std::string& name, MountAttr& out);
  int getattr(uint64_t ino, MountAttr& out);
  int readdir(uint64_t ino, std::vector<MountDirItem>& out);
  int readlink(uint64_t ino, std::string& out);
  // `write`: opened for writing (-w only). keep_cache: the kernel may keep
  // the pages it has of this node. `offer`, when given: at the first open
  // of a member small enough, its whole bytes, for the kernel to keep
  // before any read asks (no read then goes to the mount).
  int open(uint64_t ino, bool write, bool truncate, uint64_t& handle, bool& keep_cache,
           MountRead* offer = nullptr);
  int read(uint64_t handle, uint64_t offset, size_t size, MountRead& out);
  int write(uint64_t handle, uint64_t offset, const uint8_t* data, size_t size);
  // The close of a handle that may have been written: its member added.
  int flush(uint64_t handle);
  void release(uint64_t handle);
  int getxattr(uint64_t ino, const std::string& name, std::string& value);
  int listxattr(uint64_t ino, std::vector<std::string>& names);

  // Writes, -w only (else EROFS).
  int create(uint64_t parent, const std::string& name, MountAttr& out, uint64_t& handle);
  int unlink(uint64_t parent, const std::string& name);
  int rename(uint64_t parent, const std::string& name, uint64_t new_parent,
             const std::string& new_name);
  int mkdir(uint64_t parent, const std::string& name);
  // A change of size (truncate); other changes of attributes are taken
  // and ignored on files being written, refused elsewhere.
  int setattr(uint64_t ino, const uint64_t* size, uint64_t handle, MountAttr& out);

  const MountOptions& options() const { return options_; }
  const members::DecodedCache& cache() const { return cache_; }
  // Called by a thread answering a call before it waits for work (a
  // member read through, a stream, a write): the file system interface
  // may let another answer meanwhile.
  void set_before_wait(void (*hook)()) { before_wait_ = hook; }

 private:
  struct Node;
  struct Library;
  struct Salvage;
  struct Handle;
  class Writes;
  // Work a call needs done before it can go on (a member read through, a
  // library salvaged), done outside the lock.
  using Due = std::function<void()>;
  // Returned inside the lock for a call that needs due_ done.
  static constexpr int kPassFirst = -1000;

  // Runs the call under the lock, doing outside it whatever work it needs
  // first, and then running it again.
  template <typename Call>
  int locked(Call&& call);
  int lookup_locked(uint64_t parent, const std::string& name, MountAttr& out);
  int readdir_locked(uint64_t ino, std::vector<MountDirItem>& out);
  int open_locked(uint64_t ino, bool write, bool truncate, uint64_t& handle, bool& keep_cache,
                  bool& offer);
  int listxattr_locked(uint64_t ino, std::vector<std::string>& names);
  int getxattr_locked(uint64_t ino, const std::string& name, std::string& value);
  int create_locked(uint64_t parent, const std::string& name, MountAttr& out, uint64_t& handle);
  int unlink_locked(uint64_t parent, const std::string& name);
  int rename_locked(uint64_t parent, const std::string& name, uint64_t new_parent,
                    const std::string& new_name);
  int mkdir_locked(uint64_t parent);
  int setattr_locked(uint64_t ino, const uint64_t* size, uint64_t handle, MountAttr& out);
  // The files salvage would write for a library node (--salvage), made
  // when first looked at and again once the library changed: 0, or
  // kPassFirst with due_ set, or the errno.
  int salvaged(uint64_t ino, Salvage*& out);
  void run_salvage(uint64_t ino, std::shared_ptr<Salvage> salvage, const std::string& host);
  void fetch_salvaged(std::shared_ptr<Salvage> salvage, uint32_t generation, size_t index,
                      const std::string& host);
  // A library's members given to the workers (once per state).
  void give_to_workers(uint64_t ino, Library& lib, bool urgent);
  // A worker's piece: the library of that node opened and given to them.
  void read_ahead(uint64_t ino);

  uint64_t add_node(Node node);
  Node* node(uint64_t ino);
  uint64_t child_of(uint64_t parent, const std::string& name, const Node& like);
  bool is_library_name(const std::string& name) const;
  // The library of a library node, settled: opened or re-read when its file
  // changed, its names given. nullptr when the node holds none.
  Library* settle(uint64_t ino);
  // The library of a library node, made but not read yet.
  std::shared_ptr<Library> new_library(uint64_t ino);
  void name_members(uint64_t ino, Library& lib);
  int attr_of(uint64_t ino, MountAttr& out);
  void member_attr(const Library& lib, const members::MountMember& m, MountAttr& out) const;
  void timeouts(const Node& n, MountAttr& out) const;
  int member_of(uint64_t ino, Library*& lib, members::MountMember*& member);
  void tell(const std::string& where, const std::string& what);
  int commit(Handle& h);
  std::string shown_path(uint64_t ino) const;

  MountOptions options_;
  members::DecodedCache cache_;
  std::mutex mutex_;
  Due due_;
  // Each hold of the lock, numbered: a library's file is looked at once
  // in each.
  uint64_t call_ = 0;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<uint64_t, std::shared_ptr<Handle>> handles_;
  uint64_t next_handle_ = 1;
  uint64_t next_library_ = 1;
  uint32_t user_ = 0, group_ = 0;
  int64_t started_ = 0;
  std::unique_ptr<Writes> writes_;
  void (*before_wait_)() = nullptr;
  void waiting() {
    if (before_wait_ != nullptr) before_wait_();
  }
  // Last: stopped first, before anything its pieces use.
  std::unique_ptr<members::mount_sources::Workers> workers_;
};

}  // namespace lbr_tool
