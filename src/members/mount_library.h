// One library as a mount shows it, apart from any file system interface:
// opened on the first look inside it, its directory read once and kept
// while the file is unchanged (its size, time and inode compared at each
// look), read again whole when it changed, each state numbered (a
// generation) so that nothing of an old state is served as the new one's.
// Each member is read through once to learn its size and verdict (a
// stored member's CRC; a compressed member's decode and checksum), kept
// while the library is unchanged; many are read through at once on the
// cores. Stored members are read straight from their sectors; produced
// ones (decoded, or converted to Linux text) from the cache of whole
// members, or, larger than the cache, through a stream that keeps the
// decoder's state between reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes/bytes.h"
#include "core/library.h"
#include "decode/decode.h"
#include "members/member_data.h"
#include "members/mount_cache.h"
#include "members/mount_stream.h"
#include "members/text.h"
#include "platform/mount_host.h"

namespace members {

// How members are shown: expanded (compressed members decoded), or raw
// (the stored bytes, as stored); either converted as --text converts.
struct MountView {
  bool raw = false;
  TextMode text = TextMode::kOff;
};

struct MountMember {
  int slot = 0;
  size_t index = 0;  // its place in the state's members()
  core::DirectoryEntry entry{};
  // What the leading bytes say (kNone: ordinary data).
  decode::Header header;
  decode::Outcome header_outcome = decode::Outcome::kNotCompressed;
  bool compressed = false;
  // Shown decoded: compressed, not raw, and its header can be decoded.
  bool expanded = false;
  // Its bytes are made (decoded, or converted to text), not read straight
  // from its sectors.
  bool produced = false;
  // The name it is shown under, before any collision is settled: the
  // front end's, which the text rule reads the type of.
  std::string shown_name;

  // What follows is known once the member was read through (its state's
  // passed() or pass()), and never changes after.
  uint64_t size = 0;  // bytes shown; known before the pass for one read straight
  // Why it cannot be read (none: sound), in the words of the front end's
  // judge.
  std::vector<std::string> problems;
  bool sound() const { return problems.empty(); }
  // The modification time it is shown with, seconds since the epoch; none
  // for a member that records no date.
  std::optional<int64_t> time;
  CrcState crc = CrcState::kNotRecorded;
  decode::Result decoded;  // a compressed member decoded through
  std::optional<TextKind> text_kind;  // what the text rule made of it
};

// What the front end decides of a member read through: its problems and
// its time (members::MemberData passed, over the library it came from).
using MemberJudge =
    std::function<void(core::Library& lib, const MemberData& data, MountMember& member)>;

class MountedLibrary {
 public:
  struct Settings {
    MountView view;
    DecodedCache* cache = nullptr;
    MemberJudge judge;
    int jobs = 1;  // members read through at once by pass_all()
  };

  // One state of the library: its bytes, its directory, its members. It is
  // shared with whatever still reads it (a worker reading members through,
  // an open file) and stays while any holds it; once the library was read
  // again it is retired, and work on it is no longer wanted. Everything
  // here may be called from any thread.
  class State : public std::enable_shared_from_this<State> {
   public:
    State(uint64_t library, uint32_t generation, const Settings& settings,
          std::shared_ptr<bytes::RandomSource> image, std::shared_ptr<platform::HostFile> host,
          const core::Directory& directory, int16_t entry_count);
    uint32_t generation() const { return generation_; }
    // The members, by slot order; each member's verdict (size, problems,
    // time...) only once passed.
    std::vector<MountMember>& members() { return members_; }
    bool retired() const { return retired_.load(); }
    void retire() { retired_.store(true); }

    // Whether the member was read through (no wait).
    bool passed(const MountMember& m);
    // Reads the member through unless it was. A caller waits for another
    // caller at it, but reads it alongside a worker (which gives way to
    // every thread); a `worker` leaves it to whoever is at it. Produced
    // bytes that fit go into the cache; `ahead`: put there for a reader
    // still to come.
    void pass(MountMember& m, bool ahead = false, bool worker = false);
    // Every member not passed yet, `jobs` at once.
    void pass_all();
    // Whether the member, passed, sound and produced, is worth making
    // ahead of a reader: not in the cache, and small enough to be kept
    // there ahead.
    bool wants_fill(const MountMember& m);
    // Makes its bytes into the cache ahead of a reader; false (nothing
    // done) while the cache has no room for them ahead.
    bool fill(const MountMember& m);

    // The whole bytes of a produced member, passed: from the cache, or made
    // again (and kept when they fit); nullptr when larger than the cache
    // (use stream()) or when they cannot be made.
    DecodedCache::Bytes produced_bytes(MountMember& m);
    // A stream of a produced member's bytes.
    std::unique_ptr<DecodeStream> stream(const MountMember& m);
    // Bytes of a member read straight from its sectors: up to `max` from
    // `offset`, fewer only at its end.
    bytes::Error read_direct(const MountMember& m, uint64_t offset, uint8_t* buffer, size_t max,
                             size_t& got);
    // Where in the library file those bytes lie (up to `max` from
    // `offset`, fewer only at the member's end), when it is a file on the
    // host and holds them all (no pad bytes past its end): they can then
    // be handed on from the file itself.
    bool host_extent(const MountMember& m, uint64_t offset, size_t max,
                     std::shared_ptr<platform::HostFile>& file, uint64_t& at, size_t& count);
    // Every byte of a member as shown, in memory (a member that is itself a
    // library, opened by --recursive); nullptr when it cannot be read.
    std::shared_ptr<const std::vector<uint8_t>> whole_member(MountMember& m);

   private:
    friend class MountedLibrary;
    void read_members();
    // Reads the member through into `sink` (nullptr: only its verdict),
    // the verdict into `into` when given.
    void pass_into(const MountMember& m, bytes::Sink* sink, MountMember* into);
    bytes::Error produce(const MountMember& m, bytes::Sink& sink);
    // Up to `max` bytes of the stored sectors from `offset`.
    bytes::Error read_stored(const MountMember& m, uint64_t offset, uint8_t* buffer, size_t max,
                             size_t& got);
    CacheKey key(const MountMember& m) const { return CacheKey{library_, generation_, m.slot}; }

    const uint64_t library_;
    const uint32_t generation_;
    const Settings settings_;
    const std::shared_ptr<bytes::RandomSource> image_;
    const std::shared_ptr<platform::HostFile> host_;  // the image, a host file
    const core::Directory directory_;
    const int16_t entry_count_;
    std::vector<MountMember> members_;
    std::atomic<bool> retired_{false};
    std::mutex mutex_;
    std::condition_variable settled_;
    struct Progress {
      bool by_worker = false, by_caller = false;  // at it
      bool passed = false;
    };
    std::vector<Progress> progress_;  // by member index, under mutex_
  };
  using StateRef = std::shared_ptr<State>;

  // A library file at that host path, or a compressed file holding one.
  MountedLibrary(std::string path, uint64_t id, Settings settings);
  // A library held in memory: a member of another library.
  MountedLibrary(std::shared_ptr<const std::vector<uint8_t>> bytes, uint64_t id,
                 Settings settings);
  MountedLibrary(const MountedLibrary&) = delete;
  MountedLibrary& operator=(const MountedLibrary&) = delete;

  // What follows is called by one thread at a time (the mount's own lock):
  // the state it gives is then used from any.

  enum class Status {
    kOpen,        // members() lists it
    kStandalone,  // a compressed file that holds no library: standalone()
    kRefused,     // not a library, or cannot be read: problem()
  };
  // Looks at the file: opened the first time, read again when its size,
  // time or inode changed. true when this made a new generation.
  bool refresh();
  Status status() const { return status_; }
  const std::string& problem() const { return problem_; }
  platform::Error error() const { return error_; }
  uint32_t generation() const { return generation_; }
  uint64_t id() const { return id_; }
  // The file as it was when this state was read (its time, owner).
  const platform::HostInfo& file_info() const { return file_info_; }
  // The library came out of a compressed file.
  bool from_compressed() const { return from_compressed_; }

  // The state now: nullptr unless open.
  const StateRef& state() const { return state_; }
  std::vector<MountMember>& members();
  MountMember* member(int slot);

  // For the state now (see State).
  void pass_all();
  void pass(MountMember& m);
  DecodedCache::Bytes produced_bytes(MountMember& m);
  std::unique_ptr<DecodeStream> stream(const MountMember& m);
  bytes::Error read_direct(const MountMember& m, uint64_t offset, uint8_t* buffer, size_t max,
                           size_t& got);
  std::shared_ptr<const std::vector<uint8_t>> whole_member(MountMember& m);

  // For kStandalone: the header of the compressed file and its decoded
  // bytes (as shown: converted with --text).
  const decode::Result& standalone_result() const { return standalone_result_; }
  std::shared_ptr<const std::vector<uint8_t>> standalone_bytes() const { return standalone_; }

  // The library file's path on the host ("" for one in memory).
  const std::string& path() const { return path_; }

 private:
  void read_state();
  bool open_image();
  void make_state();

  std::string path_;
  uint64_t id_;
  Settings settings_;
  std::shared_ptr<const std::vector<uint8_t>> held_bytes_;  // a library in memory
  bool opened_once_ = false;
  platform::HostInfo file_info_;
  std::shared_ptr<bytes::RandomSource> image_;  // the library's bytes
  std::shared_ptr<platform::HostFile> host_;     // ... when they are a host file's
  bool from_compressed_ = false;
  Status status_ = Status::kRefused;
  std::string problem_;
  platform::Error error_ = 0;
  uint32_t generation_ = 0;
  core::Directory directory_{};
  int16_t entry_count_ = 0;
  StateRef state_;
  decode::Result standalone_result_;
  std::shared_ptr<const std::vector<uint8_t>> standalone_;
};

// What the mount reaches of the rest of the members layer and the core,
// in one place (mount_sources.cpp).
namespace mount_sources {
// A library's bytes opened by the core as a library file: a core::Library
// reading them (shared between threads, each opening its own), with the
// directory as given.
class ImageLibrary {
 public:
  ImageLibrary(std::shared_ptr<bytes::RandomSource> image, const core::Directory& directory,
               int16_t entry_count);
  ~ImageLibrary();
  core::Library& lib();
  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};
// Opens the bytes as the core opens a library: the directory read and
// checked. false with the reason in the words lbr uses.
bool open_image(const std::shared_ptr<bytes::RandomSource>& image, core::Directory& directory,
                int16_t& entry_count, std::string& problem);
// Decodes a whole compressed file into memory (at most what the decoders
// make); the result says how it went.
decode::Result decode_whole(bytes::RandomSource& file, std::vector<uint8_t>& out);
// Runs work(0) to work(count - 1) on up to `jobs` threads, fewer when a
// thread cannot start; returns when all are done.
void run_all(size_t count, int jobs, const std::function<void(size_t)>& work);

// Threads kept for the life of a mount that read members through before
// anyone asks for them. Pieces are taken by rank (every urgent one before
// any soon one, every soon one before any later one), in the order given
// within a rank. A piece whose `ready` says no cannot run yet (the cache
// has no room for what it would make): it stays first of its rank,
// nothing below it is taken, and it is asked again at wake() or after a
// while. `ready` is asked under the workers' own lock: it takes no lock
// that is held while work is given. Fewer threads when some cannot start;
// none at all leaves every piece to whoever needs its result.
class Workers {
 public:
  enum Rank { kUrgent, kSoon, kLater, kRanks };
  struct Piece {
    std::function<void()> run;
    std::function<bool()> ready;  // none: always
  };
  explicit Workers(int threads);
  // Waits for the pieces running; the rest are dropped, and so is what is
  // given from now on (a piece still running may give more).
  void stop();
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // After the pieces of that rank, or (`first`) before them, in order.
  void give(Rank rank, std::vector<Piece> pieces, bool first = false);
  // What held a piece back may have changed.
  void wake();
  int threads() const { return int(threads_.size()); }
  // Pieces not yet taken.
  size_t waiting() const;

 private:
  void serve();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> queues_[kRanks];
  size_t idle_ = 0;  // threads waiting for pieces
  size_t held_ = 0;  // of them, those a piece that could not run holds back
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
}  // namespace mount_sources

}  // namespace members
