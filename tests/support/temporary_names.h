// The names the programs give their temporary files, told apart from any
// other name in a folder.
#pragma once

#include <string>

namespace testing_support {

// "qo", six lower-case letters or digits, ".tmp".
inline bool temporary_file_name(const std::string& name) {
  if (name.size() != 12 || name.compare(0, 2, "qo") != 0 ||
      name.compare(8, 4, ".tmp") != 0)
    return false;
  for (size_t i = 2; i < 8; ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace testing_support
