/*
 * Runs the salvage command inside this process and collects what it writes, leaving the host
 * unchanged. KeptFiles stands between the command and the real file operations: handles below
 * kFirstKept and names outside kFolder go to the host for reading, while names in the folder live
 * in named_ and their open handles in open_. A handle and a name share one File, so both lead to
 * the same bytes. name_it settles whether those bytes stay in memory. salvage_in_memory runs the
 * command, closes the handles and then takes the files in the order they were named.
 */
#include "lbr_tool/mount_salvage.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "lbr_tool/buffer_console.h"
#include "lbr_tool/tool.h"
#include "platform/dos.h"
#include "platform/posix_file_ops.h"

namespace lbr_tool {
namespace {

// The folder salvage is told to write into: no name of the host, only of
// the file operations below.
const std::string kFolder = "/lbr mount --salvage";
// Handles of the files kept in memory, apart from the host's.
constexpr platform::Handle kFirstKept = 1 << 24;
// The device number they report: none of the system's.
constexpr uint64_t kKeptDevice = ~uint64_t(0) - 1;

// True just for names one level below kFolder, with at least one character after the slash.
// kFolder + "/A.TXT" passes; kFolder itself, kFolder + "/" and kFolder + "/X/A.TXT" do not, and
// are then treated as names of the host.
bool in_folder(const std::string& name) {
  return name.size() > kFolder.size() + 1 && name.compare(0, kFolder.size(), kFolder) == 0 &&
         name[kFolder.size()] == '/' && name.find('/', kFolder.size() + 1) == std::string::npos;
}

// File operations that read the host as the real ones do and refuse to
// change it, and that keep the files made in kFolder in memory.
class KeptFiles : public platform::FileOps {
 public:
  // Neither `host` nor `only` is owned, so both must outlive this object. A non-null `only`
  // replaces the bound of `keep_most` altogether.
  KeptFiles(platform::FileOps& host, uint64_t keep_most, const std::string* only)
      : host_(host), keep_most_(keep_most), only_(only) {}

  // The files in the folder, in the order they were given their names;
  // their bytes handed over.
  std::vector<SalvagedFile> take_made() {
    // named_ is sorted by name, so the files are sorted again by the order number that name_it
    // gave them. That number is fresh at each naming, so no two files collide here.
    std::map<uint64_t, SalvagedFile> by_order;
    for (const auto& [name, file] : named_) {
      SalvagedFile f;
      f.name = name.substr(kFolder.size() + 1);
      // Taken before the bytes are moved out below. A dropped file has an empty vector and its
      // length in `size`; one that is really empty gives 0 either way.
      f.size = file->bytes.size() > 0 ? file->bytes.size() : file->size;
      f.time = file->time;
      // A null `bytes` tells the caller that the content was not kept. An empty file that was kept
      // still gets a vector, with nothing in it.
      if (file->kept)
        f.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(file->bytes));
      by_order[file->order] = std::move(f);
    }
    std::vector<SalvagedFile> out;
    for (auto& [order, f] : by_order) out.push_back(std::move(f));
    return out;
  }

  platform::Error open(const std::string& name, platform::OpenMode mode,
                       platform::Handle& out) override {
    out = platform::kNoHandle;
    if (!kept(name)) {
      if (mode != platform::OpenMode::kRead) return EROFS;
      return host_.open(name, mode, out);
    }
    auto it = named_.find(name);
    if (it == named_.end()) return ENOENT;
    out = next_++;
    // The handle shares the File, so its bytes stay reachable through it after the name is removed
    // or given to another file.
    open_[out] = Open{it->second, 0};
    return 0;
  }
  platform::Error create_new(const std::string& name, uint32_t,
                             platform::Handle& out) override {
    out = platform::kNoHandle;
    if (!in_folder(name)) return EROFS;
    if (named_.count(name) != 0) return EEXIST;
    auto file = std::make_shared<File>();
    name_it(name, file);
    out = next_++;
    open_[out] = Open{file, 0};
    return 0;
  }
  platform::Error create_unnamed(const std::string& beside, uint32_t,
                                 platform::Handle& out) override {
    out = platform::kNoHandle;
    if (!in_folder(beside)) return EROFS;
    out = next_++;
    // Until link_new names it, the file is held by this handle alone: closing the handle first
    // frees it, and take_made never sees it.
    open_[out] = Open{std::make_shared<File>(), 0};
    return 0;
  }
  platform::Error link_new(platform::Handle h, const std::string& name, bool) override {
    Open* o = find(h);
    // A number below kFirstKept is a handle of the host, which may not be changed; one above it
    // that is not found was closed or never given out.
    if (o == nullptr) return h < kFirstKept ? EROFS : EBADF;
    if (!in_folder(name)) return EROFS;
    if (named_.count(name) != 0) return EEXIST;
    // The bytes are usually written by now, so name_it can weigh their real size against the
    // bound.
    name_it(name, o->file);
    return 0;
  }
  platform::Error read(platform::Handle h, void* buffer, size_t count, size_t& got) override {
    got = 0;
    if (h < kFirstKept) return host_.read(h, buffer, count, got);
    Open* o = find(h);
    if (o == nullptr) return EBADF;
    const std::vector<uint8_t>& bytes = o->file->bytes;
    // At or past the end the read succeeds with `got` left at 0, which is how the end of the file
    // is told.
    if (o->at < bytes.size()) {
      got = size_t(std::min<uint64_t>(count, bytes.size() - o->at));
      std::memcpy(buffer, bytes.data() + o->at, got);
      o->at += got;
    }
    return 0;
  }
  platform::Error write(platform::Handle h, const void* buffer, size_t count,
                        size_t& done) override {
    done = 0;
    Open* o = find(h);
    if (o == nullptr) return h < kFirstKept ? EROFS : EBADF;
    File& f = *o->file;
    if (f.dropped) {
      // Its bytes are not kept: only how many there are.
      f.size = std::max<uint64_t>(f.size, o->at + count);
    } else {
      // A write past the end fills the gap with zeros. With 4 bytes held, a position of 10 and 5
      // bytes to write, the vector grows to 15 and bytes 4 to 9 are zero.
      if (f.bytes.size() < o->at + count) f.bytes.resize(size_t(o->at + count));
      std::memcpy(f.bytes.data() + o->at, buffer, count);
    }
    o->at += count;
    done = count;
    return 0;
  }
  platform::Error seek(platform::Handle h, int64_t offset, platform::Whence whence,
                       int64_t& position) override {
    if (h < kFirstKept) return host_.seek(h, offset, whence, position);
    Open* o = find(h);
    if (o == nullptr) return EBADF;
    int64_t base = whence == platform::Whence::kStart ? 0
                   : whence == platform::Whence::kEnd ? int64_t(size_of(*o->file))
                                                      : int64_t(o->at);
    // A position before the start is refused and the old one stays. One past the end is allowed,
    // and the file grows at the next write there.
    if (base + offset < 0) return EINVAL;
    o->at = uint64_t(base + offset);
    position = int64_t(o->at);
    return 0;
  }
  platform::Error truncate(platform::Handle h, uint64_t size) override {
    Open* o = find(h);
    if (o == nullptr) return h < kFirstKept ? EROFS : EBADF;
    if (o->file->dropped)
      o->file->size = size;
    else
      o->file->bytes.resize(size_t(size));
    return 0;
  }
  platform::Error close(platform::Handle h) override {
    if (h < kFirstKept) return host_.close(h);
    return open_.erase(h) != 0 ? 0 : EBADF;
  }
  platform::Error sync(platform::Handle h) override {
    return h < kFirstKept ? host_.sync(h) : 0;
  }
  platform::Error sync_file_system(platform::Handle h) override {
    return h < kFirstKept ? host_.sync_file_system(h) : 0;
  }
  platform::Error sync_folder_of(const std::string& name) override {
    return kept(name) ? 0 : host_.sync_folder_of(name);
  }
  platform::Error remove(const std::string& name) override {
    if (!kept(name)) return EROFS;
    return named_.erase(name) != 0 ? 0 : ENOENT;
  }
  platform::Error rename(const std::string& from, const std::string& to) override {
    if (!in_folder(from) || !in_folder(to)) return EROFS;
    auto it = named_.find(from);
    if (it == named_.end()) return ENOENT;
    // Held here because erasing the entry may drop the last reference to the file. Both names are
    // erased before the file is named again, so an existing target is replaced and a rename to the
    // same name works too.
    std::shared_ptr<File> file = it->second;
    named_.erase(it);
    named_.erase(to);
    // Naming again gives the file a new order number and settles anew whether its bytes are kept,
    // which matters when it moves from a temporary name to its final one.
    name_it(to, file);
    return 0;
  }
  platform::Error rename_new(const std::string& from, const std::string& to) override {
    if (in_folder(to) && named_.count(to) != 0) return EEXIST;
    return rename(from, to);
  }
  platform::Error final_name(const std::string& name, std::string& out) override {
    if (kept(name)) {
      out = name;
      return 0;
    }
    return host_.final_name(name, out);
  }
  platform::Error info(platform::Handle h, platform::FileInfo& out) override {
    if (h < kFirstKept) return host_.info(h, out);
    Open* o = find(h);
    if (o == nullptr) return EBADF;
    describe(*o->file, out);
    return 0;
  }
  platform::Error info_by_name(const std::string& name, platform::FileInfo& out) override {
    // in_folder does not match the folder itself, so without this case the question would go to
    // the host, which is not where the folder is.
    if (name == kFolder) {
      out = platform::FileInfo{};
      out.device = kKeptDevice;
      out.mode = 0755;
      return 0;
    }
    if (!kept(name)) return host_.info_by_name(name, out);
    auto it = named_.find(name);
    if (it == named_.end()) return ENOENT;
    describe(*it->second, out);
    return 0;
  }
  platform::Error set_mode(platform::Handle h, uint32_t) override {
    // On a kept file the mode is accepted and forgotten, so that the command goes on; describe
    // reports 0644 whatever was set.
    return h < kFirstKept ? EROFS : 0;
  }
  platform::Error set_owner(platform::Handle h, uint32_t, uint32_t) override {
    return h < kFirstKept ? EROFS : 0;
  }
  platform::Error lock(platform::Handle h, platform::LockMode mode) override {
    return h < kFirstKept ? host_.lock(h, mode) : 0;
  }
  platform::Error get_stamp(platform::Handle h, platform::DosStamp& stamp) override {
    if (h < kFirstKept) return host_.get_stamp(h, stamp);
    stamp = {};
    return 0;
  }
  platform::Error set_stamp(platform::Handle h, const platform::DosStamp&) override {
    return h < kFirstKept ? EROFS : 0;
  }
  platform::Error set_local_time(platform::Handle h, const platform::DateRecord& date,
                                 const platform::TimeRecord& time) override {
    Open* o = find(h);
    if (o == nullptr) return h < kFirstKept ? EROFS : EBADF;
    // Stored in the File rather than the handle, so it survives close and rename. A file for which
    // this is never called ends up with no time at all.
    o->file->time = platform::local_time_seconds(date, time);
    return 0;
  }
  platform::Error make_folder(const std::string& name, uint32_t mode) override {
    if (name == kFolder) return EEXIST;
    (void)mode;
    return EROFS;
  }
  platform::Error list_directory(const std::string& name,
                                 std::vector<platform::DirectoryItem>& out) override {
    if (name != kFolder) return host_.list_directory(name, out);
    out.clear();
    for (const auto& entry : named_) {
      platform::DirectoryItem item;
      item.name = entry.first.substr(kFolder.size() + 1);
      item.regular = true;
      out.push_back(item);
    }
    return 0;
  }
  void close_all() override {
    // Handles go, names stay: take_made can still collect the files after this.
    open_.clear();
    host_.close_all();
  }

 private:
  // One file's content and state, shared by its name and its open handles. `kept` means its bytes
  // were counted in kept_bytes_, `dropped` that just its length is left; the two are never both
  // true, and an unnamed file has neither.
  struct File {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;  // when its bytes are dropped
    bool dropped = false;
    bool kept = false;
    uint64_t order = 0;
    uint64_t inode = 0;
    std::optional<int64_t> time;
  };
  struct Open {
    std::shared_ptr<File> file;
    uint64_t at = 0;
  };

  // A name of the folder (the folder itself counts as the host's).
  static bool kept(const std::string& name) { return in_folder(name); }
  // Null for a handle of the host as well as for an unknown one; the callers tell the two apart by
  // kFirstKept. The pointer holds until that handle is closed.
  Open* find(platform::Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : &it->second;
  }
  static uint64_t size_of(const File& f) { return f.dropped ? f.size : f.bytes.size(); }
  void describe(const File& f, platform::FileInfo& out) const {
    out = platform::FileInfo{};
    out.regular = true;
    out.device = kKeptDevice;
    out.inode = f.inode;
    out.size = size_of(f);
    out.mode = 0644;
  }
  // The file takes the name; whether its bytes are kept is settled now
  // (they are written before it is named: dropped here if not wanted).
  void name_it(const std::string& name, const std::shared_ptr<File>& file) {
    if (file->inode == 0) file->inode = ++inodes_;
    file->order = ++order_;
    named_[name] = file;
    // Dropping is final: the bytes are gone, so a later name cannot bring them back, even one that
    // would have been wanted.
    if (file->dropped) return;
    std::string base = name.substr(kFolder.size() + 1);
    // With a bound of 100 and 60 bytes kept, a file of 30 is kept (90), one of 20 is dropped
    // (110), and a later one of 10 still fits (100).
    bool wanted = only_ != nullptr ? base == *only_ : kept_bytes_ + file->bytes.size() <= keep_most_;
    // A temporary name is never the file's last: it keeps what it has.
    if (base.compare(0, 2, "qo") == 0 && base.size() > 4 &&
        base.compare(base.size() - 4, 4, ".tmp") == 0)
      return;
    if (wanted && !file->kept) {
      file->kept = true;
      kept_bytes_ += file->bytes.size();
    } else if (!wanted) {
      // The length must be saved before the vector is replaced, since size_of and the count below
      // rely on it. Assigning a new vector gives the memory back, which clearing it need not do.
      file->size = file->bytes.size();
      file->bytes = std::vector<uint8_t>();
      file->dropped = true;
      if (file->kept) kept_bytes_ -= file->size;
      file->kept = false;
    }
  }

  platform::FileOps& host_;
  const uint64_t keep_most_;
  const std::string* only_;
  std::map<std::string, std::shared_ptr<File>> named_;
  std::map<platform::Handle, Open> open_;
  platform::Handle next_ = kFirstKept;
  uint64_t order_ = 0, inodes_ = 0, kept_bytes_ = 0;
};

}  // namespace

// Runs the command through the same entry as the command line, with the file operations, console
// and record replaced. The status of the run is not looked at: the result is what was named in the
// folder and what was told.
Salvaged salvage_in_memory(const std::string& library, const SalvageView& view,
                           uint64_t keep_most, const std::string* only) {
  platform::PosixFileOps host("", platform::NameRule::kExact);
  KeptFiles files(host, keep_most, only);
  BufferConsole console;
  platform::SystemClock clock;
  Tool tool{files, console, clock};
  Salvaged out;
  tool.record = &out.told;
  std::vector<std::string> args = {"lbr", "salvage", "-C", kFolder};
  if (view.raw) args.push_back("--raw");
  if (view.lower) args.push_back("-L");
  args.push_back(library);
  // The pointers are taken once `args` is complete, because adding to it could move the strings.
  // The null at the end is not part of the count given to run.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  run(int(args.size()), argv.data(), tool);
  // Ends the handles first, so that none is left on a File whose bytes take_made moves away.
  files.close_all();
  out.files = files.take_made();
  return out;
}

}  // namespace lbr_tool
