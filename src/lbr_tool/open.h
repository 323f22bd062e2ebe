// Opening a library named on the command line, with every way it can fail
// told to the user in one line, and, for reading, a library that is itself
// a compressed file (a squeezed .LQR) decoded in memory and read from there
// by the same core as any library.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "decode/decode.h"
#include "core/library.h"
#include "members/budget.h"
#include "lbr_tool/tool.h"
#include "platform/memory_file_ops.h"

namespace lbr_tool {

// Whether a compressed file that holds no library is taken as it is (the
// reading commands that treat such files first-class) or refused.
enum class Standalone { kRefused, kTaken };

class OpenedLibrary {
 public:
  OpenedLibrary() = default;
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;

  core::Library& lib() { return *lib_; }
  const core::Library& lib() const { return *lib_; }
  bool is_open() const { return lib_ != nullptr && lib_->file.is_open(); }
  // A compressed file that holds no library (opened with
  // Standalone::kTaken): no lib(); expansion() tells how it decoded.
  bool standalone() const { return standalone_; }
  // Hands what a standalone file decoded to on to the sink; false when the
  // sink refused a piece.
  bool pass_standalone(bytes::Sink& sink) const;
  // The path as the user gave it.
  const std::string& path() const { return path_; }
  // The library came out of a compressed file; how it was decoded.
  bool from_compressed() const { return memory_ != nullptr; }
  const decode::Result& expansion() const { return expansion_; }
  // The file named on the command line, open (and locked) in the tool's
  // file operations: the library itself, or the compressed file it came
  // from.
  platform::Handle file_handle() const {
    return compressed_file_ ? compressed_file_->handle() : lib_->handle();
  }

 private:
  friend bool open_library(Tool& tool, const std::string& path,
                           core::Access access, OpenedLibrary& out, Standalone standalone);
  std::string path_;
  std::optional<platform::File> compressed_file_;
  members::BudgetShare share_;  // the decoded bytes' part of the run's budget
  std::unique_ptr<platform::MemoryFileOps> memory_;
  std::unique_ptr<core::Library> lib_;
  decode::Result expansion_;
  bool standalone_ = false;
};

// Opens the library at the path (an ordinary Linux path, nothing added or
// inferred) with that access and its lock. false when it cannot be used:
// the user has been told why ("lbr: PATH: no such file", "...: not a
// library", "...: damaged library: ...") and the run ends with status 1.
// A library that opens with a directory CRC that does not match is told
// too (status 1) and returned open. For kReadOnly, a file holding a
// compressed library is decoded in memory (within the decoders' 16 MiB
// cap) and that library returned; for writing it is refused with advice.
// The decoded bytes are counted first, then taken from the run's
// MemoryBudget (waiting while other jobs hold it) and decoded again into
// a buffer of just that size, held until the library goes.
// With Standalone::kTaken, a compressed file (read-only) that decodes
// whole but holds no library is returned as standalone().
bool open_library(Tool& tool, const std::string& path, core::Access access,
                  OpenedLibrary& out, Standalone standalone = Standalone::kRefused);

// "lbr: PATH: directory CRC does not match ..." for an open library whose
// CRC failed: the one wording for every command.
std::string directory_crc_problem(const core::Library& lib);

// What open_library tells, for a library the core opened elsewhere for
// writing (the old library of a reorganize): false when it cannot be used,
// after telling why; a directory CRC that does not match is told and the
// library returned open, as by open_library.
bool tell_opened(Tool& tool, const std::string& path, const core::OpenResult& r,
                 const core::Library& lib);

}  // namespace lbr_tool
