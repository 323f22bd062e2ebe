// A shared library loaded while the program runs, by the command that
// needs it, never at start-up: the programs start without it, and a run
// that does not need it never maps it. Its functions are looked up by
// name into pointers of the types their header declares (decltype of the
// declaration), so that the compiler still checks every call.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  // The library stays loaded for the rest of the process: what it started
  // (threads, handlers at exit) may outlive the object.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library of that file name (searched as the system searches
  // for a program's libraries); false with error() saying why.
  bool load(const std::string& file);
  bool loaded() const { return handle_ != nullptr; }
  const std::string& file() const { return file_; }

  // The function of that name into `out`; false with error() saying which
  // one is missing.
  template <typename Function>
  bool find(const char* name, Function*& out) {
    out = reinterpret_cast<Function*>(address(name));
    return out != nullptr;
  }

  // Why the last load or find failed, in the system's words.
  const std::string& error() const { return error_; }

 private:
  void* address(const char* name);
  void* handle_ = nullptr;
  std::string file_;
  std::string error_;
};

}  // namespace platform
