// The file services the program takes from the system, behind one table of
// operations so that tests can fake them or make any single one fail.
//
// Every operation returns 0 or the system's reason for its failure (an
// errno value); what it yields comes back through its out-parameters.
//
// Every name handed to these operations is a name as the program knows it:
// "\" or "/" between directories, an optional drive "A:", any letter case.
// The real implementation maps it onto the host file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "platform/dos_types.h"

namespace platform {

using Handle = int;
constexpr Handle kNoHandle = -1;
// The system's reason for a failure (an errno value); 0 for none: the
// byte interface's error, so that it passes through every layer unchanged.
using Error = bytes::Error;
// The one reason of the program's own, outside the errno values: a write
// that the system took no byte of without saying why.
constexpr Error kNothingWritten = -1;

// kReadWriteExisting: for reading and writing, a regular file that is not
// a symbolic link (ELOOP for one). No mode makes a file: create_new does.
enum class OpenMode { kRead, kReadWrite, kReadWriteExisting };
enum class Whence { kStart, kEnd, kCurrent };
enum class LockMode { kShared, kExclusive };

// For set_owner: the owner, or the group, stays as it is.
constexpr uint32_t kSameId = 0xFFFFFFFF;

struct FileInfo {
  bool regular = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 1;  // the names it has (hard links)
  // The year of its modification time, local time (0 when not known).
  int modified_year = 0;
  // Its modification time, seconds since 1970-01-01 00:00 UTC, when known.
  bool has_modified = false;
  int64_t modified = 0;
  // That time as get_stamp() gives it (a DOS date and time, local time,
  // held to the DOS years), where the same look told it; else get_stamp()
  // asks.
  bool has_stamp = false;
  DosStamp stamp;
};

struct DirectoryItem {
  std::string name;  // as stored on the host
  bool regular = false;  // a regular file, or a link to one
  bool folder = false;   // a folder itself, not a link to one
  bool link = false;     // a symbolic link
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Opens an existing regular file.
  virtual Error open(const std::string& name, OpenMode mode, Handle& out) = 0;
  // Opens it as open() does and tells what it is, as info() does: one look
  // at the file for both where the system allows. This default opens, then
  // asks info(); when that fails, the file is closed again.
  virtual Error open_with_info(const std::string& name, OpenMode mode,
                               Handle& out, FileInfo& info);
  // Makes a new regular file for reading and writing with these permission
  // bits; EEXIST when the name is taken by anything, a symbolic link
  // included, which is never followed.
  virtual Error create_new(const std::string& name, uint32_t mode,
                           Handle& out) = 0;
  // Up to `count` bytes into the buffer. `got` may come back below `count`
  // before the end of the file; only 0 with no error means the end.
  // read_fully() reads until the buffer is full or the file ends.
  virtual Error read(Handle h, void* buffer, size_t count, size_t& got) = 0;
  // Up to `count` bytes from `offset` on, as read() gives them. Where the
  // handle stands afterwards is not told: a caller that goes on with
  // read() or write() seeks first. This default seeks, then reads; the
  // real file operations read in one step, the handle left where it was.
  virtual Error read_at(Handle h, uint64_t offset, void* buffer, size_t count,
                        size_t& got);
  // All `count` bytes, or an error; `done` tells how many went before it.
  virtual Error write(Handle h, const void* buffer, size_t count,
                      size_t& done) = 0;
  virtual Error seek(Handle h, int64_t offset, Whence whence,
                     int64_t& position) = 0;
  virtual Error truncate(Handle h, uint64_t size) = 0;
  virtual Error close(Handle h) = 0;
  // The file's data and size on stable storage.
  virtual Error sync(Handle h) = 0;
  // Everything written to the file system that holds the file on stable
  // storage (syncfs); EOPNOTSUPP (this default) where that cannot be done
  // in one step.
  virtual Error sync_file_system(Handle h);
  // The folder holding the name on stable storage (its list of names).
  virtual Error sync_folder_of(const std::string& name) = 0;
  virtual Error remove(const std::string& name) = 0;
  // Replaces `to` by `from` in one step; a symbolic link at `to` is
  // replaced itself, never followed.
  virtual Error rename(const std::string& from, const std::string& to) = 0;
  // The name of the file itself: for a name that is a symbolic link, the
  // path it leads to in the end (for a link that leads to no file, the
  // path that file would have, in a folder that is there); any other name
  // as it is given.
  virtual Error final_name(const std::string& name, std::string& out) = 0;
  // Gives `from` the name `to` only while `to` is free: EEXIST when the
  // name is taken, and nothing replaced. This default looks and then
  // renames; the real file operations do both in one step.
  virtual Error rename_new(const std::string& from, const std::string& to);
  // Makes a regular file with no name, for reading and writing, with these
  // permission bits, in the folder of the name `beside` ("" or "A:" for the
  // current one). EOPNOTSUPP (this default) where the system or the file
  // system cannot: the caller then makes a named one (create_unique).
  virtual Error create_unnamed(const std::string& beside, uint32_t mode,
                               Handle& out);
  // Gives the file create_unnamed made its first name, only while the name
  // is free: EEXIST when it is taken by anything. A `temporary` name is
  // noted as create_new notes the files it makes, to be removed should a
  // signal end the run before a rename or remove takes it away.
  virtual Error link_new(Handle h, const std::string& name, bool temporary);
  virtual Error info(Handle h, FileInfo& out) = 0;
  // What the name stands for, a symbolic link followed.
  virtual Error info_by_name(const std::string& name, FileInfo& out) = 0;
  virtual Error set_mode(Handle h, uint32_t mode) = 0;
  virtual Error set_owner(Handle h, uint32_t owner, uint32_t group) = 0;
  virtual Error lock(Handle h, LockMode mode) = 0;
  // The DOS date and time of an open file (local time, two-second steps).
  virtual Error get_stamp(Handle h, DosStamp& stamp) = 0;
  virtual Error set_stamp(Handle h, const DosStamp& stamp) = 0;
  // Sets the file's modification time to a local date and time of any
  // year, to the second. This default goes through set_stamp and so holds
  // only the years a DOS date can carry (EINVAL for others).
  virtual Error set_local_time(Handle h, const DateRecord& date,
                               const TimeRecord& time);
  // Makes a folder with these permission bits (less the umask); its
  // parent must be there. EEXIST when the name is taken. This default
  // makes none (ENOTSUP).
  virtual Error make_folder(const std::string& name, uint32_t mode);
  // Entries of a directory, "." and ".." left out.
  virtual Error list_directory(const std::string& name,
                               std::vector<DirectoryItem>& out) = 0;
  // Opens a folder to write files in, held open until close(). With
  // `parent` kNoHandle, `name` is a path as the other operations take it,
  // the symbolic links on its way followed (the user named them); else it
  // is one name inside the open folder `parent`, and a symbolic link there
  // is never followed (ELOOP), nor anything but a folder taken (ENOTDIR);
  // with `make`, a missing one is made first (0777 less the umask).
  // EOPNOTSUPP (this default) where folders cannot be held open: the
  // caller then names them by their paths.
  virtual Error open_folder(Handle parent, const std::string& name, bool make,
                            Handle& out);
  // The name by which the other operations reach `name` inside a folder
  // open_folder() opened ("" for the folder itself): through the open
  // folder, so that what the path above it comes to stand for meanwhile
  // does not matter.
  virtual std::string name_in_folder(Handle folder, const std::string& name);
  // A second handle on the open file that holds an exclusive lock on it
  // for as long as either is open: the mark of a temporary file that a
  // live run is writing or putting in place. EOPNOTSUPP (this default)
  // where locks cannot be held so.
  virtual Error hold_exclusive(Handle h, Handle& holder);
  // Removes the regular file at the name (never a symbolic link: ELOOP)
  // only while no process holds a lock on it, and not while it is a file
  // of no bytes made in the last minute (one a live run may not have
  // marked yet): EBUSY then. EOPNOTSUPP (this default) where that cannot
  // be told.
  virtual Error remove_unheld(const std::string& name);
  // Closes every file still open: the exit routine.
  virtual void close_all() = 0;
};

// An open file, closed when it goes out of scope.
class File {
 public:
  explicit File(FileOps& ops, Handle h = kNoHandle) : ops_(&ops), h_(h) {}
  ~File() { close(); }
  File(File&& other) noexcept : ops_(other.ops_), h_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Handle handle() const { return h_; }
  bool is_open() const { return h_ != kNoHandle; }
  FileOps& ops() const { return *ops_; }
  // Takes the handle over from its owner: no longer closed here.
  Handle release() {
    Handle h = h_;
    h_ = kNoHandle;
    return h;
  }
  void reset(Handle h) {
    close();
    h_ = h;
  }
  // The close's own result: a failed close may mean lost data.
  Error close();

 private:
  FileOps* ops_;
  Handle h_;
};

// Reads until `count` bytes are in or the file ends; `got` tells how many.
Error read_fully(FileOps& ops, Handle h, void* buffer, size_t count,
                 size_t& got);

// From `offset` on until `count` bytes are in or the file ends.
Error read_fully_at(FileOps& ops, Handle h, uint64_t offset, void* buffer,
                    size_t count, size_t& got);

// Opens the name and takes its lock; opens it again when the name came to
// stand for another file while the lock was awaited (a rename replaced
// it), a few times at most.
Error open_locked(FileOps& ops, const std::string& name, OpenMode mode,
                  LockMode lock, File& out);

// Makes a new file of a name no other run picks, in the folder of the name
// `beside` ("" or "A:" for none), with these permission bits: "qo", six
// random letters or digits, ".tmp". A name that is taken, by anything,
// a symbolic link included, is passed over for another. `made` is the
// name made, or the last one tried when none could be.
Error create_unique(FileOps& ops, const std::string& beside, uint32_t mode,
                    Handle& out, std::string& made);

// Gives the file create_unnamed made a temporary name of the same form, in
// the folder of the name `beside`, noted as create_unique's are.
Error link_unique(FileOps& ops, Handle h, const std::string& beside,
                  std::string& made);

// True for a file name of the form create_unique and link_unique give:
// "qo", six small letters or digits, ".tmp".
bool is_temporary_file_name(const std::string& file_name);

// True when both describe one file.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// True when the name stands for the file open on the handle.
bool name_stands_for(FileOps& ops, const std::string& name, Handle h);

// Text for an errno value or kNothingWritten, for one-line messages.
std::string reason(Error error);

}  // namespace platform
