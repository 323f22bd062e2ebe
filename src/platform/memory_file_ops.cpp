/*
 * Serves reads from byte vectors held in two maps: one from names to contents, one from handles to
 * an opened file and its position. A file enters through add, open pairs its contents with
 * position 0, and read and seek then move that position. Contents are shared as const, so handles
 * on one file read the same bytes, each at its own pace. Calls that would change a file are
 * refused with an error.
 */
#include "platform/memory_file_ops.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The device number these files report: none of the system's.
constexpr uint64_t kMemoryDevice = ~uint64_t(0);

}  // namespace

void MemoryFileOps::add(const std::string& name, std::vector<uint8_t> bytes) {
  auto file = std::make_shared<Stored>();
  file->bytes = std::move(bytes);
  file->inode = next_inode_++;
  // Handles already open keep the old contents alive through their own share. The fresh inode lets
  // same_file tell the two apart.
  files_[name] = std::move(file);
}

// The pointer leads into the map's own entry, so it holds until that handle is closed.
MemoryFileOps::Opened* MemoryFileOps::find(Handle h) {
  auto it = open_.find(h);
  return it == open_.end() ? nullptr : &it->second;
}

void MemoryFileOps::describe(const Stored& file, FileInfo& out) {
  out = FileInfo{};
  out.regular = true;
  out.device = kMemoryDevice;
  out.inode = file.inode;
  out.size = file.bytes.size();
  out.mode = 0444;
}

Error MemoryFileOps::open(const std::string& name, OpenMode mode, Handle& out) {
  out = kNoHandle;
  auto it = files_.find(name);
  // A missing name gives ENOENT for reading alone; the writing modes get EROFS whether or not the
  // name is there.
  if (it == files_.end()) return mode == OpenMode::kRead ? ENOENT : EROFS;
  if (mode != OpenMode::kRead) return EROFS;
  // Numbers are not reused after a close, so a stale handle gets EBADF instead of another file.
  out = next_handle_++;
  open_[out] = Opened{it->second, 0};
  return 0;
}

Error MemoryFileOps::create_new(const std::string&, uint32_t, Handle& out) {
  out = kNoHandle;
  return EROFS;
}

Error MemoryFileOps::read(Handle h, void* buffer, size_t count, size_t& got) {
  got = 0;
  Opened* o = find(h);
  if (o == nullptr) return EBADF;
  const std::vector<uint8_t>& bytes = o->file->bytes;
  // A seek may have gone past the end, where the subtraction would wrap round; such a read yields
  // 0 bytes. With 10 bytes, position 8 and count 5, got is 2 and the position becomes 10.
  if (o->position < bytes.size()) {
    uint64_t left = bytes.size() - o->position;
    got = size_t(left < count ? left : count);
    std::memcpy(buffer, bytes.data() + o->position, got);
    o->position += got;
  }
  return 0;
}

Error MemoryFileOps::write(Handle h, const void*, size_t, size_t& done) {
  done = 0;
  (void)h;
  return EBADF;  // every handle is open for reading only
}

Error MemoryFileOps::seek(Handle h, int64_t offset, Whence whence,
                          int64_t& position) {
  Opened* o = find(h);
  if (o == nullptr) return EBADF;
  int64_t base = whence == Whence::kStart ? 0
                 : whence == Whence::kEnd ? int64_t(o->file->bytes.size())
                                          : int64_t(o->position);
  // Refuses a place before the start and leaves the position as it was: in 10 bytes, -10 from the
  // end gives 0, -11 gives EINVAL.
  if (offset < -base) return EINVAL;
  o->position = uint64_t(base + offset);
  position = int64_t(o->position);
  return 0;
}

Error MemoryFileOps::truncate(Handle, uint64_t) { return EBADF; }

Error MemoryFileOps::close(Handle h) {
  // A second close of the same handle erases nothing and so gives EBADF.
  return open_.erase(h) == 1 ? 0 : EBADF;
}

Error MemoryFileOps::sync(Handle h) { return find(h) == nullptr ? EBADF : 0; }

Error MemoryFileOps::sync_folder_of(const std::string&) { return 0; }

Error MemoryFileOps::remove(const std::string&) { return EROFS; }

Error MemoryFileOps::rename(const std::string&, const std::string&) {
  return EROFS;
}

Error MemoryFileOps::final_name(const std::string& name, std::string& out) {
  if (files_.count(name) == 0) return ENOENT;
  out = name;
  return 0;
}

Error MemoryFileOps::info(Handle h, FileInfo& out) {
  Opened* o = find(h);
  if (o == nullptr) return EBADF;
  describe(*o->file, out);
  return 0;
}

Error MemoryFileOps::info_by_name(const std::string& name, FileInfo& out) {
  auto it = files_.find(name);
  if (it == files_.end()) return ENOENT;
  describe(*it->second, out);
  return 0;
}

Error MemoryFileOps::set_mode(Handle, uint32_t) { return EROFS; }

Error MemoryFileOps::set_owner(Handle, uint32_t, uint32_t) { return EROFS; }

Error MemoryFileOps::lock(Handle h, LockMode) {
  return find(h) == nullptr ? EBADF : 0;
}

Error MemoryFileOps::get_stamp(Handle, DosStamp&) { return ENOTSUP; }

Error MemoryFileOps::set_stamp(Handle, const DosStamp&) { return EROFS; }

Error MemoryFileOps::list_directory(const std::string&,
                                    std::vector<DirectoryItem>&) {
  return ENOTDIR;
}

// The files themselves stay and can be opened again.
void MemoryFileOps::close_all() { open_.clear(); }

}  // namespace platform
