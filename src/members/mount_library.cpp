#include "members/mount_library.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/layout.h"

namespace members {
namespace {

// A library's bytes in memory, read at any offset; held while anyone reads.
class HeldBytes : public bytes::RandomSource {
 public:
  explicit HeldBytes(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_->size(); }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    got = offset >= bytes_->size() ? 0 : size_t(std::min<uint64_t>(max, bytes_->size() - offset));
    if (got > 0) std::memcpy(buffer, bytes_->data() + offset, got);
    return 0;
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// A HostFile shared as the image of a state: the file stays open while a
// reader of that state (a stream) still reads it.
class SharedFile : public bytes::RandomSource {
 public:
  explicit SharedFile(std::shared_ptr<platform::HostFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->size(); }
  bytes::Error read_at(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) override {
    return file_->read_at(offset, buffer, max, got);
  }

 private:
  std::shared_ptr<platform::HostFile> file_;
};

}  // namespace

MountedLibrary::MountedLibrary(std::string path, uint64_t id, Settings settings)
    : path_(std::move(path)), id_(id), settings_(std::move(settings)) {}

MountedLibrary::MountedLibrary(std::shared_ptr<const std::vector<uint8_t>> bytes, uint64_t id,
                               Settings settings)
    : id_(id), settings_(std::move(settings)), held_bytes_(std::move(bytes)) {}

MountMember* MountedLibrary::member(int slot) {
  for (MountMember& m : members_)
    if (m.slot == slot) return &m;
  return nullptr;
}

bool MountedLibrary::refresh() {
  if (held_bytes_ != nullptr) {
    if (opened_once_) return false;
    opened_once_ = true;
    ++generation_;
    image_ = std::make_shared<HeldBytes>(held_bytes_);
    if (open_image()) read_members();
    return true;
  }
  platform::HostInfo now;
  platform::Error e = platform::host_info(path_, now, true);
  if (opened_once_ && e == 0 && now.same_state(file_info_)) return false;
  if (opened_once_ && e != 0 && status_ == Status::kRefused && error_ == e) return false;
  opened_once_ = true;
  ++generation_;
  if (settings_.cache != nullptr) settings_.cache->drop_library(id_);
  read_state();
  return true;
}

void MountedLibrary::read_state() {
  members_.clear();
  standalone_.reset();
  image_.reset();
  from_compressed_ = false;
  problem_.clear();
  error_ = 0;
  status_ = Status::kRefused;
  // A file that changes while its directory is read is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<platform::HostFile> opened;
    if (platform::Error e = platform::HostFile::open(path_, opened)) {
      error_ = e;
      problem_ = e == ENOENT ? "no such file" : "cannot open: " + platform::reason(e);
      return;
    }
    std::shared_ptr<platform::HostFile> file(std::move(opened));
    file_info_ = file->info();
    file->lock_shared();
    image_ = std::make_shared<SharedFile>(file);
    bool ok = open_image();
    file->unlock();
    platform::HostInfo after;
    if (file->state(after) == 0 && !after.same_state(file_info_)) continue;
    if (ok) read_members();
    return;
  }
  error_ = EIO;
  problem_ = "changed while it was being read";
}

bool MountedLibrary::open_image() {
  std::string problem;
  if (mount_sources::open_image(image_, directory_, entry_count_, problem)) {
    status_ = Status::kOpen;
    return true;
  }
  // A compressed file: the library it holds, or the file alone.
  uint8_t head[2] = {0, 0};
  size_t got = 0;
  image_->read_at(0, head, sizeof head, got);
  if (decode::detect(head, got) == decode::Method::kNone) {
    status_ = Status::kRefused;
    problem_ = problem;
    error_ = EIO;
    return false;
  }
  auto decoded = std::make_shared<std::vector<uint8_t>>();
  standalone_result_ = mount_sources::decode_whole(*image_, *decoded);
  if (standalone_result_.outcome != decode::Outcome::kGood) {
    status_ = Status::kRefused;
    problem_ = "compressed data that does not decode";
    if (!standalone_result_.detail.empty()) problem_ += ": " + standalone_result_.detail;
    error_ = standalone_result_.outcome == decode::Outcome::kReadFailed ? standalone_result_.error
                                                                        : EIO;
    return false;
  }
  auto held = std::make_shared<HeldBytes>(decoded);
  std::string inner;
  if (mount_sources::open_image(held, directory_, entry_count_, inner)) {
    image_ = held;
    from_compressed_ = true;
    status_ = Status::kOpen;
    return true;
  }
  standalone_ = decoded;
  status_ = Status::kStandalone;
  return false;
}

void MountedLibrary::read_members() {
  mount_sources::ImageLibrary image(image_, directory_, entry_count_);
  core::Library& lib = image.lib();
  for (int slot : core::member_slots(lib)) {
    MountMember m;
    m.slot = slot;
    m.entry = lib.directory[slot];
    MemberData data(lib, slot);
    if (data.start()) {
      m.header = data.header();
      m.header_outcome = data.header_outcome();
      m.compressed = data.compressed();
      m.expanded = !settings_.view.raw && data.expandable();
    }
    m.produced = m.expanded || settings_.view.text != TextMode::kOff;
    m.size = core::member_size(m.entry);
    members_.push_back(std::move(m));
  }
}

void MountedLibrary::pass_into(MountMember& m, bytes::Sink* sink, bool judge) {
  mount_sources::ImageLibrary image(image_, directory_, entry_count_);
  MemberData data(image.lib(), m.slot);
  bytes::NullSink nothing;
  bytes::CountingSink counted(sink != nullptr ? *sink : nothing);
  bool started = data.start();
  if (started) {
    if (m.produced) {
      TextSink text(counted, settings_.view.text, m.shown_name);
      data.pass(text, !settings_.view.raw);
      text.finish();
      if (settings_.view.text != TextMode::kOff) m.text_kind = text.kind();
    } else {
      data.pass(nothing, !settings_.view.raw);
    }
  }
  if (!judge) return;
  if (m.produced) m.size = counted.count;
  m.crc = data.crc_state();
  m.decoded = data.decoded();
  m.problems.clear();
  if (!started || !data.read_ok())
    m.problems.push_back("cannot read: " + platform::reason(data.read().error));
  else if (settings_.judge)
    settings_.judge(image.lib(), data, m);
  m.passed = true;
}

void MountedLibrary::pass(MountMember& m) {
  if (m.passed) return;
  if (!m.produced) {
    pass_into(m, nullptr, true);
    return;
  }
  auto made = std::make_shared<std::vector<uint8_t>>();
  bytes::MemorySink sink;
  pass_into(m, &sink, true);
  if (m.sound() && settings_.cache != nullptr && settings_.cache->fits(sink.bytes.size())) {
    *made = std::move(sink.bytes);
    settings_.cache->put(CacheKey{id_, generation_, m.slot}, made);
  }
}

void MountedLibrary::pass_all() {
  std::vector<MountMember*> due;
  for (MountMember& m : members_)
    if (!m.passed) due.push_back(&m);
  mount_sources::run_all(due.size(), settings_.jobs, [&](size_t i) { pass(*due[i]); });
}

DecodedCache::Bytes MountedLibrary::produced_bytes(MountMember& m) {
  if (settings_.cache == nullptr) return nullptr;
  CacheKey key{id_, generation_, m.slot};
  if (DecodedCache::Bytes b = settings_.cache->find(key)) return b;
  if (!m.passed) {
    pass(m);
    if (DecodedCache::Bytes b = settings_.cache->find(key)) return b;
  }
  if (!m.sound() || !settings_.cache->fits(m.size)) return nullptr;
  bytes::MemorySink sink;
  pass_into(m, &sink, false);
  if (sink.bytes.size() != m.size) return nullptr;
  auto made = std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes));
  settings_.cache->put(key, made);
  return made;
}

bytes::Error MountedLibrary::produce(std::shared_ptr<bytes::RandomSource> image,
                                     const MountMember& m, bytes::Sink& sink) const {
  mount_sources::ImageLibrary held(std::move(image), directory_, entry_count_);
  MemberData data(held.lib(), m.slot);
  if (!data.start()) return data.read().error != 0 ? data.read().error : EIO;
  TextSink text(sink, settings_.view.text, m.shown_name);
  data.pass(text, !settings_.view.raw);
  bytes::Error finished = text.finish();
  if (data.sink_failed()) return data.sink_error();
  if (finished != 0) return finished;
  if (!data.read_ok()) return data.read().error != 0 ? data.read().error : EIO;
  if (data.expanded() && data.decoded().outcome != decode::Outcome::kGood) return EIO;
  return 0;
}

std::unique_ptr<DecodeStream> MountedLibrary::stream(const MountMember& m) {
  std::shared_ptr<bytes::RandomSource> image = image_;
  MountMember member = m;
  return std::make_unique<DecodeStream>(
      [this, image, member](bytes::Sink& sink) { return produce(image, member, sink); }, m.size);
}

bytes::Error MountedLibrary::read_direct(const MountMember& m, uint64_t offset, uint8_t* buffer,
                                         size_t max, size_t& got) {
  got = 0;
  const uint64_t size = core::member_size(m.entry);
  if (offset >= size || image_ == nullptr) return 0;
  size_t want = size_t(std::min<uint64_t>(max, size - offset));
  if (bytes::Error e = image_->read_at(core::member_start(m.entry) + offset, buffer, want, got))
    return e;
  // Sectors past the end of the file read as pad bytes, as the core reads
  // them: a library trimmed of its last filler still gives its member whole.
  if (got < want) std::memset(buffer + got, core::kPadByte, want - got);
  got = want;
  return 0;
}

std::shared_ptr<const std::vector<uint8_t>> MountedLibrary::whole_member(MountMember& m) {
  pass(m);
  if (!m.sound()) return nullptr;
  if (m.produced) {
    if (DecodedCache::Bytes b = produced_bytes(m)) return b;
    bytes::MemorySink sink;
    pass_into(m, &sink, false);
    return std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes));
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(m.size));
  size_t got = 0;
  if (read_direct(m, 0, bytes->data(), bytes->size(), got) != 0 || got != bytes->size())
    return nullptr;
  return bytes;
}

}  // namespace members
