// How the program's DOS-style names map onto the host file system.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace platform {

// The folder part of a host path, without its last "/": "." for a name
// without one, "/" for a name in the root.
std::string folder_of(const std::string& path);

// True when the name begins with a drive letter other than A.
bool names_missing_drive(const std::string& name);

// How a name given to the file operations is read: as the DOS-style
// programs take it, or as an ordinary Linux path, byte for byte.
enum class NameRule { kDos, kExact };

// Names kept so that every spelling of one name, without regard to the
// case of a to z, is found by one look-up: a folder's entries.
class SpellingSet {
 public:
  void clear();
  // Room for about this many names without growing.
  void reserve(size_t count);
  // A spelling not in the set yet.
  void insert(const std::string& name);
  bool contains(const std::string& spelling) const;
  void erase(const std::string& spelling);
  // Calls f(spelling) for each spelling of the name in the set, in no
  // particular order.
  template <typename F>
  void each_spelling(const std::string& name, F f) const {
    if (slots_.empty()) return;
    for (size_t i = key_of(name) & (slots_.size() - 1); slots_[i] != 0;
         i = (i + 1) & (slots_.size() - 1)) {
      const std::string& s = names_[slots_[i] - 1];
      if (!s.empty() && same_name(s, name)) f(s);
    }
  }

 private:
  static size_t key_of(const std::string& name);
  static bool same_name(const std::string& a, const std::string& b);
  void place(uint32_t index);
  void grow(size_t count);

  std::vector<std::string> names_;  // "" where a spelling was erased
  // Open addressing: index + 1 into names_, 0 for a free slot; the size is
  // a power of two at least twice the number of names.
  std::vector<uint32_t> slots_;
};

// Maps names onto host paths, and keeps what it learned of the folders it
// matched names in, so that one run reads a folder at most once however
// many names it looks up there.
//
// What a folder holds is taken from its first reading, kept up to date
// with the changes the run itself reports (added, removed), and read anew
// by listed(). A name that exists as typed is always found, because that
// is asked of the disk, never of what was learned; a case variant that was
// learned is checked on the disk before it is used whenever the folder
// holds more than one spelling of the name. A variant that another
// process makes after the folder was read is not seen until forget().
// Threads may share one: what is kept is kept under a lock, and under
// NameRule::kExact nothing is kept at all.
class HostPaths {
 public:
  // Names that are not absolute are taken inside `root` ("" for the
  // current directory), which must stay the same directory until forget().
  explicit HostPaths(std::string root = "", NameRule rule = NameRule::kDos)
      : root_(std::move(root)), rule_(rule) {}

  // The host path for a program name: "\" and "/" both separate
  // directories, "A:" (the one drive) is dropped, and each component that
  // does not exist as given is matched against the directory's entries
  // without regard to the case of a to z (the first such entry in byte
  // order of names). ENOENT for a name on a drive other than A:. Under
  // NameRule::kExact the name is only put inside `root`.
  Error resolve(const std::string& name, std::string& out);
  // The host path with no matching: what resolve() gives when every
  // component exists as typed.
  Error exact(const std::string& name, std::string& out) const;
  NameRule rule() const { return rule_; }

  // The run made a file at this host path, or renamed one to it.
  void added(const std::string& path);
  // The run removed the file at this host path, or renamed it away.
  void removed(const std::string& path);
  // The entries of the folder at this host path as just read.
  void listed(const std::string& folder, const std::vector<std::string>& names);
  // Drops all that was learned: the next look-up reads folders anew.
  void forget();

 private:
  // One folder's entries, every spelling of a name found under one key.
  struct Folder {
    bool read = false;
    SpellingSet names;
  };

  // How much folder_at() needs: the folder if anything is kept at all,
  // the folder known, or the folder known and read.
  enum class Need { kIfKept, kKnown, kRead };

  std::string match(const std::string& dir, const std::string& component);
  std::string check_variants(const std::string& dir, const std::string& component,
                             Folder& folder);
  Folder* folder_at(const std::string& dir, Need need);
  void read_folder(const std::string& dir, Folder& folder);

  std::string root_;
  NameRule rule_;
  std::mutex kept_;  // over everything below
  // Each spelling of a folder, made canonical, and the folder it stands
  // for; folders by device and inode, so that two spellings share one.
  std::map<std::string, Folder*> spellings_;
  std::map<std::pair<uint64_t, uint64_t>, Folder> folders_;
};

}  // namespace platform
