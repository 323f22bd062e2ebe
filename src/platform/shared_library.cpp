#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

SharedLibrary::~SharedLibrary() {
  // Left mapped: a library's threads or handlers may still run while the
  // process ends.
}

bool SharedLibrary::load(const std::string& name) {
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* said = ::dlerror();
    why_ = said != nullptr ? said : "cannot be loaded";
    return false;
  }
  return true;
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) why_ = std::string("it has no ") + name;
  return address;
}

}  // namespace platform
