// Reorganize: the active members packed into a fresh library with a
// directory of a new size, which then takes the old library's place in one
// rename. One operation for every front end; what differs between them
// (what they tell, how the slot count is chosen) comes in as hooks.
//
// The new library is built under a temporary name of its own
// (platform::Replacement, named, so that messages can name it), made in
// the folder of the old library's file (where a library named by a
// symbolic link lives), flushed to stable storage and renamed over the old
// one, so at every instant the library's name holds either the whole old
// library or the whole new one. The old library is only read: first under
// a shared lock, to tell its size before the slot count is chosen (which
// may mean asking the user), let go again, so that nothing is locked while
// the answer is awaited; then, from after the answer until the rename,
// under an exclusive lock, read anew, so that no add or delete can change
// it behind the copy and none made meanwhile is lost.
//
// A library its user could not open for writing is not replaced either,
// as the commands that change a library in place refuse it: the rename
// would pass over the file's permissions (checked at the first look and
// again once the library is taken).
//
// The steps, in order: the first look (opened, measured, writable, every
// active member's sectors in the file), the slot count, the temporary file made,
// the library taken (opened, still at the name it was looked at under,
// measured, writable and checked again), the new directory written, each active
// member copied in directory order, the directory written back with the
// old library's owner, group and permissions, the new library flushed and
// renamed into place, the folder flushed.
#pragma once

#include <cstdint>
#include <string>

#include "bytes/bytes.h"
#include "core/library.h"
#include "core/names.h"

namespace core {

// The new library's file from a member's first sector on, for a hook that
// writes the member anew (ReorganizeHooks::rewrite): every byte it is
// given goes into the file and the member's CRC, counted; a byte past what
// a member can hold (kMaxMemberBytes) is refused, with EFBIG, and so is
// every write after a failed one.
class MemberWriter : public bytes::Sink {
 public:
  MemberWriter(platform::FileOps& files, platform::Handle h) : files_(files), h_(h) {}
  bytes::Error write(const uint8_t* data, size_t length) override;
  uint64_t written() const { return written_; }
  uint16_t crc() const { return crc_; }
  // A byte past what a member holds was refused.
  bool full() const { return full_; }
  // The file refused a write: `error()` says why.
  bool failed() const { return error_ != 0 && !full_; }
  bytes::Error error() const { return error_; }

 private:
  platform::FileOps& files_;
  platform::Handle h_;
  uint64_t written_ = 0;
  uint16_t crc_ = 0;
  bool full_ = false;
  bytes::Error error_ = 0;
};

// What a hook made of a member (ReorganizeHooks::rewrite).
struct Rewrite {
  enum class Verdict {
    kCopy,       // its stored sectors copied as they are; anything written is taken back
    kRewritten,  // the bytes written are the member, under `name`; unless
                 // the writer was full(): then it is copied as it is
    kStop,       // the run stops (the hook told why); nothing is replaced
  };
  Verdict verdict = Verdict::kCopy;
  // kRewritten: the member's name in directory form; the entry's dates stay.
  uint8_t name[kDirectoryNameBytes] = {};
};

class ReorganizeHooks {
 public:
  virtual ~ReorganizeHooks() = default;
  enum class Look { kFirst, kTaken };
  // The old library opened, or not, at the first look under a shared lock
  // or when it is taken under the exclusive one. The run goes on only when
  // it was opened and this returns true; a front end that stops it tells
  // why.
  virtual bool opened(Look look, const OpenResult& result, const Library& old) = 0;
  // The first look measured the old library.
  virtual void looked(const Library& old, int free_slots) {
    (void)old;
    (void)free_slots;
  }
  // The new directory's slots (1 to 255), chosen after the first look with
  // nothing locked; 0 stops the run (the front end told why).
  virtual int slots(const Library& old) = 0;
  // A member about to be copied.
  virtual void copying(const DirectoryEntry& member) { (void)member; }
  // Then the member's bytes, written anew into `out` (the new library
  // from the member's first sector) or left to be copied as they are
  // stored (the default, which writes nothing). `old` is the old library,
  // held under its exclusive lock, to be read and not changed.
  virtual Rewrite rewrite(Library& old, const DirectoryEntry& member, MemberWriter& out) {
    (void)old;
    (void)member;
    (void)out;
    return Rewrite{};
  }
};

struct Reorganized {
  enum class Status {
    kReorganized,
    kStopped,             // a hook stopped it, or the library did not open
    kMeasureFailed,       // its size and permissions could not be read
    kNotWritable,         // it cannot be opened for writing: `error` says why
    kCutShort,            // `member` runs past the end of the old file
    kCannotMakeTemporary, // `temporary` "" when the name could not be followed
    kPointedElsewhere,    // the name was pointed at another file meanwhile
    kDirectoryFailed,     // the new library's empty directory not written
    kNoRoom,              // `members` active members do not fit `slots`
    kReadFailed,
    kWriteFailed,
    kPastLastSector,      // the new library would outgrow the format
    kWriteBackFailed,     // its directory not written back
    kModeFailed,          // the old library's permissions not given
    kSyncFailed,
    kRenameFailed,
    kFolderSyncFailed,    // in place, but the folder may not be on disk
  };
  Status status = Status::kReorganized;
  platform::Error error = 0;
  DirectoryEntry member;  // for kCutShort
  std::string library;    // the old library's name as it was opened
  std::string temporary;  // the temporary library's name, once tried
  int members = 0;        // for kNoRoom: the active members
  int slots = 0;          // the slots chosen
  bool ok() const { return status == Status::kReorganized; }
  // The new library has taken the old one's place.
  bool in_place() const { return ok() || status == Status::kFolderSyncFailed; }
};

// Reorganizes the library of this name. Whatever the outcome, nothing is
// left open or locked, and, unless the new library is in place, the old
// one is as it was and no temporary file is left.
Reorganized reorganize(platform::FileOps& ops, platform::Clock& clock,
                       const std::string& name, ReorganizeHooks& hooks);

}  // namespace core
