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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

  // Read through once: what follows is known.
  bool passed = false;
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
    int jobs = 1;  // members read through at once
  };

  // A library file at that host path, or a compressed file holding one.
  MountedLibrary(std::string path, uint64_t id, Settings settings);
  // A library held in memory: a member of another library.
  MountedLibrary(std::shared_ptr<const std::vector<uint8_t>> bytes, uint64_t id,
                 Settings settings);
  MountedLibrary(const MountedLibrary&) = delete;
  MountedLibrary& operator=(const MountedLibrary&) = delete;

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

  std::vector<MountMember>& members() { return members_; }
  MountMember* member(int slot);

  // Reads through every member not read through yet, `jobs` at once;
  // produced bytes that fit go into the cache.
  void pass_all();
  // Reads one through (when it has not been).
  void pass(MountMember& m);

  // The whole bytes of a produced member: from the cache, or made again
  // (and kept when they fit); nullptr when larger than the cache (use
  // stream()) or when they cannot be made.
  DecodedCache::Bytes produced_bytes(MountMember& m);
  // A stream of a produced member's bytes.
  std::unique_ptr<DecodeStream> stream(const MountMember& m);
  // Bytes of a member read straight from its sectors: up to `max` from
  // `offset`, fewer only at its end.
  bytes::Error read_direct(const MountMember& m, uint64_t offset, uint8_t* buffer, size_t max,
                           size_t& got);
  // Every byte of a member as shown, in memory (a member that is itself a
  // library, opened by --recursive); nullptr when it cannot be read.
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
  void read_members();
  // Reads the member through into `sink` (nullptr: only its verdict);
  // returns the bytes made.
  void pass_into(MountMember& m, bytes::Sink* sink, bool judge);
  bytes::Error produce(std::shared_ptr<bytes::RandomSource> image, const MountMember& m,
                       bytes::Sink& sink) const;

  std::string path_;
  uint64_t id_;
  Settings settings_;
  std::shared_ptr<const std::vector<uint8_t>> held_bytes_;  // a library in memory
  bool opened_once_ = false;
  std::unique_ptr<platform::HostFile> file_;
  platform::HostInfo file_info_;
  std::shared_ptr<bytes::RandomSource> image_;  // the library's bytes
  bool from_compressed_ = false;
  Status status_ = Status::kRefused;
  std::string problem_;
  platform::Error error_ = 0;
  uint32_t generation_ = 0;
  core::Directory directory_{};
  int16_t entry_count_ = 0;
  std::vector<MountMember> members_;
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
}  // namespace mount_sources

}  // namespace members
