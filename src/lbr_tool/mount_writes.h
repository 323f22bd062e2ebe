// lbr mount -w: a member written through the mount added to its library,
// one deleted, one renamed, each as one change of the library under the
// core's exclusive lock, so that another run's lbr add or pamu on the same
// library waits for it and never loses its own change, and a crash
// leaves the library as it was or as it is after the change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/layout.h"

namespace lbr_tool {

class MountWrites {
 public:
  // The bytes added as the member `name` (a file name that fits CP/M: the
  // caller checked it), replacing a member of that name as lbr add
  // replaces it. 0, or the errno to give, with `why` in words.
  int add(const std::string& library, const std::string& name,
          const std::vector<uint8_t>& bytes, std::string& why);
  // The member of that entry (as the mount read it) marked deleted.
  int remove(const std::string& library, const core::DirectoryEntry& entry, std::string& why);
  // The member of that entry given the new name; a member that has the
  // new name already is deleted, as a rename over a file replaces it.
  int rename(const std::string& library, const core::DirectoryEntry& entry,
             const std::string& new_name, std::string& why);
};

}  // namespace lbr_tool
