// How the program's DOS-style names map onto the host file system.
#pragma once

#include <string>

namespace platform {

// The host path for a program name: "\" and "/" both separate directories,
// "A:" (the one drive) is dropped, and each component that does not exist
// as given is matched against the directory's entries without regard to the
// case of a to z (the first such entry in byte order of names).
// Returns false, with errno set, for a name on a drive other than A:.
bool host_path(const std::string& name, std::string& out);

// True when the name begins with a drive letter other than A.
bool names_missing_drive(const std::string& name);

}  // namespace platform
