// The archive writers of lbr export, apart from the libraries that make
// them: a zip (archive_zip.cpp, the one file that knows minizip and zlib)
// and the stream formats of libarchive (archive_libarchive.cpp, the one
// file that knows libarchive). Each loads its library when an archive of
// its kind is begun, never at start-up; when it cannot, it says which
// file is missing and which Debian package brings it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lbr_tool/export_formats.h"

namespace lbr_tool {

// Where an archive's bytes go, in order: false when they could not be
// written (the writer then stops; the owner knows why).
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual bool put(const void* data, size_t length) = 0;
  // Bytes already put, written again at `offset` (a file can take this;
  // standard output cannot).
  virtual bool can_patch() const { return false; }
  virtual bool patch(uint64_t /*offset*/, const void* /*data*/, size_t /*length*/) {
    return false;
  }
};

// Bytes in pieces, in order.
using Pieces = std::vector<std::pair<const uint8_t*, size_t>>;

// A file's bytes deflated for a zip (raw deflate, no header) in pieces of
// at most kDeflatedPiece bytes, with the CRC-32 and size of the bytes
// themselves.
struct Deflated {
  std::vector<std::vector<uint8_t>> pieces;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t deflated_size() const {
    uint64_t n = 0;
    for (const auto& p : pieces) n += p.size();
    return n;
  }
};
constexpr size_t kDeflatedPiece = 1u << 20;

// One file of the archive: its name (UTF-8 for a zip), its modification
// time (seconds since 1970, 0 or later), its bytes, or for a zip the
// same deflated.
struct ArchiveEntry {
  std::string name;
  int64_t mtime = 0;
  uint32_t dos_stamp = 0;  // a zip's: the local date (high 16 bits) and time
  Pieces data;
  uint64_t size = 0;
  const Deflated* deflated = nullptr;  // a zip's
};

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  // false: nothing more can be written; error() says why (when the output
  // failed, the output's owner knows).
  virtual bool add(const ArchiveEntry& entry) = 0;
  // The archive's closing bytes.
  virtual bool close() = 0;
  virtual std::string error() const = 0;
};

// The shared libraries the writers load, by file name (the build's, from
// CMake); a test may point one at a file that is not there.
struct ArchiveLibraries {
  std::string libarchive;
  std::string minizip;
  std::string zlib;
};
ArchiveLibraries& archive_libraries();

// A stream archive (Container::kLibarchive) into the output, the encoder
// given `threads` threads when it takes them; nullptr with `why` set when
// libarchive cannot be loaded or set up that way.
std::unique_ptr<ArchiveWriter> open_stream_archive(const ExportFormat& format, unsigned threads,
                                                   ArchiveOutput& output, std::string& why);

// A zip into the output; nullptr with `why` set when minizip cannot be
// loaded.
std::unique_ptr<ArchiveWriter> open_zip_archive(ArchiveOutput& output, std::string& why);

// Loads what deflate_for_zip needs (zlib); false with `why` set. Safe to
// call from many threads.
bool load_zip_deflate(std::string& why);
// The bytes deflated as a zip stores them (level 6, as zip's default),
// each piece of input handed back (`done`, with its index) once it is
// deflated, and `more` called before each new piece of output with its
// size (a budget share taken); false when zlib failed (out of memory).
// load_zip_deflate first.
bool deflate_for_zip(const Pieces& data, Deflated& out,
                     const std::function<void(size_t)>& done,
                     const std::function<void(size_t)>& more);
// The memory one deflate holds while it works (its part of the budget).
constexpr uint64_t kDeflateBytes = 300u << 10;

}  // namespace lbr_tool
