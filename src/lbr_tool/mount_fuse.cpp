// lbr mount's file system interface: libfuse 3's low-level interface,
// loaded only when lbr mount runs (the lbr program names no libfuse), each
// of its functions taken into a pointer typed from its header. The
// low-level interface lets the mount choose its inode numbers (one per
// member and state of its library, so that the kernel may keep their pages
// and attributes), give each answer its own timeouts, and skip the path
// look-ups of the high-level interface.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "lbr_tool/mount_fuse.h"
#include "lbr_tool/mount_tree.h"
#include "platform/mount_host.h"
#include "platform/shared_library.h"

namespace lbr_tool {
namespace {

// Every libfuse function the mount calls.
struct Fuse {
  decltype(&fuse_session_new) session_new = nullptr;
  decltype(&fuse_session_mount) session_mount = nullptr;
  decltype(&fuse_session_unmount) session_unmount = nullptr;
  decltype(&fuse_session_destroy) session_destroy = nullptr;
  decltype(&fuse_set_signal_handlers) set_signal_handlers = nullptr;
  decltype(&fuse_remove_signal_handlers) remove_signal_handlers = nullptr;
  decltype(&fuse_daemonize) daemonize = nullptr;
  decltype(&fuse_opt_add_arg) opt_add_arg = nullptr;
  decltype(&fuse_opt_free_args) opt_free_args = nullptr;
  decltype(&fuse_reply_err) reply_err = nullptr;
  decltype(&fuse_reply_none) reply_none = nullptr;
  decltype(&fuse_reply_entry) reply_entry = nullptr;
  decltype(&fuse_reply_create) reply_create = nullptr;
  decltype(&fuse_reply_attr) reply_attr = nullptr;
  decltype(&fuse_reply_readlink) reply_readlink = nullptr;
  decltype(&fuse_reply_open) reply_open = nullptr;
  decltype(&fuse_reply_write) reply_write = nullptr;
  decltype(&fuse_reply_buf) reply_buf = nullptr;
  decltype(&fuse_reply_data) reply_data = nullptr;
  decltype(&fuse_reply_statfs) reply_statfs = nullptr;
  decltype(&fuse_reply_xattr) reply_xattr = nullptr;
  decltype(&fuse_add_direntry) add_direntry = nullptr;
  decltype(&fuse_add_direntry_plus) add_direntry_plus = nullptr;
  decltype(&fuse_req_userdata) req_userdata = nullptr;
  decltype(&fuse_lowlevel_notify_store) notify_store = nullptr;
  decltype(&fuse_session_receive_buf) receive_buf = nullptr;
  decltype(&fuse_session_process_buf) process_buf = nullptr;
  decltype(&fuse_session_fd) session_fd = nullptr;
  decltype(&fuse_session_exited) session_exited = nullptr;

  bool take(platform::SharedLibrary& so) {
    return so.find("fuse_session_new", session_new) &&
           so.find("fuse_session_mount", session_mount) &&
           so.find("fuse_session_unmount", session_unmount) &&
           so.find("fuse_session_destroy", session_destroy) &&
           so.find("fuse_set_signal_handlers", set_signal_handlers) &&
           so.find("fuse_remove_signal_handlers", remove_signal_handlers) &&
           so.find("fuse_daemonize", daemonize) && so.find("fuse_opt_add_arg", opt_add_arg) &&
           so.find("fuse_opt_free_args", opt_free_args) && so.find("fuse_reply_err", reply_err) &&
           so.find("fuse_reply_none", reply_none) && so.find("fuse_reply_entry", reply_entry) &&
           so.find("fuse_reply_create", reply_create) && so.find("fuse_reply_attr", reply_attr) &&
           so.find("fuse_reply_readlink", reply_readlink) &&
           so.find("fuse_reply_open", reply_open) && so.find("fuse_reply_write", reply_write) &&
           so.find("fuse_reply_buf", reply_buf) && so.find("fuse_reply_data", reply_data) && so.find("fuse_reply_statfs", reply_statfs) &&
           so.find("fuse_reply_xattr", reply_xattr) &&
           so.find("fuse_add_direntry", add_direntry) &&
           so.find("fuse_add_direntry_plus", add_direntry_plus) &&
           so.find("fuse_req_userdata", req_userdata) &&
           so.find("fuse_lowlevel_notify_store", notify_store) &&
           so.find("fuse_session_receive_buf", receive_buf) &&
           so.find("fuse_session_process_buf", process_buf) &&
           so.find("fuse_session_fd", session_fd) &&
           so.find("fuse_session_exited", session_exited);
  }
};

Fuse fuse;

// The request loop. One thread at a time receives requests (the
// receiver) and answers what it received itself, so that a program asking
// one thing after another is answered by the thread that was already
// looking, with no other woken in between. Between requests the receiver
// goes on looking for a while (kSpin) before it sleeps on the device. A
// thread about to wait (a member read through, a stream, a write, pages
// given to the kernel) first hands the receiving to another, started when
// none is free, so that no answer waits behind another's work.
class Loop {
 public:
  explicit Loop(fuse_session* se) : se_(se), fd_(fuse.session_fd(se)) {}

  int run() {
    platform::set_nonblocking(fd_);
    start();
    // Signals come here (the other threads take none): the handlers
    // libfuse set mark the session as ended.
    while (!fuse.session_exited(se_)) platform::wait_ready(-1, stop_, 200);
    stop_.raise();
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
      all.swap(threads_);
    }
    for (std::thread& t : all) t.join();
    return 0;
  }

  // Before a wait: the receiving goes to another thread.
  static void before_wait() {
    if (current_ == nullptr || !receiving_) return;
    receiving_ = false;
    current_->hand_over();
  }

 private:
  static constexpr int64_t kSpin = 100000;  // nanoseconds of looking
  static constexpr size_t kMostThreads = 32;

  void start() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ending_ || threads_.size() >= kMostThreads) return;
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // The threads there are go on; the receiving waits for one.
    }
  }

  void hand_over() {
    bool more = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      more = free_ == 0;
    }
    if (more) start();
    receive_.unlock();
  }

  // One request into buf: >0 received, 0 the session ended, <0 again.
  int receive(fuse_buf& buf) {
    int64_t since = 0;
    for (;;) {
      if (fuse.session_exited(se_)) return 0;
      int res = fuse.receive_buf(se_, &buf);
      if (res != -EAGAIN) return res == -EINTR ? -1 : res;
      int64_t now = platform::steady_nanoseconds();
      if (since == 0) since = now;
      if (now - since < kSpin) continue;
      platform::wait_ready(fd_, stop_, -1);
      since = 0;
    }
  }

  void serve() {
    platform::block_signals_in_this_thread();
    current_ = this;
    fuse_buf buf;
    std::memset(&buf, 0, sizeof buf);
    for (;;) {
      if (!receiving_) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          ++free_;
        }
        receive_.lock();
        receiving_ = true;
        std::lock_guard<std::mutex> hold(mutex_);
        --free_;
      }
      int res = receive(buf);
      if (res == 0) break;
      if (res < 0) continue;
      fuse.process_buf(se_, &buf);
    }
    if (receiving_) {
      receiving_ = false;
      receive_.unlock();
    }
    std::free(buf.mem);
  }

  fuse_session* se_;
  int fd_;
  platform::Wakeup stop_;
  std::mutex receive_;  // held by the receiver
  std::mutex mutex_;    // of what follows
  std::vector<std::thread> threads_;
  size_t free_ = 0;  // threads waiting to receive
  bool ending_ = false;
  static thread_local Loop* current_;
  static thread_local bool receiving_;
};

thread_local Loop* Loop::current_ = nullptr;
thread_local bool Loop::receiving_ = false;

// A folder's listing, handed out in pieces by readdir: made anew for the
// piece at its start, kept for the others, dropped once it was all handed
// out. Folders are not opened (the kernel is told so where it can take
// it): a listing belongs to its folder, not to an open of it.
struct Listing {
  std::vector<MountDirItem> items;
};

struct Mounted {
  MountTree& tree;
  std::mutex mutex;  // of the listings
  std::map<uint64_t, Listing> listings;
  bool open_folders = true;  // the kernel cannot do without opendir
  fuse_session* session = nullptr;
};

Mounted& mounted(fuse_req_t req) { return *static_cast<Mounted*>(fuse.req_userdata(req)); }

uint32_t uid = 0, gid = 0;

void to_stat(const MountAttr& a, struct stat& st) {
  std::memset(&st, 0, sizeof st);
  st.st_ino = ino_t(a.ino);
  switch (a.kind) {
    case MountAttr::Kind::kFolder: st.st_mode = S_IFDIR; break;
    case MountAttr::Kind::kLink: st.st_mode = S_IFLNK; break;
    case MountAttr::Kind::kFile: st.st_mode = S_IFREG; break;
  }
  st.st_mode |= mode_t(a.mode);
  st.st_nlink = nlink_t(a.links);
  st.st_uid = uid_t(uid);
  st.st_gid = gid_t(gid);
  st.st_size = off_t(a.size);
  st.st_blksize = 4096;
  st.st_blocks = blkcnt_t((a.size + 511) / 512);
  st.st_mtim.tv_sec = time_t(a.modified);
  st.st_mtim.tv_nsec = long(a.modified_ns);
  st.st_atim = st.st_mtim;
  st.st_ctim = st.st_mtim;
}

void reply_entry(fuse_req_t req, const MountAttr& a) {
  fuse_entry_param e;
  std::memset(&e, 0, sizeof e);
  e.ino = fuse_ino_t(a.ino);
  e.generation = 1;
  to_stat(a, e.attr);
  e.attr_timeout = a.attr_timeout;
  e.entry_timeout = a.entry_timeout;
  fuse.reply_entry(req, &e);
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountTree& tree = mounted(req).tree;
  MountAttr a;
  if (int e = tree.lookup(parent, name, a)) {
    fuse.reply_err(req, e);
    return;
  }
  reply_entry(req, a);
}

void op_forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse.reply_none(req); }

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  MountTree& tree = mounted(req).tree;
  MountAttr a;
  if (int e = tree.getattr(ino, a)) {
    fuse.reply_err(req, e);
    return;
  }
  struct stat st;
  to_stat(a, st);
  fuse.reply_attr(req, &st, a.attr_timeout);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
                fuse_file_info* fi) {
  MountTree& tree = mounted(req).tree;
  MountAttr a;
  uint64_t size = uint64_t(attr->st_size);
  int e = tree.setattr(ino, (to_set & FUSE_SET_ATTR_SIZE) != 0 ? &size : nullptr,
                       fi != nullptr ? fi->fh : 0, a);
  if (e != 0) {
    fuse.reply_err(req, e);
    return;
  }
  struct stat st;
  to_stat(a, st);
  fuse.reply_attr(req, &st, a.attr_timeout);
}

void op_readlink(fuse_req_t req, fuse_ino_t ino) {
  std::string target;
  if (int e = mounted(req).tree.readlink(ino, target)) {
    fuse.reply_err(req, e);
    return;
  }
  fuse.reply_readlink(req, target.c_str());
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t) {
  fuse.reply_err(req, mounted(req).tree.mkdir(parent, name));
}

void op_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, dev_t) {
  int e = mounted(req).tree.mkdir(parent, name);
  fuse.reply_err(req, e == EPERM ? EPERM : EROFS);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse.reply_err(req, mounted(req).tree.unlink(parent, name));
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  int e = mounted(req).tree.mkdir(parent, name);
  fuse.reply_err(req, e == EPERM ? EPERM : EROFS);
}

void op_symlink(fuse_req_t req, const char*, fuse_ino_t parent, const char* name) {
  int e = mounted(req).tree.mkdir(parent, name);
  fuse.reply_err(req, e == EPERM ? EPERM : EROFS);
}

void op_link(fuse_req_t req, fuse_ino_t, fuse_ino_t parent, const char* name) {
  int e = mounted(req).tree.mkdir(parent, name);
  fuse.reply_err(req, e == EPERM ? EPERM : EROFS);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
  if (flags != 0) {
    fuse.reply_err(req, EINVAL);
    return;
  }
  fuse.reply_err(req, mounted(req).tree.rename(parent, name, new_parent, new_name));
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = mounted(req);
  bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
  uint64_t handle = 0;
  bool keep = false;
  MountRead offer;
  if (int e = m.tree.open(ino, write, (fi->flags & O_TRUNC) != 0, handle, keep,
                          write ? nullptr : &offer)) {
    fuse.reply_err(req, e);
    return;
  }
  if (offer.size > 0) {
    Loop::before_wait();
    // The whole member into the kernel's pages before the open is
    // answered: the reads that follow find it there. (Another thread
    // answers any read of these pages already on its way.)
    fuse_bufvec bytes = FUSE_BUFVEC_INIT(offer.size);
    bytes.buf[0].mem = const_cast<uint8_t*>(offer.data);
    fuse.notify_store(m.session, ino, 0, &bytes, fuse_buf_copy_flags(0));
  }
  fi->fh = handle;
  fi->keep_cache = keep ? 1 : 0;
  // Nothing to do at the close of a file opened for reading: no round trip.
  fi->noflush = write ? 0 : 1;
  fuse.reply_open(req, fi);
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t, fuse_file_info* fi) {
  MountTree& tree = mounted(req).tree;
  MountAttr a;
  uint64_t handle = 0;
  if (int e = tree.create(parent, name, a, handle)) {
    fuse.reply_err(req, e);
    return;
  }
  fi->fh = handle;
  fuse_entry_param entry;
  std::memset(&entry, 0, sizeof entry);
  entry.ino = fuse_ino_t(a.ino);
  entry.generation = 1;
  to_stat(a, entry.attr);
  fuse.reply_create(req, &entry, fi);
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  MountRead bytes;
  if (int e = mounted(req).tree.read(fi->fh, uint64_t(offset), size, bytes)) {
    fuse.reply_err(req, e);
    return;
  }
  if (bytes.file != nullptr) {
    // Straight from the library file's pages to the kernel (spliced where
    // the kernel takes it, else read by libfuse).
    fuse_bufvec from = FUSE_BUFVEC_INIT(bytes.size);
    from.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    from.buf[0].fd = bytes.file->descriptor();
    from.buf[0].pos = off_t(bytes.file_offset);
    fuse.reply_data(req, &from, FUSE_BUF_SPLICE_MOVE);
    return;
  }
  fuse.reply_buf(req, reinterpret_cast<const char*>(bytes.data), bytes.size);
}

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t offset,
              fuse_file_info* fi) {
  if (int e = mounted(req).tree.write(fi->fh, uint64_t(offset),
                                      reinterpret_cast<const uint8_t*>(buf), size)) {
    fuse.reply_err(req, e);
    return;
  }
  fuse.reply_write(req, size);
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  fuse.reply_err(req, mounted(req).tree.flush(fi->fh));
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  mounted(req).tree.release(fi->fh);
  fuse.reply_err(req, 0);
}

void op_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  fuse.reply_err(req, mounted(req).tree.flush(fi->fh));
}

void op_init(void* userdata, fuse_conn_info* conn) {
  Mounted& m = *static_cast<Mounted*>(userdata);
  // No round trip to open or close a folder where the kernel can do
  // without.
  m.open_folders = (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) == 0;
  // Every piece of a listing with the attributes known (not only its
  // first, as the kernel's own choice would have it).
  conn->want &= ~unsigned(FUSE_CAP_READDIRPLUS_AUTO);
  // Stored members handed from the library file's pages to the kernel's
  // without passing through this process.
  conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = mounted(req);
  if (!m.open_folders) {
    // The kernel takes this to mean that no folder needs opening.
    fuse.reply_err(req, ENOSYS);
    return;
  }
  // A folder that cannot be listed fails here, as an opendir would.
  std::vector<MountDirItem> items;
  if (int e = m.tree.readdir(ino, items)) {
    fuse.reply_err(req, e);
    return;
  }
  fi->fh = 0;
  fuse.reply_open(req, fi);
}

// The listing from `offset`: the tree's, made anew at the start.
int listing_from(Mounted& m, fuse_ino_t ino, off_t offset, std::vector<MountDirItem>& out) {
  out.clear();
  {
    std::lock_guard<std::mutex> hold(m.mutex);
    auto it = m.listings.find(ino);
    if (offset != 0 && it != m.listings.end()) {
      const std::vector<MountDirItem>& items = it->second.items;
      if (size_t(offset) < items.size())
        out.assign(items.begin() + offset, items.end());
      else
        m.listings.erase(it);
      return 0;
    }
  }
  Listing listing;
  if (int e = m.tree.readdir(ino, listing.items)) return e;
  listing.items.insert(listing.items.begin(), {"..", MountTree::kRoot, MountAttr::Kind::kFolder, false, {}});
  listing.items.insert(listing.items.begin(), {".", ino, MountAttr::Kind::kFolder, false, {}});
  if (size_t(offset) < listing.items.size())
    out.assign(listing.items.begin() + offset, listing.items.end());
  std::lock_guard<std::mutex> hold(m.mutex);
  if (!out.empty())
    m.listings[ino] = std::move(listing);
  else
    m.listings.erase(ino);
  return 0;
}

mode_t type_of(MountAttr::Kind kind) {
  return kind == MountAttr::Kind::kFolder ? S_IFDIR
         : kind == MountAttr::Kind::kLink ? S_IFLNK
                                          : S_IFREG;
}

void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
  Mounted& m = mounted(req);
  std::vector<MountDirItem> items;
  if (int e = listing_from(m, ino, offset, items)) {
    fuse.reply_err(req, e);
    return;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const MountDirItem& item = items[i];
    off_t next = offset + off_t(i) + 1;
    size_t need = 0;
    if (plus) {
      // Attributes known are handed on (no look-up follows); the others
      // go as names alone.
      fuse_entry_param e;
      std::memset(&e, 0, sizeof e);
      bool dots = item.name == "." || item.name == "..";
      if (item.known && !dots) {
        e.ino = fuse_ino_t(item.ino);
        e.generation = 1;
        to_stat(item.attr, e.attr);
        e.attr_timeout = item.attr.attr_timeout;
        e.entry_timeout = item.attr.entry_timeout;
      } else {
        e.attr.st_ino = ino_t(item.ino);
        e.attr.st_mode = type_of(item.kind);
      }
      need = fuse.add_direntry_plus(req, buffer.data() + used, size - used, item.name.c_str(),
                                    &e, next);
    } else {
      struct stat st;
      std::memset(&st, 0, sizeof st);
      st.st_ino = ino_t(item.ino);
      st.st_mode = type_of(item.kind);
      need = fuse.add_direntry(req, buffer.data() + used, size - used, item.name.c_str(), &st,
                               next);
    }
    if (need > size - used) break;
    used += need;
  }
  fuse.reply_buf(req, buffer.data(), used);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  list(req, ino, size, offset, false);
}

void op_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                    fuse_file_info*) {
  list(req, ino, size, offset, true);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse.reply_err(req, 0); }

void op_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  std::memset(&st, 0, sizeof st);
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_namemax = 255;
  fuse.reply_statfs(req, &st);
}

void op_setxattr(fuse_req_t req, fuse_ino_t, const char*, const char*, size_t, int) {
  fuse.reply_err(req, mounted(req).tree.options().writable ? ENOTSUP : EROFS);
}

void op_removexattr(fuse_req_t req, fuse_ino_t, const char*) {
  fuse.reply_err(req, mounted(req).tree.options().writable ? ENOTSUP : EROFS);
}

void reply_xattr_value(fuse_req_t req, const std::string& value, size_t size) {
  if (size == 0) {
    fuse.reply_xattr(req, value.size());
  } else if (size < value.size()) {
    fuse.reply_err(req, ERANGE);
  } else {
    fuse.reply_buf(req, value.data(), value.size());
  }
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  std::string value;
  if (int e = mounted(req).tree.getxattr(ino, name, value)) {
    fuse.reply_err(req, e);
    return;
  }
  reply_xattr_value(req, value, size);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  std::vector<std::string> names;
  if (int e = mounted(req).tree.listxattr(ino, names)) {
    fuse.reply_err(req, e);
    return;
  }
  std::string all;
  for (const std::string& n : names) all += n + '\0';
  reply_xattr_value(req, all, size);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.lookup = op_lookup;
  ops.forget = op_forget;
  ops.getattr = op_getattr;
  ops.setattr = op_setattr;
  ops.readlink = op_readlink;
  ops.mknod = op_mknod;
  ops.mkdir = op_mkdir;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.symlink = op_symlink;
  ops.link = op_link;
  ops.rename = op_rename;
  ops.open = op_open;
  ops.create = op_create;
  ops.read = op_read;
  ops.write = op_write;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.init = op_init;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.readdirplus = op_readdirplus;
  ops.releasedir = op_releasedir;
  ops.statfs = op_statfs;
  ops.setxattr = op_setxattr;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.removexattr = op_removexattr;
  return ops;
}


}  // namespace

int serve_mount(const MountOptions& options, std::string& why) {
  static platform::SharedLibrary so;
  if (!so.loaded() && !so.load(LBR_FUSE_LIBRARY)) {
    why = "cannot load " + std::string(LBR_FUSE_LIBRARY) +
          " (libfuse 3; Debian: fuse3): " + so.error();
    return 1;
  }
  if (!fuse.take(so)) {
    why = std::string(LBR_FUSE_LIBRARY) + " is not the libfuse 3 lbr mount was built for: " +
          so.error();
    return 1;
  }
  platform::current_user(uid, gid);
  MountTree tree(options);
  tree.set_before_wait(&Loop::before_wait);
  Mounted state{tree, {}, {}, true, nullptr};

  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse.opt_add_arg(&args, "lbr");
  std::string mount_options = "fsname=lbr,subtype=lbr,default_permissions";
  if (!options.writable) mount_options += ",ro";
  for (const std::string& o : options.fuse_options) mount_options += "," + o;
  fuse.opt_add_arg(&args, "-o");
  fuse.opt_add_arg(&args, mount_options.c_str());
  fuse_lowlevel_ops ops = operations();
  fuse_session* se = fuse.session_new(&args, &ops, sizeof ops, &state);
  fuse.opt_free_args(&args);
  state.session = se;
  if (se == nullptr) {
    why = "cannot start the file system (libfuse said why above)";
    return 1;
  }
  int status = 1;
  // libfuse sets its handlers only over the default ones: they end the
  // session, and the mount is taken down cleanly.
  platform::default_ending_signals();
  if (fuse.set_signal_handlers(se) != 0) {
    why = "cannot set up its signal handlers";
  } else {
    if (fuse.session_mount(se, options.mountpoint.c_str()) != 0) {
      why = "cannot mount on " + options.mountpoint + " (libfuse said why above)";
    } else {
      if (!options.foreground) {
        fuse.daemonize(0);
        platform::mount_log_to_system();
      }
      status = Loop(se).run();
      fuse.session_unmount(se);
    }
    fuse.remove_signal_handlers(se);
  }
  fuse.session_destroy(se);
  return status;
}

}  // namespace lbr_tool
