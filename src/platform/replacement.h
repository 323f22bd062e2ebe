// A new file that takes a name only once it is whole: made beside the name,
// written, then put in place in one step, so that the name holds what it
// held before or the whole new file, never a part of it. Every file the
// programs write whole (a library made anew, a reorganized library, an
// extracted or expanded file) is made through this one class.
//
// Where the file system offers it (Linux's O_TMPFILE), the new file is
// made with no name at all, and given its name by a link: a run ended at
// any moment, by a signal or abruptly, leaves nothing behind, and taking
// a free name is one atomic step that fails when the name is taken.
// Elsewhere, or when the caller asks for it (Naming::kNamed: messages that
// name the file), it is made under a name of its own, "qo", six letters
// or digits, ".tmp" (create_unique), noted for the signal handlers
// (platform/signals.h) until it is renamed into place or removed. Putting
// a file in place over another one takes a rename either way; an unnamed
// file is then linked to such a name first.
//
// While it has a temporary name, the new file is marked as a live run's
// (an exclusive lock held on a second handle, FileOps::hold_exclusive,
// from before it takes that name until after its rename): a temporary name
// without that mark is one a run ended by SIGKILL or a crash left behind,
// and a later run may remove it (FileOps::remove_unheld). An unnamed file
// that takes its final name directly is never marked: no other run can
// find it.
//
// Flush policy, the same for every caller:
// - before the new file takes the place of a file that is there (a file
//   it replaces, told by keep(), or one found at its name by
//   Over::kAnEmptyFile), its data is on stable storage, so that a crash
//   leaves the old file or the whole new one;
// - a file made with Durability::kDurable is also flushed before it takes
//   a free name, and its folder after, so that it is there after a crash
//   once commit() has returned;
// - any other file that takes a free name is not flushed here: a crash
//   may leave it short under its name, but never in place of anything.
//   Its folder is the caller's to flush, once for all the files a run
//   writes there (FileOps::sync_folder_of);
// - files that replace others in one run can be put in place together
//   (ReplacementGroup): every one written first, all flushed at once (one
//   flush of their file system), only then each put in place, so that a
//   run ended before that leaves every old file as it was.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// What the new file may take the place of.
enum class Over {
  kNothing,      // only a free name: EEXIST, nothing replaced, when taken
  kAnything,     // whatever the name holds (a symbolic link itself)
  kAnEmptyFile,  // a free name, or a regular file of no bytes, replaced
                 // while held under an exclusive lock
};

enum class Durability {
  kDurable,        // flushed, and its folder, whatever it takes the place of
  kWhenReplacing,  // flushed before it takes the place of a file
  kFlushedAlready, // the caller flushed it (ReplacementGroup)
};

class Replacement {
 public:
  enum class Naming {
    kUnnamedWhereOffered,  // no name until commit() where the system can
    kNamed,                // a temporary name from the start
  };

  explicit Replacement(FileOps& ops) : ops_(ops) {}
  // One not committed leaves nothing: its file is closed and removed.
  ~Replacement() { abandon(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the new file, open for reading and writing with these
  // permission bits (less the umask), in the folder of `target` (a name as
  // the file operations take it), and puts its handle in `file`, which
  // must stay until commit() or abandon(). The name is taken as given: a
  // caller that puts a file where a symbolic link leads follows it first
  // (FileOps::final_name).
  Error make(const std::string& target, uint32_t mode, Naming naming,
             File& file);
  // The temporary name the file has meanwhile; "" while it has none. After
  // make() failed, the last name it tried ("" when it tried none).
  const std::string& temporary_name() const { return temporary_; }
  const std::string& target() const { return target_; }
  // Gives the file another target in the folder of the first, chosen
  // once it is written; keep() again if that name holds a file.
  void retarget(const std::string& target) { target_ = target; }
  bool made() const { return file_ != nullptr; }

  // The new file replaces this one: it gets its owner and group where the
  // system lets this process give them (the owner first, since giving a
  // file away may clear set-id bits; the group alone when the owner cannot
  // be given), then its permission bits; the error of the latter. commit()
  // then flushes the data before the new file takes the name.
  Error keep(const FileInfo& replaced);

  struct Committed {
    enum class Status {
      kCommitted,
      kSyncFailed,    // the data could not be flushed
      kCloseFailed,   // data may be lost
      kNameFailed,    // EEXIST: the name is taken (and not replaced)
      kFolderSyncFailed,
    };
    Status status = Status::kCommitted;
    Error error = 0;
    bool ok() const { return status == Status::kCommitted; }
    // The new file has the name: after kFolderSyncFailed too, though the
    // folder's list of names may not be on stable storage yet.
    bool in_place() const { return ok() || status == Status::kFolderSyncFailed; }
  };
  // Flushes as the policy above says, closes the file and gives it the
  // target's name; unless it is in place then, nothing is left of it.
  Committed commit(Over over, Durability durability);

  // Closes the file and removes it; nothing is put in place.
  void abandon();

 private:
  Error name_over_empty_file();
  Error link_temporary();
  // Lets go of the mark.
  void release_mark();

  FileOps& ops_;
  File* file_ = nullptr;
  Handle mark_ = kNoHandle;  // holds the lock that marks the file as this run's
  std::string target_;
  std::string temporary_;
  bool unnamed_ = false;    // made with no name, none given yet
  bool replacing_ = false;  // keep() was told of a file it replaces
};

// A new file with the replacement that puts it in place, for a caller that
// hands it on.
struct NewFile {
  explicit NewFile(FileOps& ops) : file(ops), replacement(ops) {}
  File file;
  Replacement replacement;  // over `file`, so it goes first
};

// New files that take the place of files that are there, put in place
// together: each handed over whole (its data written, its date set), then
// by commit_all() all flushed with one flush of each file system they are
// on (FileOps::sync_file_system; each file's own flush where the file
// operations offer none, or where that one fails, to find which file it
// was), then each put in place. Files still held when the group goes are
// abandoned: the files they were to replace stay as they were.
class ReplacementGroup {
 public:
  // At most this many are held at once, each an open file: a library's
  // every member (255), or a quarter of the open files the process may
  // have, whichever is less.
  static constexpr size_t kMostHeld = 256;

  explicit ReplacementGroup(FileOps& ops);

  void add(std::unique_ptr<NewFile> file) { held_.push_back(std::move(file)); }
  bool full() const { return held_.size() >= most_; }
  bool empty() const { return held_.empty(); }
  // The open new file held for that target; kNoHandle for none.
  Handle held_file(const std::string& target) const;

  struct Outcome {
    std::string target;
    Replacement::Committed committed;
  };
  // Flushes every file held, then puts each in place (Over::kAnything);
  // what became of each, in the order they were added. None is held after.
  std::vector<Outcome> commit_all();

 private:
  FileOps& ops_;
  size_t most_;
  std::vector<std::unique_ptr<NewFile>> held_;
};

}  // namespace platform
