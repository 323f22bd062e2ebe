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
  decltype(&fuse_session_loop) session_loop = nullptr;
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
  decltype(&fuse_reply_statfs) reply_statfs = nullptr;
  decltype(&fuse_reply_xattr) reply_xattr = nullptr;
  decltype(&fuse_add_direntry) add_direntry = nullptr;
  decltype(&fuse_req_userdata) req_userdata = nullptr;

  bool take(platform::SharedLibrary& so) {
    return so.take(session_new, "fuse_session_new") &&
           so.take(session_mount, "fuse_session_mount") &&
           so.take(session_loop, "fuse_session_loop") &&
           so.take(session_unmount, "fuse_session_unmount") &&
           so.take(session_destroy, "fuse_session_destroy") &&
           so.take(set_signal_handlers, "fuse_set_signal_handlers") &&
           so.take(remove_signal_handlers, "fuse_remove_signal_handlers") &&
           so.take(daemonize, "fuse_daemonize") && so.take(opt_add_arg, "fuse_opt_add_arg") &&
           so.take(opt_free_args, "fuse_opt_free_args") && so.take(reply_err, "fuse_reply_err") &&
           so.take(reply_none, "fuse_reply_none") && so.take(reply_entry, "fuse_reply_entry") &&
           so.take(reply_create, "fuse_reply_create") && so.take(reply_attr, "fuse_reply_attr") &&
           so.take(reply_readlink, "fuse_reply_readlink") &&
           so.take(reply_open, "fuse_reply_open") && so.take(reply_write, "fuse_reply_write") &&
           so.take(reply_buf, "fuse_reply_buf") && so.take(reply_statfs, "fuse_reply_statfs") &&
           so.take(reply_xattr, "fuse_reply_xattr") &&
           so.take(add_direntry, "fuse_add_direntry") &&
           so.take(req_userdata, "fuse_req_userdata");
  }
};

Fuse fuse;

// A folder listed at opendir, handed out in pieces by readdir.
struct Listing {
  std::vector<MountDirItem> items;
};

struct Mounted {
  MountTree& tree;
  std::map<uint64_t, Listing> listings;
  uint64_t next_listing = 1;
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
  st.st_atim = st.st_mtim;
  st.st_ctim = st.st_mtim;
}

void reply_entry(fuse_req_t req, MountTree& tree, const MountAttr& a) {
  fuse_entry_param e;
  std::memset(&e, 0, sizeof e);
  e.ino = fuse_ino_t(a.ino);
  e.generation = 1;
  to_stat(a, e.attr);
  e.attr_timeout = tree.attr_timeout(a.ino);
  e.entry_timeout = tree.entry_timeout(a.ino);
  fuse.reply_entry(req, &e);
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountTree& tree = mounted(req).tree;
  MountAttr a;
  if (int e = tree.lookup(parent, name, a)) {
    fuse.reply_err(req, e);
    return;
  }
  reply_entry(req, tree, a);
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
  fuse.reply_attr(req, &st, tree.attr_timeout(ino));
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
  fuse.reply_attr(req, &st, tree.attr_timeout(ino));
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
  bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
  uint64_t handle = 0;
  bool keep = false;
  if (int e = mounted(req).tree.open(ino, write, (fi->flags & O_TRUNC) != 0, handle, keep)) {
    fuse.reply_err(req, e);
    return;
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
  std::vector<uint8_t> bytes;
  if (int e = mounted(req).tree.read(fi->fh, uint64_t(offset), size, bytes)) {
    fuse.reply_err(req, e);
    return;
  }
  fuse.reply_buf(req, reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  Mounted& m = mounted(req);
  Listing listing;
  if (int e = m.tree.readdir(ino, listing.items)) {
    fuse.reply_err(req, e);
    return;
  }
  listing.items.insert(listing.items.begin(), {"..", MountTree::kRoot, MountAttr::Kind::kFolder});
  listing.items.insert(listing.items.begin(), {".", ino, MountAttr::Kind::kFolder});
  fi->fh = m.next_listing++;
  m.listings[fi->fh] = std::move(listing);
  fuse.reply_open(req, fi);
}

void op_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  Mounted& m = mounted(req);
  auto it = m.listings.find(fi->fh);
  if (it == m.listings.end()) {
    fuse.reply_err(req, EBADF);
    return;
  }
  const std::vector<MountDirItem>& items = it->second.items;
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = size_t(offset); i < items.size(); ++i) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = ino_t(items[i].ino);
    st.st_mode = items[i].kind == MountAttr::Kind::kFolder ? S_IFDIR
                 : items[i].kind == MountAttr::Kind::kLink ? S_IFLNK
                                                          : S_IFREG;
    size_t need = fuse.add_direntry(req, buffer.data() + used, size - used,
                                    items[i].name.c_str(), &st, off_t(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse.reply_buf(req, buffer.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  mounted(req).listings.erase(fi->fh);
  fuse.reply_err(req, 0);
}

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
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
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
          " (libfuse 3; Debian: fuse3): " + so.why();
    return 1;
  }
  if (!fuse.take(so)) {
    why = std::string(LBR_FUSE_LIBRARY) + " is not the libfuse 3 lbr mount was built for: " +
          so.why();
    return 1;
  }
  platform::current_user(uid, gid);
  MountTree tree(options);
  Mounted state{tree, {}, 1};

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
  if (se == nullptr) {
    why = "cannot start the file system (libfuse said why above)";
    return 1;
  }
  int status = 1;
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
      status = fuse.session_loop(se) >= 0 ? 0 : 1;
      fuse.session_unmount(se);
    }
    fuse.remove_signal_handlers(se);
  }
  fuse.session_destroy(se);
  return status;
}

}  // namespace lbr_tool
