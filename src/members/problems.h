// Problems as values: each unit of work collects what went wrong into a
// report (where: the library or file, the member; what: a kind from the
// fixed list below; the system's error where there is one; the words), and
// only a front end turns a report into lines or JSON. The kinds are part of
// what `lbr test --json` and `lbr salvage --json` give scripts: a kind is
// added at the end of its group, never renamed or reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace members {

enum class ProblemKind {
  // The input as a file.
  kNoSuchFile,    // nothing at the path
  kUnreadable,    // it could not be opened or read: `error`
  kNotAFile,      // a folder, a FIFO, a device where a file was wanted
  kNotALibrary,   // no library and no compressed file (the words say what it looks like)
  kTooLarge,      // larger than what is taken (the words say the bound)
  kChanged,       // it changed while it was being read
  kOutOfMemory,   // the bytes it needs could not be had
  // The library's directory.
  kDirectoryCrc,      // the directory's CRC does not match: repair mends it
  kDirectoryDamaged,  // no directory can be believed: only salvage helps
  kFileNotWhole,      // the file ends inside a sector: repair pads it
  // A member.
  kEntryInvalid,   // its entry cannot be believed (no name, starts past the end)
  kCutShort,       // sectors lie past the end of the file: bytes are lost
  kCrcMismatch,    // its bytes do not give the CRC its entry records
  kOverlap,        // it shares sectors with the directory or another member
  kDamagedData,    // compressed data that stops decoding
  kChecksum,       // compressed data decoded whole, but its checksum differs
  kUnsupported,    // compressed by a later program than the decoders know
  kBadHeader,      // a compressed header that cannot be read
  // Writing.
  kWriteFailed,    // an output could not be written or put in place: `error`
  kFolderFailed,   // a folder could not be made or used: `error`
  kNameTaken,      // the name is another output's, of this run or on disk
  kRefused,        // not written on purpose (the file being read, not a file, ...)
};

// A 16-bit value as problems' words show it: "0x1A2B".
std::string hex_word(uint16_t w);
// A count with its thousands marked: "16,776,960".
std::string grouped(uint64_t n);

// The kind as scripts see it: "directory_crc", "crc_mismatch", ...
const char* problem_kind_name(ProblemKind kind);
// True for the kinds `lbr repair` mends without losing a byte.
bool repair_mends(ProblemKind kind);

struct Problem {
  ProblemKind kind = ProblemKind::kUnreadable;
  std::string where;   // the library or file, as the user named it
  std::string member;  // the member as shown ("" for the whole file)
  platform::Error error = 0;  // the system's reason, when there is one
  std::string words;   // what happened, without where: "directory CRC does not match ..."
};

// What one unit of work found, in the order it found it.
class Report {
 public:
  void add(Problem p) { problems_.push_back(std::move(p)); }
  void add(ProblemKind kind, std::string where, std::string member, std::string words,
           platform::Error error = 0) {
    problems_.push_back({kind, std::move(where), std::move(member), error, std::move(words)});
  }
  void append(const Report& other) {
    problems_.insert(problems_.end(), other.problems_.begin(), other.problems_.end());
  }
  bool empty() const { return problems_.empty(); }
  size_t size() const { return problems_.size(); }
  const std::vector<Problem>& problems() const { return problems_; }
  void clear() { problems_.clear(); }

 private:
  std::vector<Problem> problems_;
};

}  // namespace members
