#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// A folder's size over this is about the number of entries in it on the
// common file systems; what is set aside for them is held to a limit.
constexpr size_t kBytesPerEntry = 32;
constexpr size_t kMostReserved = size_t(1) << 20;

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

// The first spelling of the name in byte order; "" for none.
std::string first_spelling(const SpellingSet& names, const std::string& name) {
  std::string first;
  names.each_spelling(name, [&](const std::string& s) {
    if (first.empty() || s < first) first = s;
  });
  return first;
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

size_t SpellingSet::key_of(const std::string& name) {
  uint64_t h = 14695981039346656037u;  // FNV-1a
  for (char c : name) h = (h ^ uint8_t(upper(c))) * 1099511628211u;
  return size_t(h ^ (h >> 29));
}

bool SpellingSet::same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

void SpellingSet::clear() {
  names_.clear();
  slots_.clear();
}

void SpellingSet::reserve(size_t count) {
  if (count <= names_.size()) return;
  names_.reserve(count);
  grow(count);
}

void SpellingSet::insert(const std::string& name) {
  names_.push_back(name);
  if (names_.size() * 2 > slots_.size()) {
    grow(names_.size());
  } else {
    place(uint32_t(names_.size() - 1));
  }
}

bool SpellingSet::contains(const std::string& spelling) const {
  bool found = false;
  each_spelling(spelling, [&](const std::string& s) { found = found || s == spelling; });
  return found;
}

// The spelling's entry stays in its slot, emptied, so that the slots
// after it are still found.
void SpellingSet::erase(const std::string& spelling) {
  if (slots_.empty()) return;
  for (size_t i = key_of(spelling) & (slots_.size() - 1); slots_[i] != 0;
       i = (i + 1) & (slots_.size() - 1)) {
    std::string& s = names_[slots_[i] - 1];
    if (s == spelling) s.clear();
  }
}

void SpellingSet::place(uint32_t index) {
  size_t i = key_of(names_[index]) & (slots_.size() - 1);
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = index + 1;
}

// Slots for four times `count` names, the erased entries dropped.
void SpellingSet::grow(size_t count) {
  names_.erase(std::remove(names_.begin(), names_.end(), std::string()),
               names_.end());
  size_t size = 16;
  while (size < std::max(count, names_.size()) * 4) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < names_.size(); ++i) place(uint32_t(i));
}

std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

bool names_missing_drive(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' && name[0] != 'A' &&
         name[0] != 'a';
}

Error HostPaths::resolve(const std::string& name, std::string& out) {
  if (rule_ == NameRule::kExact) return exact(name, out);
  std::lock_guard<std::mutex> hold(kept_);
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
  size_t spellings = 0;
  bool typed = false;
  folder->names.each_spelling(component, [&](const std::string& s) {
    ++spellings;
    typed = typed || s == component;
  });
  if (spellings == 0 || (spellings == 1 && typed)) return component;
  return check_variants(dir, component, *folder);
}

// Several spellings, or one other than the component's: the disk decides
// between them, and those that are gone are forgotten.
std::string HostPaths::check_variants(const std::string& dir,
                                      const std::string& component,
                                      Folder& folder) {
  if (exists(join(dir, component))) {
    if (!folder.names.contains(component)) folder.names.insert(component);
    return component;
  }
  folder.names.erase(component);
  for (;;) {
    std::string first = first_spelling(folder.names, component);
    if (first.empty()) return component;
    if (exists(join(dir, first))) return first;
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
  struct stat st;
  if (::fstat(::dirfd(d), &st) == 0)
    folder.names.reserve(std::min(size_t(st.st_size) / kBytesPerEntry, kMostReserved));
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    folder.names.insert(e->d_name);
  }
  ::closedir(d);
}

void HostPaths::added(const std::string& path) {
  if (rule_ == NameRule::kExact) return;
  std::lock_guard<std::mutex> hold(kept_);
  std::string dir, name;
  if (!split(path, dir, name)) return;
  Folder* folder = folder_at(dir, Need::kIfKept);
  if (folder != nullptr && folder->read && !folder->names.contains(name))
    folder->names.insert(name);
}

void HostPaths::removed(const std::string& path) {
  if (rule_ == NameRule::kExact) return;
  std::lock_guard<std::mutex> hold(kept_);
  std::string dir, name;
  if (!split(path, dir, name)) return;
  Folder* folder = folder_at(dir, Need::kIfKept);
  if (folder != nullptr && folder->read) folder->names.erase(name);
}

void HostPaths::listed(const std::string& dir,
                       const std::vector<std::string>& names) {
  if (rule_ == NameRule::kExact) return;  // no name is ever matched
  std::lock_guard<std::mutex> hold(kept_);
  Folder* folder = folder_at(dir, Need::kKnown);
  if (folder == nullptr) return;
  folder->read = true;
  folder->names.clear();
  for (const std::string& name : names) folder->names.insert(name);
}

void HostPaths::forget() {
  std::lock_guard<std::mutex> hold(kept_);
  spellings_.clear();
  folders_.clear();
}

}  // namespace platform
