// The file services the program takes from the system, behind one interface
// so that tests can fake them or make any single operation fail.
//
// Every name handed to these operations is a name as the program knows it:
// "\" or "/" between directories, an optional drive "A:", any letter case.
// The real implementation maps it onto the host file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_types.h"

namespace platform {

using Handle = int;
constexpr Handle kNoHandle = -1;

// kReadWriteCreate: for reading and writing, made empty when it is missing;
// an existing file keeps its bytes.
enum class OpenMode { kRead, kReadWrite, kReadWriteCreate };
enum class Whence { kStart, kEnd, kCurrent };
enum class LockMode { kShared, kExclusive };

struct FileInfo {
  bool regular = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
};

struct DirectoryItem {
  std::string name;  // as stored on the host
  bool regular = false;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Each returns kNoHandle or -1 on failure; error() then tells why.
  virtual Handle open(const std::string& name, OpenMode mode) = 0;
  // Creates the file, or empties an existing one, for reading and writing.
  // An existing file is emptied only once the handle holds it under an
  // exclusive lock, kept until it is closed, so that no run empties a
  // library another run is writing.
  virtual Handle create(const std::string& name) = 0;
  virtual long read(Handle h, void* buffer, size_t count) = 0;
  virtual long write(Handle h, const void* buffer, size_t count) = 0;
  virtual int64_t seek(Handle h, int64_t offset, Whence whence) = 0;
  virtual int close(Handle h) = 0;
  virtual int sync(Handle h) = 0;
  virtual int remove(const std::string& name) = 0;
  // Replaces `to` by `from` in one step.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int info(Handle h, FileInfo& out) = 0;
  virtual int info_by_name(const std::string& name, FileInfo& out) = 0;
  virtual int set_mode(Handle h, uint32_t mode) = 0;
  virtual int lock(Handle h, LockMode mode) = 0;
  // The DOS date and time of an open file (local time, two-second steps).
  virtual int get_stamp(Handle h, DosStamp& stamp) = 0;
  virtual int set_stamp(Handle h, const DosStamp& stamp) = 0;
  // Entries of a directory, "." and ".." left out; -1 when it cannot be read.
  virtual int list_directory(const std::string& name,
                             std::vector<DirectoryItem>& out) = 0;
  // The system's reason for the last failure, as errno.
  virtual int error() const = 0;
  // Closes every file still open: the exit routine.
  virtual void close_all() = 0;
};

// True when both describe one file.
inline bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// True when the name stands for the file open on the handle.
bool name_stands_for(const std::string& name, Handle h);

// The operations in force; the real ones unless a test installed others.
FileOps& file_ops();
void set_file_ops(FileOps* ops);  // nullptr restores the real ones
FileOps& real_file_ops();

// Text for an errno value, for one-line messages.
std::string reason(int error_number);

}  // namespace platform
