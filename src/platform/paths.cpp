#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& component) {
  if (dir.empty()) return component;
  if (dir.back() == '/') return dir + component;
  return dir + "/" + component;
}

std::string host_dir(const std::string& dir) { return dir.empty() ? "." : dir; }

// One spelling for every way of writing the same folder path: no "."
// components, no empty ones, "" for the current directory. ".." is kept,
// since what it leads to depends on the links on the way.
std::string canonical(const std::string& dir) {
  std::string out = !dir.empty() && dir[0] == '/' ? "/" : "";
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t slash = dir.find('/', pos);
    if (slash == std::string::npos) slash = dir.size();
    std::string component = dir.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty() || component == ".") continue;
    out = join(out, component);
  }
  return out;
}

// A host path split at its last "/": the folder and the name in it; false
// for a path that names a folder ("x/", ".", "..").
bool split(const std::string& path, std::string& dir, std::string& name) {
  size_t cut = path.find_last_of('/');
  dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  name = cut == std::string::npos ? path : path.substr(cut + 1);
  return !name.empty() && name != "." && name != "..";
}

// The one entry spelt exactly so, or end().
template <typename Names>
auto find_spelling(Names& names, const std::string& name) {
  auto range = names.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    if (*it == name) return it;
  return names.end();
}

template <typename Names>
void add_spelling(Names& names, const std::string& name) {
  if (find_spelling(names, name) == names.end()) names.insert(name);
}

template <typename Names>
void drop_spelling(Names& names, const std::string& name) {
  auto it = find_spelling(names, name);
  if (it != names.end()) names.erase(it);
}

// The first spelling of the name in byte order, or end() for none.
template <typename Names>
auto first_spelling(Names& names, const std::string& name) {
  auto range = names.equal_range(name);
  auto first = range.first;
  for (auto it = range.first; it != range.second; ++it)
    if (*it < *first) first = it;
  return range.first == range.second ? names.end() : first;
}

// The host path of a program name, each component ("." and ".." aside)
// as `match(folder so far, component)` gives it.
template <typename Match>
Error walk(const std::string& name, const std::string& root, std::string& out,
           Match match) {
  if (names_missing_drive(name)) return ENOENT;
  std::string rest = (name.size() >= 2 && name[1] == ':') ? name.substr(2)
                                                          : name;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.empty()) {
    out = root.empty() ? "." : root;
    return 0;
  }
  std::string path = rest[0] == '/' ? "/" : root;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string component = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    if (component != "." && component != "..") component = match(path, component);
    path = join(path, component);
  }
  if (rest.back() == '/' && path.back() != '/') path += '/';
  out = path.empty() ? "." : path;
  return 0;
}

}  // namespace

size_t HostPaths::CaseBlindHash::operator()(const std::string& name) const {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (char c : name) h = (h ^ uint8_t(upper(c))) * 1099511628211u;
  return size_t(h);
}

bool HostPaths::CaseBlindEqual::operator()(const std::string& a,
                                           const std::string& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool names_missing_drive(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' && name[0] != 'A' &&
         name[0] != 'a';
}

Error HostPaths::resolve(const std::string& name, std::string& out) {
  if (rule_ == NameRule::kExact) return exact(name, out);
  return walk(name, root_, out, [this](const std::string& dir,
                                       const std::string& component) {
    return match(dir, component);
  });
}

Error HostPaths::exact(const std::string& name, std::string& out) const {
  if (rule_ == NameRule::kExact) {
    if (name.empty()) return ENOENT;
    out = (name[0] == '/' || root_.empty()) ? name : join(root_, name);
    return 0;
  }
  return walk(name, root_, out,
              [](const std::string&, const std::string& component) {
                return component;
              });
}

// The entry of `dir` that the component stands for: itself when it exists
// as typed, else its first spelling in byte order, else itself. A folder
// is read only when the component does not exist as typed.
std::string HostPaths::match(const std::string& dir, const std::string& component) {
  Folder* folder = folder_at(dir, Need::kIfKept);
  if (folder == nullptr || !folder->read) {
    if (exists(join(dir, component))) return component;
    folder = folder_at(dir, Need::kRead);
    if (folder == nullptr) return component;
  }
  auto range = folder->names.equal_range(component);
  if (range.first == range.second) return component;
  if (std::next(range.first) == range.second && *range.first == component)
    return component;
  return check_variants(dir, component, *folder);
}

// Several spellings, or one other than the component's: the disk decides
// between them, and those that are gone are forgotten.
std::string HostPaths::check_variants(const std::string& dir,
                                      const std::string& component,
                                      Folder& folder) {
  if (exists(join(dir, component))) {
    add_spelling(folder.names, component);
    return component;
  }
  drop_spelling(folder.names, component);
  for (;;) {
    auto first = first_spelling(folder.names, component);
    if (first == folder.names.end()) return component;
    if (exists(join(dir, *first))) return *first;
    folder.names.erase(first);
  }
}

// What is known of the folder at `dir`, read first for kRead when it has
// not been; nullptr when there is no such folder, or, for kIfKept, when
// nothing is kept of any folder (there is nothing to keep up to date).
HostPaths::Folder* HostPaths::folder_at(const std::string& dir, Need need) {
  std::string spelling = canonical(dir);
  Folder* folder = nullptr;
  auto known = spellings_.find(spelling);
  if (known != spellings_.end()) {
    folder = known->second;
  } else {
    if (need == Need::kIfKept && folders_.empty()) return nullptr;
    struct stat st;
    if (::stat(host_dir(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return nullptr;
    folder = &folders_[{uint64_t(st.st_dev), uint64_t(st.st_ino)}];
    spellings_[spelling] = folder;
  }
  if (need == Need::kRead && !folder->read) read_folder(dir, *folder);
  return folder;
}

// A folder that cannot be read counts as read and empty: no variant is
// found in it, as none could be before.
void HostPaths::read_folder(const std::string& dir, Folder& folder) {
  folder.read = true;
  folder.names.clear();
  DIR* d = ::opendir(host_dir(dir).c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    folder.names.insert(e->d_name);
  }
  ::closedir(d);
}

void HostPaths::added(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return;
  Folder* folder = folder_at(dir, Need::kIfKept);
  if (folder != nullptr && folder->read) add_spelling(folder->names, name);
}

void HostPaths::removed(const std::string& path) {
  std::string dir, name;
  if (!split(path, dir, name)) return;
  Folder* folder = folder_at(dir, Need::kIfKept);
  if (folder != nullptr && folder->read) drop_spelling(folder->names, name);
}

void HostPaths::listed(const std::string& dir,
                       const std::vector<std::string>& names) {
  if (rule_ == NameRule::kExact) return;  // no name is ever matched
  Folder* folder = folder_at(dir, Need::kKnown);
  if (folder == nullptr) return;
  folder->read = true;
  folder->names.clear();
  for (const std::string& name : names) folder->names.insert(name);
}

void HostPaths::forget() {
  spellings_.clear();
  folders_.clear();
}

}  // namespace platform
