// The one walk over the inputs a command is given: each path as named,
// and with `recursive` every file below a folder named, in byte order of
// the names, a folder's files where its name falls. One classifier says
// what each file is, for every command alike.
//
// Symbolic links: a path named on the command line is taken as the system
// opens it, a link followed like any name; a link met below a folder is
// never followed (to a file or a folder alike) and is counted, so that a
// walk cannot leave the folders it was given nor meet a file twice.
//
// A folder that cannot be read, or a path longer than the system takes
// (PATH_MAX), is a problem of the walk: kept in its report, skipped, and
// the rest walked (as tar and zip go on).
#pragma once

#include <string>
#include <vector>

#include "members/problems.h"
#include "platform/dos.h"
#include "platform/file_ops.h"

namespace members {

enum class InputKind {
  kLibrary,            // a library, a damaged one too
  kCompressedLibrary,  // a compressed file whose original name is a library's
  kCompressedFile,     // any other compressed file
  kFolder,             // a folder named without `recursive`
  kStream,             // standard input ("-"), a pipe, a FIFO or a device
                       // named: read once, by its opening, never here
  kOther,              // none of these: named on the command line, or named *.LBR
  kMissing,            // nothing there (named on the command line)
};

// What a file is, from its first bytes and its name: a library (one the
// core opens, or whose directory is only cut short), a compressed file (by
// its signature; a library when its stored original name ends in .LBR), or
// other.
InputKind classify_file(platform::FileOps& files, platform::Clock& clock,
                        const std::string& path);

struct WalkItem {
  std::string path;  // to open: as named, or below a folder named
  // The folders from the one named down to the file's own, as the host
  // names them ("" first when the folder named keeps no name: ".", "..",
  // "/"); empty for a path named on the command line.
  std::vector<std::string> folders;
  InputKind kind = InputKind::kOther;
  bool named = false;  // named on the command line, not found below a folder
};

struct Walk {
  std::vector<WalkItem> items;
  std::vector<platform::FileInfo> folders_read;  // the folders walked
  std::vector<platform::FileInfo> files;         // every file among the items
  size_t links = 0;   // symbolic links met below a folder, not followed
  size_t others = 0;  // files below a folder that are none of lbr's, passed over
  Report problems;    // folders that could not be read, paths too long
};

// The inputs. Below a folder, only libraries, compressed files and files
// named *.LBR (any case: a command tells what they are) are items; a named
// path is always one.
Walk walk_inputs(platform::FileOps& files, platform::Clock& clock,
                 const std::vector<std::string>& arguments, bool recursive);

// The last part of a folder named, kept as the top of the paths below it:
// "" for ".", "..", "/" and names ending in them.
std::string kept_folder_name(std::string path);

}  // namespace members
