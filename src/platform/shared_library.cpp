/*
 * Wraps dlopen and dlsym: load keeps the handle that address searches, and either one leaves a
 * failure's text in error_.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

bool SharedLibrary::load(const std::string& file) {
  file_ = file;
  ::dlerror();
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ != nullptr) return true;
  const char* why = ::dlerror();
  error_ = why != nullptr ? why : file + ": cannot be loaded";
  return false;
}

void* SharedLibrary::address(const char* name) {
  if (handle_ == nullptr) {
    error_ = file_ + ": not loaded";
    return nullptr;
  }
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) {
    // dlerror gives null when the symbol exists but its value is null; that too counts as missing.
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : file_ + ": no " + name;
  }
  return found;
}

}  // namespace platform
