// A shared library loaded while the program runs, only by the command that
// needs it, so that starting the program maps none of it. Its functions are
// taken by name into pointers typed from the library's own header
// (decltype(&function)), so that the compiler still checks every call.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library of that file name (a soname such as
  // "libfuse3.so.3"); false with why() telling what the loader said.
  bool load(const std::string& name);
  bool loaded() const { return handle_ != nullptr; }
  // The address of the function of that name; nullptr, with why() set,
  // when the library has none.
  void* symbol(const char* name);
  // Takes the function of that name into `pointer`; false when missing.
  template <typename Pointer>
  bool take(Pointer& pointer, const char* name) {
    pointer = reinterpret_cast<Pointer>(symbol(name));
    return pointer != nullptr;
  }
  const std::string& why() const { return why_; }

 private:
  void* handle_ = nullptr;
  std::string why_;
};

}  // namespace platform
