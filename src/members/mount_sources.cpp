// What the mount reaches of the rest of the members layer and the core, in
// one place, so that it is rewired here alone as that layer grows:
//  - A library's bytes (a file read with pread, or bytes in memory) are
//    read by the core through SourceFileOps, a read-only FileOps of their
//    own for each reader, so that many threads read one library at once.
//  - open_image() and decode_whole() stand in for the members layer's
//    opening of compressed libraries, which is being built; its words
//    for a library refused are the lbr command's own, shortened.
//  - run_all() and Workers stand in for the members layer's ordered
//    worker pool: threads that cannot start leave their work to those
//    that did.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "core/layout.h"
#include "members/mount_library.h"
#include "platform/dos.h"
#include "platform/mount_host.h"

namespace members {
namespace mount_sources {
namespace {

constexpr const char* kImageName = "library";

// One file, the image, for reading only.
class SourceFileOps : public platform::FileOps {
 public:
  explicit SourceFileOps(std::shared_ptr<bytes::RandomSource> image) : image_(std::move(image)) {}
  platform::Error open(const std::string&, platform::OpenMode mode,
                       platform::Handle& out) override {
    out = platform::kNoHandle;
    if (mode != platform::OpenMode::kRead) return EROFS;
    out = next_++;
    positions_[out] = 0;
    return 0;
  }
  platform::Error create_new(const std::string&, uint32_t, platform::Handle& out) override {
    out = platform::kNoHandle;
    return EROFS;
  }
  platform::Error read(platform::Handle h, void* buffer, size_t count, size_t& got) override {
    got = 0;
    auto it = positions_.find(h);
    if (it == positions_.end()) return EBADF;
    platform::Error e =
        image_->read_at(it->second, static_cast<uint8_t*>(buffer), count, got);
    it->second += got;
    return e;
  }
  platform::Error write(platform::Handle, const void*, size_t, size_t& done) override {
    done = 0;
    return EROFS;
  }
  platform::Error seek(platform::Handle h, int64_t offset, platform::Whence whence,
                       int64_t& position) override {
    auto it = positions_.find(h);
    if (it == positions_.end()) return EBADF;
    int64_t base = whence == platform::Whence::kStart ? 0
                   : whence == platform::Whence::kEnd ? int64_t(image_->size())
                                                      : int64_t(it->second);
    if (base + offset < 0) return EINVAL;
    it->second = uint64_t(base + offset);
    position = int64_t(it->second);
    return 0;
  }
  platform::Error truncate(platform::Handle, uint64_t) override { return EROFS; }
  platform::Error close(platform::Handle h) override {
    positions_.erase(h);
    return 0;
  }
  platform::Error sync(platform::Handle) override { return 0; }
  platform::Error sync_folder_of(const std::string&) override { return 0; }
  platform::Error remove(const std::string&) override { return EROFS; }
  platform::Error rename(const std::string&, const std::string&) override { return EROFS; }
  platform::Error final_name(const std::string& name, std::string& out) override {
    out = name;
    return 0;
  }
  platform::Error info(platform::Handle, platform::FileInfo& out) override {
    describe(out);
    return 0;
  }
  platform::Error info_by_name(const std::string&, platform::FileInfo& out) override {
    describe(out);
    return 0;
  }
  platform::Error set_mode(platform::Handle, uint32_t) override { return EROFS; }
  platform::Error set_owner(platform::Handle, uint32_t, uint32_t) override { return EROFS; }
  // The mount holds the file's own lock while it reads a directory.
  platform::Error lock(platform::Handle, platform::LockMode) override { return 0; }
  platform::Error get_stamp(platform::Handle, platform::DosStamp& stamp) override {
    stamp = {};
    return 0;
  }
  platform::Error set_stamp(platform::Handle, const platform::DosStamp&) override {
    return EROFS;
  }
  platform::Error list_directory(const std::string&,
                                 std::vector<platform::DirectoryItem>& out) override {
    out.clear();
    return ENOTDIR;
  }
  void close_all() override { positions_.clear(); }

 private:
  void describe(platform::FileInfo& out) const {
    out = platform::FileInfo{};
    out.regular = true;
    out.size = image_->size();
    out.mode = 0444;
  }
  std::shared_ptr<bytes::RandomSource> image_;
  std::map<platform::Handle, uint64_t> positions_;
  platform::Handle next_ = 3;
};

// The lbr command's words for a library the core refuses.
std::string refusal(const core::OpenResult& r) {
  switch (r.status) {
    case core::OpenStatus::kMissing: return "not a library: the file is empty";
    case core::OpenStatus::kDirectoryTooLong:
      return "not a library: its first entry claims more than 64 directory sectors";
    case core::OpenStatus::kNotALibrary: return "not a library: its first entry describes no directory";
    case core::OpenStatus::kDirectoryCutShort:
      return "damaged library: the file ends inside its directory";
    case core::OpenStatus::kCannotOpen: return "cannot open: " + platform::reason(r.error);
    case core::OpenStatus::kOpened: break;
  }
  return "cannot be opened";
}

}  // namespace

struct ImageLibrary::Parts {
  explicit Parts(std::shared_ptr<bytes::RandomSource> image)
      : ops(std::move(image)), lib(ops, clock) {}
  SourceFileOps ops;
  platform::SystemClock clock;
  core::Library lib;
};

ImageLibrary::ImageLibrary(std::shared_ptr<bytes::RandomSource> image,
                           const core::Directory& directory, int16_t entry_count)
    : parts_(std::make_unique<Parts>(std::move(image))) {
  platform::Handle h = platform::kNoHandle;
  parts_->ops.open(kImageName, platform::OpenMode::kRead, h);
  parts_->lib.file.reset(h);
  parts_->lib.name = kImageName;
  parts_->lib.directory = directory;
  parts_->lib.entry_count = entry_count;
}

ImageLibrary::~ImageLibrary() = default;

core::Library& ImageLibrary::lib() { return parts_->lib; }

bool open_image(const std::shared_ptr<bytes::RandomSource>& image, core::Directory& directory,
                int16_t& entry_count, std::string& problem) {
  ImageLibrary::Parts parts(image);
  core::OpenResult r = core::open_library(parts.lib, kImageName, core::Access::kReadOnly);
  if (!r.opened()) {
    problem = refusal(r);
    return false;
  }
  directory = parts.lib.directory;
  entry_count = parts.lib.entry_count;
  return true;
}

namespace {

class RandomReader : public bytes::Source {
 public:
  explicit RandomReader(bytes::RandomSource& file) : file_(file) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    bytes::Error e = file_.read_at(at_, buffer, max, got);
    at_ += got;
    return e;
  }

 private:
  bytes::RandomSource& file_;
  uint64_t at_ = 0;
};

}  // namespace

decode::Result decode_whole(bytes::RandomSource& file, std::vector<uint8_t>& out) {
  RandomReader reader(file);
  bytes::MemorySink sink(decode::kOutputCap);
  decode::Result r = decode::decode(reader, file.size(), sink);
  out = std::move(sink.bytes);
  return r;
}

namespace {

// Threads kept for the life of the process, so that each library read
// through does not start its own: they take the next piece of the work
// run_all() was given, and so does the caller.
class KeptThreads {
 public:
  static KeptThreads& get() {
    static KeptThreads* kept = new KeptThreads;  // left to the end of the process
    return *kept;
  }
  // Grows to `count` threads where it can.
  void grow(size_t count) {
    while (threads_ < count) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;  // the threads there are do the rest
      }
      ++threads_;
    }
  }
  void run(size_t count, const std::function<void(size_t)>& work) {
    std::unique_lock<std::mutex> hold(mutex_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    busy_ = 0;
    ++round_;
    wake_.notify_all();
    take(hold);
    done_.wait(hold, [&] { return next_ >= count_ && busy_ == 0; });
    work_ = nullptr;
  }

 private:
  // Works on pieces while there are any; `hold` is held between them.
  void take(std::unique_lock<std::mutex>& hold) {
    while (work_ != nullptr && next_ < count_) {
      size_t i = next_++;
      ++busy_;
      const std::function<void(size_t)>* work = work_;
      hold.unlock();
      (*work)(i);
      hold.lock();
      --busy_;
    }
    done_.notify_all();
  }
  void serve() {
    std::unique_lock<std::mutex> hold(mutex_);
    uint64_t seen = 0;
    for (;;) {
      wake_.wait(hold, [&] { return round_ != seen; });
      seen = round_;
      take(hold);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* work_ = nullptr;
  size_t count_ = 0, next_ = 0, busy_ = 0, threads_ = 0;
  uint64_t round_ = 0;
};

std::mutex one_run_at_a_time;

}  // namespace

void run_all(size_t count, int jobs, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  if (jobs <= 1 || count == 1) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::lock_guard<std::mutex> one(one_run_at_a_time);
  KeptThreads& kept = KeptThreads::get();
  kept.grow(size_t(jobs) - 1);
  kept.run(count, work);
}

Workers::Workers(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;  // the threads there are do the work
    }
  }
}

void Workers::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    for (auto& queue : queues_) queue.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void Workers::give(Rank rank, std::vector<Piece> pieces, bool first) {
  if (threads_.empty() || pieces.empty()) return;
  size_t wake = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    std::deque<Piece>& queue = queues_[rank];
    if (first)
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) queue.push_front(std::move(*it));
    else
      for (Piece& p : pieces) queue.push_back(std::move(p));
    wake = rank == kUrgent ? idle_ : idle_ - held_;
  }
  // One thread woken here, whatever the number of pieces: each thread
  // that takes a piece wakes the next while more wait (serve()), so that
  // the caller, which answers the kernel, makes one call to the system.
  if (wake > 0) wake_.notify_one();
}

void Workers::wake() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake = held_ > 0;
  }
  if (wake) wake_.notify_one();
}

size_t Workers::waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t n = 0;
  for (const auto& queue : queues_) n += queue.size();
  return n;
}

void Workers::serve() {
  platform::block_signals_in_this_thread();
  platform::lower_this_thread();
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (stopping_) return;
    // The first piece that may run, by rank; a piece that may not holds
    // back the ranks below it.
    Piece piece;
    bool held_back = false, any = false;
    for (auto& queue : queues_) {
      if (queue.empty()) continue;
      any = true;
      if (queue.front().ready && !queue.front().ready()) {
        held_back = true;
        break;
      }
      piece = std::move(queue.front());
      queue.pop_front();
      break;
    }
    if (!piece.run) {
      ++idle_;
      if (held_back) {
        // Asked again when woken, or after a while: what holds it back
        // may change without anyone saying so.
        ++held_;
        wake_.wait_for(hold, std::chrono::milliseconds(20));
        --held_;
      } else if (!any) {
        wake_.wait(hold, [&] {
          if (stopping_) return true;
          for (const auto& queue : queues_)
            if (!queue.empty()) return true;
          return false;
        });
      }
      --idle_;
      continue;
    }
    // More to do than threads at it: one more joins.
    bool more = false;
    for (const auto& queue : queues_) more = more || !queue.empty();
    if (more && idle_ > held_) wake_.notify_one();
    hold.unlock();
    piece.run();
    hold.lock();
  }
}

}  // namespace mount_sources
}  // namespace members
