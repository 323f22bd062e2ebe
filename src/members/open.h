// An input opened as every reader of members takes it: a library, a
// compressed file that holds a library (a squeezed .LQR) decoded in memory
// and read from there by the same core as any library, or a compressed
// file that holds none, decoded once and kept. An input that can only be
// read from start to end (standard input, a pipe, a FIFO) is read into
// memory first. Silent: what is wrong comes back as problems.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bytes/bytes.h"
#include "core/library.h"
#include "core/members.h"
#include "decode/decode.h"
#include "members/budget.h"
#include "members/problems.h"
#include "platform/dos.h"
#include "platform/memory_file_ops.h"

namespace members {

// The most an input read from a stream may hold: the largest library the
// core takes, whose last member starts at the last sector an entry can
// name and runs for as many sectors again.
constexpr uint64_t kLargestLibrary = uint64_t(2) * core::kMaxSector * core::kSectorSize;

// Whether a compressed file that holds no library is taken as it is (the
// readers that treat such files first-class) or refused.
enum class Standalone { kRefused, kTaken };

// Where an input's bytes are read: the place's file operations for a
// file, or memory holding what a stream gave.
class InputSource {
 public:
  InputSource() = default;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // Where the input's path is opened.
  platform::FileOps& files() const {
    return stream_ != nullptr ? static_cast<platform::FileOps&>(*stream_) : *files_;
  }
  // The input was read from a stream into memory.
  bool from_stream() const { return stream_ != nullptr; }
  // A handle open in files(), as a handle of the caller's file operations:
  // itself for a file, kNoHandle for a stream, which no file on disk is.
  platform::Handle on_disk(platform::Handle h) const {
    return stream_ != nullptr ? platform::kNoHandle : h;
  }
  void reset() {
    stream_.reset();
    files_ = nullptr;
  }

 private:
  friend bool take_input(platform::FileOps& files, const std::string& path, core::Access access,
                         InputSource& out, Report& report);
  platform::FileOps* files_ = nullptr;
  std::unique_ptr<platform::MemoryFileOps> stream_;  // under the path
};

// Takes the input at `path` ("-": standard input) as it is to be read: a
// stream (standard input whatever it is, a pipe, a FIFO, a device) read
// whole into memory, at most kLargestLibrary bytes, as cat reads it (a
// FIFO's open waits for a writer); anything else left to `files`, to be
// opened there by its path. False, with why reported, for a stream that
// cannot be read or holds more, a terminal, and a stream to be changed
// (access other than kReadOnly).
bool take_input(platform::FileOps& files, const std::string& path, core::Access access,
                InputSource& out, Report& report);

// What was opened.
enum class InputForm {
  kLibrary,            // a library
  kCompressedLibrary,  // a compressed file holding a library
  kCompressedFile,     // a compressed file holding none (Standalone::kTaken)
};

// Where it is and what it may use.
struct OpenPlace {
  platform::FileOps& files;  // where the path is opened
  platform::Clock& clock;
  // What decoded libraries may hold together; nullptr: the process's.
  MemoryBudget* budget = nullptr;
};

class OpenedInput {
 public:
  OpenedInput() = default;
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;
  ~OpenedInput() { reset(); }

  InputForm form() const { return form_; }
  bool is_open() const { return lib_ != nullptr && lib_->file.is_open(); }
  // A library: of the file itself or of what it decoded to. Not for a
  // kCompressedFile.
  core::Library& lib() { return *lib_; }
  const core::Library& lib() const { return *lib_; }
  bool standalone() const { return form_ == InputForm::kCompressedFile; }
  // The library came out of a compressed file; how it was decoded.
  bool from_compressed() const { return form_ == InputForm::kCompressedLibrary; }
  const decode::Result& expansion() const { return expansion_; }
  // Hands what a kCompressedFile decoded to on to the sink; the sink's
  // error when it refused a piece.
  bytes::Error pass_standalone(bytes::Sink& sink) const;

  // The path as it was given.
  const std::string& path() const { return path_; }
  // The input was read from a stream (standard input, a pipe, a FIFO, a
  // device) into memory.
  bool from_stream() const { return input_.from_stream(); }
  // The size of the file as it was named: the compressed file's, for one.
  uint64_t file_size() const { return file_size_; }
  // The file named, open (and locked) in the place's file operations: the
  // library itself, or the compressed file it came from; kNoHandle for an
  // input read from a stream, which no file on disk is.
  platform::Handle file_handle() const;
  // The bytes of the file as named, to read: in the place's file
  // operations, or in memory for a stream.
  platform::FileOps& input_files() const;
  platform::Handle input_handle() const;

  // A compressed file was found under the path, whether open_input took
  // it or not: one that holds a library, one that holds none, one that
  // does not decode (what it holds is then unknown). How its decoding
  // went: the header as read (its method alone when the header could not
  // be read) and the outcome. Kept after a failed open, until the object
  // is opened again or reset.
  bool compressed_found() const { return found_.header.method != decode::Method::kNone; }
  const decode::Result& found() const { return found_; }
  // What a compressed file found holds cannot be known: it did not decode.
  bool undecoded() const {
    return compressed_found() && found_.outcome != decode::Outcome::kGood;
  }

  // Closes everything; the object may be opened again.
  void reset();

 private:
  friend bool open_input(const OpenPlace& place, const std::string& path, core::Access access,
                         Standalone standalone, OpenedInput& out, Report& report);
  friend class Opening;
  std::string path_;
  InputForm form_ = InputForm::kLibrary;
  uint64_t file_size_ = 0;
  InputSource input_;
  std::unique_ptr<platform::File> file_;             // the file as named
  BudgetShare share_;  // the decoded bytes' part of the run's budget
  // What a compressed file decoded to, under the path.
  std::unique_ptr<platform::MemoryFileOps> decoded_;
  std::unique_ptr<core::Library> lib_;
  decode::Result expansion_;
  decode::Result found_;  // compressed_found()
};

// The name problems give an input: "standard input" for "-", else the
// path as given.
std::string input_name(const std::string& path);

// Opens the input at `path` (an ordinary path, nothing added or inferred;
// "-" for standard input) with that access and its lock. Anything that
// keeps it from being used is added to `report` (a kind and its words:
// "no such file", "not a library: a zip archive", "damaged library: ...")
// and false returned. A library that opens with a directory CRC that does
// not match is reported too (kDirectoryCrc) and returned open.
// For kReadOnly:
//  - a stream is read into memory, at most kLargestLibrary bytes (more is
//    kTooLarge), a terminal refused;
//  - a compressed file is decoded once into memory, its bytes taken from
//    the place's budget as they come (never waiting while holding any: if
//    they stop fitting, the decoded size is counted with nothing held, then
//    taken, waiting while others hold the budget, and the file decoded
//    again into a buffer of that size), kept until the input goes; a
//    library it holds is opened from there, and with Standalone::kTaken one
//    that holds none is returned as kCompressedFile.
// For writing, streams and compressed files are refused with advice.
bool open_input(const OpenPlace& place, const std::string& path, core::Access access,
                Standalone standalone, OpenedInput& out, Report& report);

// "directory CRC does not match (stored 0x..., computed 0x...): its entries
// may be damaged" for an open library whose CRC failed, as a problem of
// the library at `where`.
Problem directory_crc_problem(const std::string& where, const core::Library& lib);

// What open_input reports, for a library the core opened elsewhere with
// that access (the old library of a reorganize): false when it cannot be
// used, after reporting why; a directory CRC that does not match is
// reported and true returned, as by open_input.
bool opened_problems(platform::FileOps& files, const std::string& path, core::Access access,
                     const core::OpenResult& r, const core::Library& lib, Report& report);

}  // namespace members
