/*
 * Opens one library, from a path or from bytes in memory, and serves its members as they are
 * stored, expanded or converted as text. refresh() comes first: it notices a change, opens the
 * image and builds a State, a snapshot with its own member list. Reading a member through in
 * pass() settles its size and verdict and may put its bytes in the shared cache. After that,
 * readers take the bytes from the cache, from a stream or straight from the image. A State lives
 * as long as anyone holds it, so a stream begun before a refresh can finish on the old image.
 */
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
    // An offset at or past the end gives zero bytes and no error, and the test also keeps the
    // subtraction from wrapping. With 10 bytes held, a read of 5 at offset 8 gives 2.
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

std::vector<MountMember>& MountedLibrary::members() {
  // Without a state callers get an empty list to loop over, one shared by all libraries, so
  // nothing may be added to it.
  static std::vector<MountMember> none;
  return state_ != nullptr ? state_->members() : none;
}

// The pointer leads into the current state's list and is good only while that state lives; a
// refresh that reads the library again may end it.
MountMember* MountedLibrary::member(int slot) {
  for (MountMember& m : members())
    if (m.slot == slot) return &m;
  return nullptr;
}

// True means the library was read again, not that it opened: status() tells that. Bytes in memory
// cannot change, so they are opened once and later calls return false.
bool MountedLibrary::refresh() {
  if (held_bytes_ != nullptr) {
    if (opened_once_) return false;
    opened_once_ = true;
    ++generation_;
    image_ = std::make_shared<HeldBytes>(held_bytes_);
    if (open_image()) make_state();
    return true;
  }
  platform::HostInfo now;
  platform::Error e = platform::host_info(path_, now, true);
  if (opened_once_ && e == 0 && now.same_state(file_info_)) return false;
  // The same failure as last time counts as no change. A file that stays missing thus does not get
  // a new generation on every call.
  if (opened_once_ && e != 0 && status_ == Status::kRefused && error_ == e) return false;
  opened_once_ = true;
  ++generation_;
  // The new state's keys carry the new generation and would never match these entries, so they are
  // dropped now rather than left to take up room until evicted.
  if (settings_.cache != nullptr) settings_.cache->drop_library(id_);
  read_state();
  return true;
}

void MountedLibrary::read_state() {
  // Threads may still hold the old state. Once it is retired, they stop putting its bytes in the
  // cache.
  if (state_ != nullptr) state_->retire();
  state_.reset();
  standalone_.reset();
  image_.reset();
  host_.reset();
  from_compressed_ = false;
  problem_.clear();
  error_ = 0;
  // Refused until proven otherwise, so that the early return below needs to set only the error and
  // its text.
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
    // The lock covers reading both the directory and the members' headers, so it is released only
    // after make_state().
    file->lock_shared();
    image_ = std::make_shared<SharedFile>(file);
    host_ = file;
    bool ok = open_image();
    if (ok) make_state();
    file->unlock();
    platform::HostInfo after;
    // The file is compared with what it was when opened. If it differs, the state just built may
    // mix old and new content and is dropped before the next attempt.
    if (file->state(after) == 0 && !after.same_state(file_info_)) {
      state_.reset();
      continue;
    }
    return;
  }
  status_ = Status::kRefused;
  error_ = EIO;
  problem_ = "changed while it was being read";
}

// True only when there is a directory to build a state from. A compressed file that holds no
// library also gives false, but with the status kStandalone, so callers must not take false for a
// failure.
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
    // Neither a library nor compressed: the reason kept is why it is not a library.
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
    // A failed read keeps the host's own error; damaged data has none and becomes EIO.
    error_ = standalone_result_.outcome == decode::Outcome::kReadFailed ? standalone_result_.error
                                                                        : EIO;
    return false;
  }
  auto held = std::make_shared<HeldBytes>(decoded);
  std::string inner;
  if (mount_sources::open_image(held, directory_, entry_count_, inner)) {
    image_ = held;
    // Member offsets now count in the decoded bytes. Were the host file kept, host_extent() would
    // point readers to those offsets in the compressed file.
    host_.reset();
    from_compressed_ = true;
    status_ = Status::kOpen;
    return true;
  }
  standalone_ = decoded;
  status_ = Status::kStandalone;
  return false;
}

void MountedLibrary::make_state() {
  if (state_ != nullptr) state_->retire();
  state_ = std::make_shared<State>(id_, generation_, settings_, image_, host_, directory_,
                                   entry_count_);
  state_->read_members();
}

void MountedLibrary::pass_all() {
  if (state_ != nullptr) state_->pass_all();
}
// A member belongs to a state, so this call and the ones below that pass a member on take state_
// to be set. pass_all() and read_direct() also accept a library that has none.
void MountedLibrary::pass(MountMember& m) { state_->pass(m); }
DecodedCache::Bytes MountedLibrary::produced_bytes(MountMember& m) {
  return state_->produced_bytes(m);
}
std::unique_ptr<DecodeStream> MountedLibrary::stream(const MountMember& m) {
  return state_->stream(m);
}
bytes::Error MountedLibrary::read_direct(const MountMember& m, uint64_t offset, uint8_t* buffer,
                                         size_t max, size_t& got) {
  if (state_ == nullptr) {
    got = 0;
    return 0;
  }
  return state_->read_direct(m, offset, buffer, max, got);
}
std::shared_ptr<const std::vector<uint8_t>> MountedLibrary::whole_member(MountMember& m) {
  return state_->whole_member(m);
}

// ---------------------------------------------------------------- one state

MountedLibrary::State::State(uint64_t library, uint32_t generation, const Settings& settings,
                             std::shared_ptr<bytes::RandomSource> image,
                             std::shared_ptr<platform::HostFile> host,
                             const core::Directory& directory, int16_t entry_count)
    : library_(library),
      generation_(generation),
      settings_(settings),
      image_(std::move(image)),
      host_(std::move(host)),
      directory_(directory),
      entry_count_(entry_count) {}

// Runs once for each state, before any pass. The list does not grow afterwards, which keeps
// references to members and to their progress valid.
void MountedLibrary::State::read_members() {
  mount_sources::ImageLibrary image(image_, directory_, entry_count_);
  core::Library& lib = image.lib();
  for (int slot : core::member_slots(lib)) {
    MountMember m;
    m.slot = slot;
    // The index is the place in members_ and in progress_; the slot is the place in the library's
    // directory. The two differ as soon as a slot is skipped.
    m.index = members_.size();
    m.entry = lib.directory[slot];
    // What the leading bytes say: read as the members layer reads them
    // (the leading piece of the stored sectors, pad bytes past the end of
    // the file), only as many as a header can take.
    std::vector<uint8_t> head(std::min<size_t>(core::stored_bytes(m.entry),
                                               decode::kHeaderBytesMax));
    size_t got = 0;
    // If the leading bytes cannot be read, the member is still listed, as a plain stored one; the
    // pass will report the read error.
    if (read_stored(m, 0, head.data(), head.size(), got) == 0) {
      std::string detail;
      m.header_outcome = decode::read_header(head.data(), got, m.header, detail);
      m.compressed = m.header.method != decode::Method::kNone;
      m.expanded = !settings_.view.raw && m.header_outcome == decode::Outcome::kGood;
    }
    // A produced member's bytes differ from the stored ones, so they must be made by a pass. All
    // others can be read in place.
    m.produced = m.expanded || settings_.view.text != TextMode::kOff;
    // This is the stored size. For a produced member it is provisional until pass() replaces it
    // with the counted one.
    m.size = core::member_size(m.entry);
    members_.push_back(std::move(m));
  }
  progress_.assign(members_.size(), Progress{});
}

// Reads the member from start to end. Without a sink the bytes are only counted; without `into` no
// verdict is given and the judge is not called, which is how bytes are made a second time. The
// reading objects are local to the call, so two threads can be at the same member.
void MountedLibrary::State::pass_into(const MountMember& m, bytes::Sink* sink,
                                      MountMember* into) {
  mount_sources::ImageLibrary image(image_, directory_, entry_count_);
  MemberData data(image.lib(), m.slot);
  bytes::NullSink nothing;
  bytes::CountingSink counted(sink != nullptr ? *sink : nothing);
  bool started = data.start();
  std::optional<TextKind> kind;
  if (started) {
    if (m.produced) {
      TextSink text(counted, settings_.view.text, m.shown_name);
      data.pass(text, !settings_.view.raw);
      // finish() has to come before the kind and the count are taken, as both are final only once
      // the text is complete.
      text.finish();
      if (settings_.view.text != TextMode::kOff) kind = text.kind();
    } else {
      // Nothing needs to be made here, but the member is read all the same for its checksum and
      // its decoding result.
      data.pass(nothing, !settings_.view.raw);
    }
  }
  if (into == nullptr) return;
  into->text_kind = kind;
  if (m.produced) into->size = counted.count;
  into->crc = data.crc_state();
  into->decoded = data.decoded();
  // `into` begins as a copy of the member, so problems it brought along must not be mixed with
  // those of this pass.
  into->problems.clear();
  if (!started || !data.read_ok())
    into->problems.push_back("cannot read: " + platform::reason(data.read().error));
  else if (settings_.judge)
    settings_.judge(image.lib(), data, *into);
}

// Takes the mutex itself, so it must not be called with the mutex held.
bool MountedLibrary::State::passed(const MountMember& m) {
  std::lock_guard<std::mutex> hold(mutex_);
  return progress_[m.index].passed;
}

// At most one worker and one caller read a member at the same time. When a caller returns, the
// member is passed; a worker may return with it still unread, because someone else is at it.
void MountedLibrary::State::pass(MountMember& m, bool ahead, bool worker) {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    Progress& p = progress_[m.index];
    if (p.passed) return;
    if (worker) {
      // A worker leaves a member anyone is at.
      if (p.by_worker || p.by_caller) return;
      p.by_worker = true;
    } else if (p.by_caller) {
      // The reference to the progress entry stays good during the wait, since progress_ is never
      // resized after read_members().
      settled_.wait(hold, [&] { return p.passed; });
      return;
    } else {
      // A caller does not wait for a worker, which gives way to every
      // other thread: it reads the member through alongside, and the
      // first done gives the verdict.
      p.by_caller = true;
    }
  }
  // The verdict is made apart and put in place under the lock: nobody
  // reads it before it is marked passed.
  MountMember verdict = m;
  bytes::MemorySink sink;
  pass_into(m, m.produced ? &sink : nullptr, &verdict);
  // Only sound bytes are kept, and none for a retired state. If the other reader is done already,
  // its bytes are not replaced by these.
  if (m.produced && verdict.sound() && settings_.cache != nullptr &&
      settings_.cache->fits(sink.bytes.size()) && !retired() && !passed(m)) {
    auto made = std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes));
    // The bytes go in before the member is marked passed, so a thread that waited for the mark can
    // look for them in the cache straight away.
    settings_.cache->put(key(m), made, ahead);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  Progress& p = progress_[m.index];
  if (p.passed) return;  // the other was first
  m.size = verdict.size;
  m.problems = std::move(verdict.problems);
  m.time = verdict.time;
  m.crc = verdict.crc;
  m.decoded = std::move(verdict.decoded);
  m.text_kind = verdict.text_kind;
  p.passed = true;
  settled_.notify_all();
}

void MountedLibrary::State::pass_all() {
  std::vector<MountMember*> due;
  for (MountMember& m : members_)
    if (!passed(m)) due.push_back(&m);
  // Each member is passed as by a caller, not a worker, so one that another thread is reading is
  // read alongside or waited for, never skipped.
  mount_sources::run_all(due.size(), settings_.jobs, [&](size_t i) { pass(*due[i]); });
}

// The size is meaningful only after a pass, so a member not yet passed is not wanted. With a cache
// of 4000 bytes, one of 3000 is wanted while absent; one of 3600 never is, being over the 3500 for
// members ahead.
bool MountedLibrary::State::wants_fill(const MountMember& m) {
  if (!m.produced || settings_.cache == nullptr || retired() || !passed(m) || !m.sound())
    return false;
  return settings_.cache->may_hold_ahead(m.size) && !settings_.cache->holds(key(m));
}

// False means only that there is no room now and that a later try may succeed. True also covers a
// member that needs no filling.
bool MountedLibrary::State::fill(const MountMember& m) {
  if (!wants_fill(m)) return true;
  // Asked before decoding, so that no work is spent on bytes the cache would refuse.
  if (!settings_.cache->room_ahead(m.size)) return false;
  bytes::MemorySink sink;
  pass_into(m, &sink, nullptr);
  // The size must match that of the verdict: a read cut short this time must not be cached as the
  // member.
  if (sink.bytes.size() == m.size && !retired())
    settings_.cache->put(key(m), std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes)),
                         true);
  return true;
}

DecodedCache::Bytes MountedLibrary::State::produced_bytes(MountMember& m) {
  if (settings_.cache == nullptr) return nullptr;
  if (DecodedCache::Bytes b = settings_.cache->find(key(m))) return b;
  pass(m);
  // The pass has usually just put the bytes there. They are missing if the member was passed long
  // ago and evicted since, or if the cache did not take them; then they are made once more below.
  if (DecodedCache::Bytes b = settings_.cache->find(key(m))) return b;
  if (!m.sound() || !settings_.cache->fits(m.size)) return nullptr;
  bytes::MemorySink sink;
  pass_into(m, &sink, nullptr);
  if (sink.bytes.size() != m.size) return nullptr;
  auto made = std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes));
  settings_.cache->put(key(m), made);
  // Returned whether or not the cache kept them: the caller's own reference keeps them alive.
  return made;
}

// Writes the member to the sink without collecting it first, so damage found late is reported
// after the bytes before it were handed on.
bytes::Error MountedLibrary::State::produce(const MountMember& m, bytes::Sink& sink) {
  mount_sources::ImageLibrary held(image_, directory_, entry_count_);
  MemberData data(held.lib(), m.slot);
  if (!data.start()) return data.read().error != 0 ? data.read().error : EIO;
  TextSink text(sink, settings_.view.text, m.shown_name);
  data.pass(text, !settings_.view.raw);
  bytes::Error finished = text.finish();
  // The sink's error is looked at first: a reader that went away also cuts the read short, and
  // that must not be reported as a fault of the library.
  if (data.sink_failed()) return data.sink_error();
  if (finished != 0) return finished;
  if (!data.read_ok()) return data.read().error != 0 ? data.read().error : EIO;
  if (data.expanded() && data.decoded().outcome != decode::Outcome::kGood) return EIO;
  return 0;
}

// The member should have been passed, because its size is given to the stream as the length, and
// before a pass that is still the stored size.
std::unique_ptr<DecodeStream> MountedLibrary::State::stream(const MountMember& m) {
  // The stream holds this state (its bytes) for as long as it reads.
  std::shared_ptr<State> self = shared_from_this();
  // The producer gets its own copy, so it does not depend on the caller's reference.
  MountMember member = m;
  return std::make_unique<DecodeStream>(
      [self, member](bytes::Sink& sink) { return self->produce(member, sink); }, m.size);
}

// Reads bytes as stored, so it suits members that are not produced. The end is the member's exact
// size, not that of its sectors: with 300 bytes, a read of 100 at offset 250 gives 50.
bytes::Error MountedLibrary::State::read_direct(const MountMember& m, uint64_t offset,
                                                uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  const uint64_t size = core::member_size(m.entry);
  if (offset >= size) return 0;
  return read_stored(m, offset, buffer, size_t(std::min<uint64_t>(max, size - offset)), got);
}

// Tells where in the host file the member's bytes lie, so that they can be taken from there
// directly. False sends the caller to read_direct(), as for a library decoded into memory; the
// outputs are to be used only on true.
bool MountedLibrary::State::host_extent(const MountMember& m, uint64_t offset, size_t max,
                                        std::shared_ptr<platform::HostFile>& file, uint64_t& at,
                                        size_t& count) {
  const uint64_t size = core::member_size(m.entry);
  if (host_ == nullptr || offset >= size) return false;
  count = size_t(std::min<uint64_t>(max, size - offset));
  at = core::member_start(m.entry) + offset;
  // A range running past the end of the file includes pad bytes that the file does not have, and
  // only read_stored() supplies those.
  if (at + count > host_->size()) return false;
  file = host_;
  return true;
}

// Works on whole sectors, beyond the member's exact size, as the header check needs. If 128 bytes
// are wanted and the file ends after 100, the other 28 are filled in and the read counts as full.
bytes::Error MountedLibrary::State::read_stored(const MountMember& m, uint64_t offset,
                                                uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  const uint64_t size = core::stored_bytes(m.entry);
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

// Gives the complete bytes of a sound member and null for any other. A produced member too large
// for the cache is still made whole in memory, so the caller has to be ready for its full size.
std::shared_ptr<const std::vector<uint8_t>> MountedLibrary::State::whole_member(MountMember& m) {
  pass(m);
  if (!m.sound()) return nullptr;
  if (m.produced) {
    if (DecodedCache::Bytes b = produced_bytes(m)) return b;
    bytes::MemorySink sink;
    pass_into(m, &sink, nullptr);
    return std::make_shared<const std::vector<uint8_t>>(std::move(sink.bytes));
  }
  // For a member that is not produced, the pass left the size as stored, so it matches what
  // read_direct() can give; anything shorter is refused.
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(m.size));
  size_t got = 0;
  if (read_direct(m, 0, bytes->data(), bytes->size(), got) != 0 || got != bytes->size())
    return nullptr;
  return bytes;
}

}  // namespace members
