/*
 * Turns the paths given to a command into one ordered list of items, each with its kind, and
 * gathers counts, file identities and problems beside it. walk_inputs settles each argument in
 * turn: a stream, a folder or a single file. Folders to be walked go to Walker, which recurses and
 * appends to the same Walk that walk_inputs returns. Both routes ask classify_file for the kind,
 * which tries the path as a library first and as a compressed file second.
 */
#include "members/walk.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>

#include "core/library.h"
#include "decode/decode.h"
#include "members/naming.h"

namespace members {
namespace {

bool ends_with_lower(const std::string& name, const std::string& end) {
  // The size test must come first: with a shorter name the subtraction would wrap round and substr
  // would throw. `end` has to be given in lower case, as only the name is lowered.
  return name.size() >= end.size() && lower_case(name.substr(name.size() - end.size())) == end;
}

struct Walker {
  platform::FileOps& files;
  platform::Clock& clock;
  Walk& out;

  // `folders` is one stack shared by the whole recursion: each level pushes its name before
  // descending and pops it after, so an item copies exactly the chain down to its own folder. With
  // "src" named, src/a/x.lbr gets {"src", "a"}.
  void folder(const std::string& dir, std::vector<std::string>& folders) {
    std::vector<platform::DirectoryItem> items;
    if (platform::Error e = files.list_directory(dir, items)) {
      out.problems.add(ProblemKind::kUnreadable, dir, "",
                       "cannot read the folder: " + platform::reason(e), e);
      return;
    }
    platform::FileInfo info;
    if (files.info_by_name(dir, info) == 0) out.folders_read.push_back(info);
    std::sort(items.begin(), items.end(),
              [](const platform::DirectoryItem& a, const platform::DirectoryItem& b) {
                return a.name < b.name;
              });
    for (const platform::DirectoryItem& item : items) {
      std::string path = path_in(dir, item.name);
      if (item.link) {
        ++out.links;
        continue;
      }
      if (!item.folder && !item.regular) {
        ++out.others;
        continue;
      }
      // PATH_MAX counts the terminating null, so a path of exactly that many characters is already
      // too long.
      if (path.size() >= PATH_MAX) {
        out.problems.add(ProblemKind::kUnreadable, path, "",
                         std::string("cannot read ") + (item.folder ? "the folder" : "it") +
                             ": " + platform::reason(ENAMETOOLONG),
                         ENAMETOOLONG);
        continue;
      }
      if (item.folder) {
        folders.push_back(item.name);
        folder(path, folders);
        folders.pop_back();
        continue;
      }
      InputKind kind = classify_file(files, clock, path);
      if (kind == InputKind::kOther && !ends_with_lower(item.name, ".lbr")) {
        ++out.others;
        continue;
      }
      platform::FileInfo file;
      if (files.info_by_name(path, file) == 0) out.files.push_back(file);
      out.items.push_back(WalkItem{path, folders, kind, false});
    }
  }
};

}  // namespace

InputKind classify_file(platform::FileOps& files, platform::Clock& clock,
                        const std::string& path) {
  {
    // The probe lives in its own block, so it is destroyed before the file is opened again below.
    core::Library probe(files, clock);
    core::OpenResult r = core::open_library(probe, path, core::Access::kReadOnly);
    if (r.opened() || r.status == core::OpenStatus::kDirectoryCutShort) return InputKind::kLibrary;
    if (r.status == core::OpenStatus::kMissing) {
      // The library's word that nothing is there is checked against the file system; if the path
      // does exist, the compressed-file test still runs.
      platform::FileInfo info;
      if (files.info_by_name(path, info) != 0) return InputKind::kMissing;
    }
  }
  platform::Handle h = platform::kNoHandle;
  if (files.open(path, platform::OpenMode::kRead, h) != 0) return InputKind::kOther;
  platform::File file(files, h);
  uint8_t head[decode::kHeaderBytesMax];
  size_t got = 0;
  if (platform::read_fully(files, h, head, sizeof head, got) != 0) return InputKind::kOther;
  if (decode::detect(head, got) == decode::Method::kNone) return InputKind::kOther;
  decode::Header header;
  std::string detail;
  // Only this outcome rules compression out; a header that fails in another way still counts as a
  // compressed file.
  if (decode::read_header(head, got, header, detail) == decode::Outcome::kNotCompressed)
    return InputKind::kOther;
  std::string original;
  // The top bit is cleared before trimming and comparing, so 0xCC reads as "L" and a trailing 0xA0
  // becomes a blank that is trimmed.
  for (char c : header.name) original += char(c & 0x7F);
  while (!original.empty() && (original.back() == ' ' || original.back() == '\0'))
    original.pop_back();
  return ends_with_lower(original, ".lbr") ? InputKind::kCompressedLibrary
                                           : InputKind::kCompressedFile;
}

std::string kept_folder_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string last = last_part(path);
  if (last == "." || last == ".." || last.empty() || last == "/") return "";
  return last;
}

Walk walk_inputs(platform::FileOps& files, platform::Clock& clock,
                 const std::vector<std::string>& arguments, bool recursive) {
  Walk out;
  Walker walker{files, clock, out};
  for (const std::string& path : arguments) {
    if (path == "-") {
      out.items.push_back(WalkItem{path, {}, InputKind::kStream, true});
      continue;
    }
    platform::FileInfo info;
    platform::Error e = files.info_by_name(path, info);
    if (e == 0 && !info.regular) {
      std::vector<platform::DirectoryItem> listed;
      platform::Error listing = files.list_directory(path, listed);
      if (listing == 0 && !recursive) {
        out.items.push_back(WalkItem{path, {}, InputKind::kFolder, true});
        continue;
      }
      // A folder that failed to list is also sent to the walker when recursive, which lists it
      // again and records the problem.
      if (listing == 0 || (recursive && listing != ENOTDIR)) {
        std::vector<std::string> folders{kept_folder_name(path)};
        walker.folder(path, folders);
        continue;
      }
      if (listing == ENOTDIR) {
        // Its bytes come once: what it is, its opening finds out.
        out.items.push_back(WalkItem{path, {}, InputKind::kStream, true});
        continue;
      }
    }
    if (e == 0) out.files.push_back(info);
    out.items.push_back(WalkItem{
        path, {}, e == 0 ? classify_file(files, clock, path) : InputKind::kMissing, true});
  }
  return out;
}

}  // namespace members
