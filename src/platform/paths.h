// How the program's DOS-style names map onto the host file system.
#pragma once

#include <string>

#include "platform/file_ops.h"

namespace platform {

// True when the name begins with a drive letter other than A.
bool names_missing_drive(const std::string& name);

// How a name given to the file operations is read: as the DOS-style
// programs take it, or as an ordinary Linux path, byte for byte.
enum class NameRule { kDos, kExact };

class HostPaths {
 public:
  // Names that are not absolute are taken inside `root` ("" for the
  // current directory).
  explicit HostPaths(std::string root = "", NameRule rule = NameRule::kDos)
      : root_(std::move(root)), rule_(rule) {}

  // The host path for a program name: "\" and "/" both separate
  // directories, "A:" (the one drive) is dropped, and each component that
  // does not exist as given is matched against the directory's entries
  // without regard to the case of a to z (the first such entry in byte
  // order of names). ENOENT for a name on a drive other than A:. Under
  // NameRule::kExact the name is only put inside `root`.
  Error resolve(const std::string& name, std::string& out) const;
  NameRule rule() const { return rule_; }

 private:
  std::string root_;
  NameRule rule_;
};

}  // namespace platform
