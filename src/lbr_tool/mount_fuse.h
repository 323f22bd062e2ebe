// lbr mount's file system interface (libfuse 3, loaded when it runs).
#pragma once

#include <string>

#include "lbr_tool/mount_tree.h"

namespace lbr_tool {

// Mounts the tree at options.mountpoint and serves it until it is
// unmounted (in the foreground, or detached once mounted); the status to
// end with, and when it is not 0 the reason in `why`.
int serve_mount(const MountOptions& options, std::string& why);

}  // namespace lbr_tool
