// The checks of a place a new file is to take, one set for every program
// that writes files whole (pamu's extract, lbr's writer): what stands at
// the name, whether it may be replaced at all, and what a file that
// replaces it keeps of it. Only a regular file is ever replaced, never one
// of the files being read, and the new file gets the replaced one's
// permission bits (platform::Replacement::keep gives them, with its owner
// and group where the system lets it).
#pragma once

#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// The files a run reads: never replaced by what it writes. An open one is
// looked at only when a place holds a file (its info read then), those
// given by their info as they are.
struct BeingRead {
  Handle handle = kNoHandle;
  std::vector<FileInfo> files;
  // More of them, kept by the caller (the inputs of a whole run, shared by
  // many writers); nullptr for none.
  const std::vector<FileInfo>* shared = nullptr;
};

struct Place {
  enum class Kind {
    kFree,       // nothing there
    kFile,       // a regular file: `there` tells it
    kNotAFile,   // a folder, a device, a FIFO, ...
    kBeingRead,  // one of the files being read
    kUnusable,   // it could not be looked at, or (kOpenForWriting) opened
                 // for writing: `error` (ELOOP for a symbolic link)
  };
  Kind kind = Kind::kFree;
  // For kFile: the file, its permission bits without the set-id and sticky
  // bits (which a new file is never given).
  FileInfo there;
  Error error = 0;
};

enum class PlaceCheck {
  kLook,            // what the name stands for, a symbolic link followed
  kOpenForWriting,  // and a file there must open for writing as it is, no
                    // symbolic link followed (ELOOP), no wait on it
};

// Looks at the place of a new file named `name` (as the file operations
// take it).
Place look_at_place(FileOps& ops, const std::string& name, const BeingRead& being_read,
                    PlaceCheck check = PlaceCheck::kLook);

}  // namespace platform
