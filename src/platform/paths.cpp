#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` that equals `component` ignoring case, first in byte
// order; empty when there is none.
std::string find_case_variant(const std::string& dir,
                              const std::string& component) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::vector<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (equal_ignoring_case(entry, component)) found.push_back(entry);
  }
  ::closedir(d);
  if (found.empty()) return std::string();
  return *std::min_element(found.begin(), found.end());
}

std::string join(const std::string& dir, const std::string& component) {
  if (dir.empty()) return component;
  if (dir.back() == '/') return dir + component;
  return dir + "/" + component;
}

}  // namespace

bool names_missing_drive(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' && name[0] != 'A' &&
         name[0] != 'a';
}

Error HostPaths::resolve(const std::string& name, std::string& out) const {
  if (rule_ == NameRule::kExact) {
    if (name.empty()) return ENOENT;
    out = (name[0] == '/' || root_.empty()) ? name : join(root_, name);
    return 0;
  }
  if (names_missing_drive(name)) return ENOENT;
  std::string rest = (name.size() >= 2 && name[1] == ':') ? name.substr(2)
                                                          : name;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  std::string base = root_.empty() ? "" : root_;
  if (rest.empty()) {
    out = base.empty() ? "." : base;
    return 0;
  }
  std::string path = rest[0] == '/' ? "/" : base;
  bool lookup = true;  // false once a component matched nothing
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string component = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    if (lookup && component != "." && component != ".." &&
        !exists(join(path, component))) {
      std::string variant = find_case_variant(path, component);
      if (variant.empty())
        lookup = false;
      else
        component = variant;
    }
    path = join(path, component);
  }
  if (rest.back() == '/' && path.back() != '/') path += '/';
  out = path.empty() ? "." : path;
  return 0;
}

}  // namespace platform
