/*
 * Turns file system calls on inode numbers into looks at host folders, libraries, their members
 * and files being written. Nodes, libraries and handles are guarded by mutex_; many calls go
 * through locked, which lets them leave slow work in due_, have it done without the lock and start
 * over. Each state of a library has a generation, and a member's node belongs to one generation,
 * so a node from before a change answers ESTALE. Workers read members ahead, while written bytes
 * gather in a handle until commit adds the whole member.
 */
#include "lbr_tool/mount_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/layout.h"
#include "core/names.h"
#include "lbr_tool/words.h"
#include "lbr_tool/writing.h"
#include "members/claims.h"
#include "members/dates.h"
#include "members/facts.h"
#include "members/methods.h"
#include "members/naming.h"
#include "lbr_tool/mount_salvage.h"
#include "lbr_tool/mount_writes.h"
#include "lbr_tool/shown_path.h"
#include "platform/dos.h"
#include "platform/mount_host.h"

namespace lbr_tool {
namespace {

// Names, attributes and entries outside libraries may change at any time:
// the kernel asks again after a second. Inside a library a member's inode
// stands for one state of the library, so its attributes never change.
constexpr double kHostTimeout = 1.0;
constexpr double kMemberAttrTimeout = 3600.0;
// Libraries inside libraries opened at most this deep.
constexpr int kMostNested = 8;
// Produced members up to this size are offered whole to the kernel at
// their first open; larger ones are read as the kernel asks.
constexpr size_t kOfferMost = size_t(1) << 20;

// Gives what follows the last dot, with ASCII letters raised: "old.games.lbr" gives "LBR". A name
// without a dot, or ending in one, gives an empty string.
std::string upper_type(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string type = name.substr(dot + 1);
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return type;
}

// What a member's shown name and its numbered forms are made from.
struct NamedMember {
  // Points into the member list of the library's current state, so it is good just while
  // name_members runs under the lock.
  members::MountMember* member;
  std::string name;
};

}  // namespace

// An opened library with the names shown for its members. Its node owns it, and read handles and
// nested libraries share it, so it may outlive a change of the file. The names are valid while
// `named` equals the generation of `mounted`; settle restores that.
struct MountTree::Library {
  std::unique_ptr<members::MountedLibrary> mounted;
  // Keeps the outer library alive and leads member_attr out to the library that is a file of the
  // host. Null for that outermost one.
  std::shared_ptr<Library> parent;  // a library this one is a member of
  uint32_t named = 0;               // the generation the names below are of
  std::vector<MountDirItem> items;  // the members by their shown names
  // Holds a position in `items`, so the two must be cleared and filled together.
  std::map<std::string, size_t> by_name;
  std::map<int, uint64_t> ino_of_slot;
  // The generation whose members were given to the workers: urgently (the
  // folder was looked into), or ahead of a reader (its folder's folder was).
  uint32_t urgent = 0, ahead = 0;
  uint32_t told = 0;    // the generation whose refusal was told
  uint64_t looked = 0;  // the call that last looked at its file
  std::string where;    // as messages name it
  bool writable = false;  // a library file of the host: -w may change it
  int depth = 0;
};

// The result of one salvage run over a library file. An index into `files` is also the index into
// `inos`, the slot of the file's node and part of its key in the cache, so the order of `files`
// must not change within a generation.
struct MountTree::Salvage {
  std::mutex running;  // one run of salvage at a time
  bool done = false;   // what follows is known
  platform::HostInfo state;  // the library file as salvage read it
  // Raised by each finished run. Nodes of the files carry the value they were made with, and one
  // that no longer matches is stale.
  uint32_t generation = 0;
  uint64_t id = 0;  // the cache's number for it
  std::vector<SalvagedFile> files;  // their bytes in the cache, not here
  std::map<std::string, size_t> by_name;
  std::vector<uint64_t> inos;
  // Bytes made again for an open that found them gone from the cache.
  std::map<size_t, members::DecodedCache::Bytes> fetched;
  std::string where;  // as messages name it
};

// What an inode number stands for. Nodes are added and never taken away, so a number the kernel
// still holds cannot come to mean something else; a node of an old generation is recognised and
// refused instead.
struct MountTree::Node {
  enum class Kind {
    kRoot, kFolder, kFile, kLink, kLibrary, kMember, kStandalone, kPending,
    kSalvageLibrary,  // a library shown as lbr salvage would write it
    kSalvaged,        // one of the files of that
  };
  Kind kind = Kind::kFolder;
  // The inode number of the tree's root, not the Kind of the same name. The root is its own
  // parent, so a walk upward has to stop there.
  uint64_t parent = kRoot;
  std::string name;
  std::string host;  // the host path of a folder, file, link or library file
  std::map<std::string, uint64_t> children;  // of a folder or the root
  std::shared_ptr<Library> lib;  // of a library node, or the one a member is of
  // Zero for a library that is a file of the host, which is how the code tells it from one nested
  // in another library.
  uint64_t lib_node = 0;         // a member's (or nested library's) library node
  uint32_t generation = 0;       // ... in that state
  int slot = 0;
  uint64_t pending_size = 0;  // a file being written
  int64_t pending_time = 0;
  bool read_ahead = false;  // a library file given to the workers once listed
  std::shared_ptr<Salvage> salvage;  // of a kSalvageLibrary
  bool offered = false;     // a member's bytes offered to the kernel
};

// One open file. The kind decides which fields are used: `host` for a host file, `lib`, `member`
// and `state` for direct reads, `bytes` for content whole in memory, `stream` for decoding as
// asked, and `data` with the two names for writing.
struct MountTree::Handle {
  enum class Kind { kHostFile, kDirect, kBytes, kStream, kStandalone, kWrite };
  Kind kind = Kind::kDirect;
  uint64_t ino = 0;
  std::unique_ptr<platform::HostFile> host;
  std::shared_ptr<Library> lib;
  members::MountMember member;
  uint32_t generation = 0;
  members::MountedLibrary::StateRef state;  // read straight: the state it reads
  members::DecodedCache::Bytes bytes;
  std::unique_ptr<members::DecodeStream> stream;
  std::mutex reading;  // one read of the stream at a time
  // Being written: the member's bytes, its library file, its name.
  std::vector<uint8_t> data;
  bool dirty = false;    // holds what the library does not
  bool written = false;  // bytes came since it was made or last added
  std::string library_path;
  std::string member_name;
};

class MountTree::Writes : public MountWrites {};

// With one source the root itself stands for that folder or library, and its content appears right
// at the mount point. With several, the root is a bare list with one child for each name.
MountTree::MountTree(const MountOptions& options)
    : options_(options), cache_(options.cache_bytes), writes_(std::make_unique<Writes>()) {
  workers_ = std::make_unique<members::mount_sources::Workers>(options_.jobs);
  platform::current_user(user_, group_);
  started_ = platform::seconds_now();
  nodes_.push_back(nullptr);  // inode 0 is no node
  Node root;
  root.kind = Node::Kind::kRoot;
  root.parent = kRoot;
  if (options_.sources.size() == 1) {
    const std::string& source = options_.sources[0];
    platform::HostInfo info;
    platform::host_info(source, info, true);
    root.host = source;
    if (info.kind == platform::HostInfo::Kind::kFolder) {
      root.kind = Node::Kind::kFolder;
    } else {
      // A source that is not a folder is taken for a library whatever its name; the test by name
      // applies to files found inside folders.
      root.kind = options_.salvage ? Node::Kind::kSalvageLibrary : Node::Kind::kLibrary;
    }
  }
  // Has to come before any child is added: after the empty place at 0 the root gets number 1, the
  // number the rest of the tree uses as kRoot.
  add_node(std::move(root));
  if (options_.sources.size() > 1) {
    for (const std::string& source : options_.sources) {
      Node n;
      n.host = source;
      // The part after the last slash: "/a/b/X.LBR" gives "X.LBR". Without a slash, npos + 1 wraps
      // to 0 and the whole name is taken.
      n.name = source.substr(source.rfind('/') + 1);
      platform::HostInfo info;
      platform::host_info(source, info, true);
      n.kind = info.kind == platform::HostInfo::Kind::kFolder ? Node::Kind::kFolder
                 : options_.salvage ? Node::Kind::kSalvageLibrary
                                    : Node::Kind::kLibrary;
      child_of(kRoot, n.name, n);
    }
  }
}

// The workers stop first, while everything their pieces use is there.
MountTree::~MountTree() { workers_->stop(); }

// The inode number is the position in nodes_. Each node is allocated on its own, so a Node pointer
// stays good when the vector grows.
uint64_t MountTree::add_node(Node n) {
  nodes_.push_back(std::make_unique<Node>(std::move(n)));
  return nodes_.size() - 1;
}

// Null for 0 and for numbers not yet given out, so callers can check any number from outside with
// one test.
MountTree::Node* MountTree::node(uint64_t ino) {
  return ino < nodes_.size() ? nodes_[ino].get() : nullptr;
}

// Keeps the inode number steady across look-ups and listings as long as name, kind and host path
// are the same. If a folder was replaced by a file of that name, a new node takes the name, and
// the old one stays for whoever still holds its number.
uint64_t MountTree::child_of(uint64_t parent, const std::string& name, const Node& like) {
  auto there = nodes_[parent]->children.find(name);
  if (there != nodes_[parent]->children.end()) {
    Node* n = node(there->second);
    if (n->kind == like.kind && n->host == like.host) return there->second;
  }
  Node n = like;
  n.parent = parent;
  n.name = name;
  uint64_t ino = add_node(std::move(n));
  nodes_[parent]->children[name] = ino;
  return ino;
}

bool MountTree::is_library_name(const std::string& name) const {
  std::string type = upper_type(name);
  return type == "LBR" || type == "LQR" || type == "LZR" || type == "LYR";
}

// Builds the path from the node upward: for A.LBR in the folder "disk" under "/mnt" it goes from
// "/A.LBR" to "/disk/A.LBR" and then puts "/mnt" in front. It reads nodes_, so the lock must be
// held.
std::string MountTree::shown_path(uint64_t ino) const {
  std::string path;
  while (ino != kRoot && ino < nodes_.size()) {
    path = "/" + nodes_[ino]->name + path;
    ino = nodes_[ino]->parent;
  }
  return options_.mountpoint + path;
}

void MountTree::tell(const std::string& where, const std::string& what) {
  platform::mount_log(lbr_tool::shown_path(where + ": " + what));
}

// On a writable mount the kernel may keep nothing, since a write gives members new nodes.
// Otherwise a member's attributes last long, as its inode is bound to one generation, while the
// name is asked for again soon.
void MountTree::timeouts(const Node& n, MountAttr& out) const {
  out.entry_timeout = options_.writable ? 0.0 : kHostTimeout;
  out.attr_timeout = options_.writable                                                   ? 0.0
                     : n.kind == Node::Kind::kMember || n.kind == Node::Kind::kSalvaged ? kMemberAttrTimeout
                                                                                        : kHostTimeout;
}

// ---------------------------------------------------------------- the lock

template <typename Call>
int MountTree::locked(Call&& call) {
  // Runs the call under the lock until it gives a result other than kPassFirst. That value means
  // the call left work in due_ which is too slow to do under the lock; it is done here, and the
  // call starts from the beginning because the tree may have changed meanwhile. A call must
  // therefore change nothing that cannot be repeated before it returns kPassFirst.
  for (;;) {
    std::unique_lock<std::mutex> hold(mutex_);
    // A new number in each round makes settle look at the library file again after the wait.
    ++call_;
    int e = call();
    if (e != kPassFirst) return e;
    // Taken out while the lock is still held, because another call may set its own due_ as soon as
    // it is released.
    Due due = std::move(due_);
    due_ = nullptr;
    hold.unlock();
    waiting();
    due();
  }
}

int MountTree::lookup(uint64_t parent, const std::string& name, MountAttr& out) {
  return locked([&] { return lookup_locked(parent, name, out); });
}
int MountTree::getattr(uint64_t ino, MountAttr& out) {
  return locked([&] { return attr_of(ino, out); });
}
int MountTree::readdir(uint64_t ino, std::vector<MountDirItem>& out) {
  return locked([&] { return readdir_locked(ino, out); });
}
int MountTree::open(uint64_t ino, bool write, bool truncate, uint64_t& handle, bool& keep_cache,
                    MountRead* offer) {
  // Set by open_locked when the whole content may go to the kernel. The read happens after locked
  // has returned, because read takes the same mutex, which cannot be taken twice by one thread.
  bool whole = false;
  int e = locked([&] { return open_locked(ino, write, truncate, handle, keep_cache, whole); });
  if (e != 0) return e;
  // What was made ahead may have been taken: the workers may go on.
  workers_->wake();
  if (offer != nullptr && whole) {
    *offer = MountRead{};
    // The offer is an extra: if the read fails or gives nothing, it is emptied and the open still
    // succeeds.
    if (read(handle, 0, kOfferMost, *offer) != 0 || offer->size == 0) *offer = MountRead{};
  }
  return 0;
}
int MountTree::getxattr(uint64_t ino, const std::string& name, std::string& value) {
  return locked([&] { return getxattr_locked(ino, name, value); });
}
int MountTree::listxattr(uint64_t ino, std::vector<std::string>& names) {
  return locked([&] { return listxattr_locked(ino, names); });
}
int MountTree::create(uint64_t parent, const std::string& name, MountAttr& out,
                      uint64_t& handle) {
  return locked([&] { return create_locked(parent, name, out, handle); });
}
int MountTree::unlink(uint64_t parent, const std::string& name) {
  return locked([&] { return unlink_locked(parent, name); });
}
int MountTree::rename(uint64_t parent, const std::string& name, uint64_t new_parent,
                      const std::string& new_name) {
  return locked([&] { return rename_locked(parent, name, new_parent, new_name); });
}
int MountTree::mkdir(uint64_t parent, const std::string&) {
  return locked([&] { return mkdir_locked(parent); });
}
int MountTree::setattr(uint64_t ino, const uint64_t* size, uint64_t handle, MountAttr& out) {
  return locked([&] { return setattr_locked(ino, size, handle, out); });
}

// ---------------------------------------------------------------- libraries

std::shared_ptr<MountTree::Library> MountTree::new_library(uint64_t ino) {
  // Makes the library object for a node without storing it there; that is left to the caller. Null
  // means a nested library whose outer library changed or whose bytes cannot be had. The lock must
  // be held, for the nodes and for next_library_.
  Node* n = node(ino);
  auto lib = std::make_shared<Library>();
  members::MountedLibrary::Settings settings;
  settings.view.raw = options_.raw;
  settings.view.text = options_.text;
  settings.cache = &cache_;
  settings.jobs = options_.jobs;
  // Called back with a member's data to judge it. The problems are replaced rather than added to,
  // so judging a member twice does not double them; the time is set only if the data yields one.
  settings.judge = [](core::Library& core_lib, const members::MemberData& data,
                      members::MountMember& m) {
    members::Report found;
    members::member_problems(core_lib, data, "", found);
    m.problems.clear();
    for (const members::Problem& p : found.problems()) m.problems.push_back(p.words);
    if (std::optional<members::LocalTime> t = members::member_time(data))
      m.time = platform::local_time_seconds(t->date, t->time);
  };
  lib->where = shown_path(ino);
  // The number from next_library_ is never used twice, so in the shared cache the members of one
  // library cannot be mistaken for those of another.
  if (n->lib_node == 0) {
    lib->mounted = std::make_unique<members::MountedLibrary>(n->host, next_library_++, settings);
  } else {
    // A member that is itself a library (--recursive).
    Library* outer = settle(n->lib_node);
    // The slot means something just within the generation the node was made in; after a change the
    // same slot may hold another member.
    if (outer == nullptr || outer->mounted->generation() != n->generation) return nullptr;
    members::MountMember* m = outer->mounted->member(n->slot);
    if (m == nullptr) return nullptr;
    // A nested library is read from memory, so the whole member has to be produced first, and this
    // happens with the lock held. The new library is built on these bytes instead of a path.
    auto bytes = outer->mounted->whole_member(*m);
    if (bytes == nullptr) {
      tell(shown_path(ino), m->sound() ? "cannot be read" : m->problems.front());
      return nullptr;
    }
    lib->parent = node(n->lib_node)->lib;
    lib->depth = outer->depth + 1;
    lib->mounted = std::make_unique<members::MountedLibrary>(bytes, next_library_++, settings);
  }
  return lib;
}

// Brings a library up to date: opens it at first use, looks at its file, names its members again
// after a change and tells a refusal once for each generation. Null when the node is no library or
// cannot be opened; a refused library is still returned, so callers must check its status. Call it
// with the lock held.
MountTree::Library* MountTree::settle(uint64_t ino) {
  Node* n = node(ino);
  if (n == nullptr || (n->kind != Node::Kind::kLibrary && n->kind != Node::Kind::kStandalone))
    return nullptr;
  if (n->lib == nullptr) {
    std::shared_ptr<Library> lib = new_library(ino);
    if (lib == nullptr) return nullptr;
    n->lib = lib;
  }
  Library& lib = *n->lib;
  // Looked at once in a call: a look-up settles the folder, then its
  // member, and the file need not be looked at twice.
  bool changed = false;
  if (lib.looked != call_) {
    lib.looked = call_;
    changed = lib.mounted->refresh();
  }
  // Comparing the generations matters besides `changed`: read and read_ahead also refresh a
  // library, without naming its members, and the difference is then noticed here.
  if (changed || lib.named != lib.mounted->generation()) {
    // Writing needs a file of the host: a nested library has no file of its own, and one that came
    // out of a compressed file, or was not opened as a library, is shown without write permission.
    lib.writable = n->lib_node == 0 && !lib.mounted->from_compressed() &&
                   lib.mounted->status() == members::MountedLibrary::Status::kOpen;
    name_members(ino, lib);
  }
  if (lib.mounted->status() == members::MountedLibrary::Status::kRefused &&
      lib.told != lib.mounted->generation()) {
    lib.told = lib.mounted->generation();
    tell(lib.where, lib.mounted->problem());
  }
  return &lib;
}

// Makes a new node for each member of the current generation. The nodes of the generation before
// stay in nodes_ but are no longer listed, and member_of answers ESTALE for them.
void MountTree::name_members(uint64_t ino, Library& lib) {
  lib.items.clear();
  lib.by_name.clear();
  lib.ino_of_slot.clear();
  lib.named = lib.mounted->generation();
  std::vector<NamedMember> named;
  for (members::MountMember& m : lib.mounted->members()) {
    // The header is passed just for an expanded member, whose name may come from it; the others
    // are named by their directory entry alone.
    members::OutputName name = members::member_output_name(m.entry, m.expanded ? &m.header : nullptr, options_.lower);
    m.shown_name = name.file;
    named.push_back({&m, name.file});
  }
  // A name taken by a member before gives way to its numbered form, as
  // extract -k writes it.
  std::set<std::string> taken;
  // Each try starts from the member's own name, not from the last numbered one. Of three members
  // named A.TXT the first keeps the name, the second takes form 1, and the third finds form 1
  // taken and gets form 2.
  for (NamedMember& nm : named) {
    std::string name = nm.name;
    for (int k = 1; taken.count(name) != 0; ++k) name = members::numbered_name(nm.name, k);
    taken.insert(name);
    Node child;
    // A library of the host has depth 0, so libraries of depth 0 to 7 show nested ones as folders
    // and the deepest that can be opened has depth 8. In that one, members named as libraries are
    // plain files.
    child.kind = options_.recursive && lib.depth < kMostNested && is_library_name(name)
                     ? Node::Kind::kLibrary
                     : Node::Kind::kMember;
    child.parent = ino;
    child.name = name;
    child.lib_node = ino;
    child.generation = lib.named;
    child.slot = nm.member->slot;
    uint64_t child_ino = add_node(std::move(child));
    // The position the item is about to take, so this has to come before the push_back below.
    lib.by_name[name] = lib.items.size();
    lib.ino_of_slot[nm.member->slot] = child_ino;
    lib.items.push_back({name, child_ino,
                         node(child_ino)->kind == Node::Kind::kLibrary ? MountAttr::Kind::kFolder
                                                                       : MountAttr::Kind::kFile,
                         false, {}});
  }
}

// Finds the library and the member behind a node, ready to be described or read. ESTALE means the
// library changed since the node was made. On kPassFirst the work is in due_, and the caller must
// hand the value on unchanged to locked. The pointers are good while the lock is held.
int MountTree::member_of(uint64_t ino, Library*& lib, members::MountMember*& member) {
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  lib = settle(n->lib_node);
  if (lib == nullptr || lib->mounted->generation() != n->generation) return ESTALE;
  member = lib->mounted->member(n->slot);
  if (member == nullptr) return ESTALE;
  // The size of a produced member, its problems and its time are not known before it has been read
  // through once, so no attributes are given until then.
  if (!lib->mounted->state()->passed(*member)) {
    // Read through outside the lock; the call starts again after.
    give_to_workers(n->lib_node, *lib, true);
    members::MountedLibrary::StateRef state = lib->mounted->state();
    // The work keeps the state and an index instead of the member pointer: without the lock the
    // library may move on to another state, while this one stays alive through the reference.
    size_t index = member->index;
    due_ = [state, index] { state->pass(state->members()[index]); };
    return kPassFirst;
  }
  return 0;
}

// Queues a piece of work for each member of the current state, at most once a generation for each
// urgency. A library already given ahead can still be given urgently when someone looks inside,
// but not the other way round. Members passed already are queued as well.
void MountTree::give_to_workers(uint64_t, Library& lib, bool urgent) {
  using members::mount_sources::Workers;
  const uint32_t g = lib.mounted->generation();
  const members::MountedLibrary::StateRef& state = lib.mounted->state();
  if (state == nullptr || lib.urgent == g || (!urgent && lib.ahead == g)) return;
  (urgent ? lib.urgent : lib.ahead) = g;
  Workers* workers = workers_.get();
  members::DecodedCache* cache = &cache_;
  std::vector<Workers::Piece> pieces;
  for (members::MountMember& m : state->members()) {
    size_t index = m.index;
    Workers::Piece piece;
    // Runs on a worker without the tree's lock, so it touches the state it holds, the workers and
    // the cache, and no node. A state that was replaced meanwhile is left alone, to save the
    // decoding.
    piece.run = [state, index, workers, cache] {
      members::MountMember& member = state->members()[index];
      if (state->retired()) return;
      state->pass(member, true, true);
      // Bytes that found no room are made again once they have it, before
      // anything further ahead.
      if (state->wants_fill(member)) {
        Workers::Piece fill;
        fill.run = [state, index] { state->fill(state->members()[index]); };
        // Also ready once the state is retired or the bytes are no longer wanted, so that the
        // piece need not wait for room it will not use. Room is asked for this member's size, not
        // in general.
        fill.ready = [state, index, cache] {
          const members::MountMember& m = state->members()[index];
          return state->retired() || !state->wants_fill(m) || cache->room_ahead(m.size);
        };
        workers->give(Workers::kSoon, {std::move(fill)});
      }
    };
    // Read through ahead of a reader only while what is made ahead has
    // room; a folder looked into is read through whatever the room.
    if (!urgent) piece.ready = [cache] { return cache->room_ahead(0); };
    pieces.push_back(std::move(piece));
  }
  if (urgent)
    workers_->give(Workers::kUrgent, std::move(pieces));
  else
    workers_->give(Workers::kLater, std::move(pieces), true);
}

// Runs on a worker after a folder was listed, and prepares a library nobody has looked into yet.
// The lock is taken twice, with the reading of the directory in between, so whatever was found
// before the gap is looked up again after it.
void MountTree::read_ahead(uint64_t ino) {
  std::shared_ptr<Library> made;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++call_;
    Node* n = node(ino);
    if (n == nullptr || n->kind != Node::Kind::kLibrary) return;
    // Just a library of the host that is not open yet is made here. A nested one would need its
    // outer library settled and its bytes produced, which is not done ahead.
    if (n->lib == nullptr && n->lib_node == 0) made = new_library(ino);
  }
  // Its directory read outside the lock, while the kernel is answered;
  // kept unless the library was opened meanwhile.
  if (made != nullptr) made->mounted->refresh();
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  Node* n = node(ino);
  // If another call opened the library in the gap, that one stays and `made` is dropped, since
  // handles may already share the first.
  if (made != nullptr && n->lib == nullptr) n->lib = made;
  // The library was refreshed but has no names yet: `named` is still 0, so settle sees the
  // difference in generation and names the members.
  Library* lib = settle(ino);
  if (lib != nullptr && lib->mounted->status() == members::MountedLibrary::Status::kOpen)
    give_to_workers(ino, *lib, false);
}

// ---------------------------------------------------------------- --salvage

int MountTree::salvaged(uint64_t ino, Salvage*& out) {
  // Gives the salvage result for a library node, if it matches the file as it is now. Otherwise it
  // leaves a run in due_ and returns kPassFirst, and the repeated call finds the result. The file
  // is looked at in each call, so a change is noticed without any notice from the host.
  out = nullptr;
  Node* n = node(ino);
  if (n == nullptr || n->kind != Node::Kind::kSalvageLibrary) return ENOENT;
  if (n->salvage == nullptr) {
    n->salvage = std::make_shared<Salvage>();
    n->salvage->id = next_library_++;
    n->salvage->where = shown_path(ino);
  }
  Salvage& s = *n->salvage;
  platform::HostInfo now;
  if (platform::Error e = platform::host_info(n->host, now, true)) {
    tell(s.where, e == ENOENT ? "no such file" : "cannot read: " + platform::reason(e));
    return EIO;
  }
  // `done` is needed besides the comparison because before the first run `state` holds nothing
  // worth comparing.
  if (s.done && now.same_state(s.state)) {
    out = &s;
    return 0;
  }
  // Copied for the work, which runs without the lock: the shared pointer keeps the result object
  // alive and the path is not read from the node again.
  std::shared_ptr<Salvage> held = n->salvage;
  std::string host = n->host;
  due_ = [this, ino, held, host] { run_salvage(ino, held, host); };
  return kPassFirst;
}

// Makes the salvage result anew and puts it in place. The long run happens without mutex_, so
// other calls go on; files, nodes and cache entries are then replaced in one step under it.
void MountTree::run_salvage(uint64_t ino, std::shared_ptr<Salvage> salvage,
                            const std::string& host) {
  // Taken before mutex_ and never while holding it, which rules out a deadlock between the two. A
  // second call for the same library waits here, then finds the finished result below and does not
  // run salvage again.
  std::lock_guard<std::mutex> one(salvage->running);
  platform::HostInfo before, after;
  if (platform::host_info(host, before, true) != 0) return;  // told at the next look
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++call_;
    if (salvage->done && before.same_state(salvage->state)) return;  // made meanwhile
  }
  SalvageView view{options_.raw, options_.lower};
  // Its bytes kept as far as half the cache (what the cache holds
  // meanwhile stays within the other half's reach of the bound), the rest
  // made again when opened.
  Salvaged made = salvage_in_memory(host, view, cache_.budget() / 2);
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  // A library that changed while salvage read it is read again at the
  // next look (its state is then not the one kept).
  if (platform::host_info(host, after, true) != 0 || !after.same_state(before))
    before = platform::HostInfo{};
  // Frees the bytes of the generation before. They could not be found by mistake, as the key holds
  // the generation, but they would take room.
  cache_.drop_library(salvage->id);
  ++salvage->generation;
  salvage->state = before;
  salvage->done = true;
  salvage->files = std::move(made.files);
  salvage->by_name.clear();
  salvage->inos.clear();
  salvage->fetched.clear();
  for (size_t i = 0; i < salvage->files.size(); ++i) {
    SalvagedFile& f = salvage->files[i];
    // The bytes move to the cache and the reference here is cleared, so the cache alone decides
    // how long they stay in memory. Files too large to be kept come with none and are made at
    // their first open.
    if (f.bytes != nullptr) cache_.put(members::CacheKey{salvage->id, salvage->generation, int(i)}, f.bytes);
    f.bytes = nullptr;
    Node child;
    child.kind = Node::Kind::kSalvaged;
    child.parent = ino;
    child.name = f.name;
    child.lib_node = ino;
    child.generation = salvage->generation;
    child.slot = int(i);
    salvage->by_name[f.name] = i;
    salvage->inos.push_back(add_node(std::move(child)));
  }
  for (const std::string& line : made.told) platform::mount_log(lbr_tool::shown_path(line));
}

// Runs salvage once more to get the bytes of one file that the cache no longer holds. A bound of 0
// together with the name keeps that file alone. The result waits in `fetched` for the open that is
// started over.
void MountTree::fetch_salvaged(std::shared_ptr<Salvage> salvage, uint32_t generation,
                               size_t index, const std::string& host) {
  std::string name;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++call_;
    // The generation is checked here and again after the run: the index belongs to one generation,
    // and bytes put under a newer one could be those of another file.
    if (salvage->generation != generation || index >= salvage->files.size()) return;
    name = salvage->files[index].name;
  }
  SalvageView view{options_.raw, options_.lower};
  Salvaged made = salvage_in_memory(host, view, 0, &name);
  members::DecodedCache::Bytes bytes;
  // Left null when salvage no longer writes the file. The null is stored too, so the open finds an
  // entry, answers EIO and does not ask for the same run for ever.
  for (SalvagedFile& f : made.files)
    if (f.name == name && f.bytes != nullptr) bytes = f.bytes;
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  if (salvage->generation != generation) return;
  // None: the library no longer gives it (told at the open).
  salvage->fetched[index] = bytes;
}

// ---------------------------------------------------------------- attributes

void MountTree::member_attr(const Library& lib, const members::MountMember& m,
                            MountAttr& out) const {
  // With a umask of 022, 0666 becomes 0644; a read-only mount masks that with 0555 and shows 0444,
  // a writable one shows 0644.
  const uint32_t file_mode = 0666 & ~options_.umask & (options_.writable ? 0777 : 0555);
  out.kind = MountAttr::Kind::kFile;
  out.size = m.size;
  // An expanded member is shown in another form than the one stored, and writing to it is refused,
  // so it has no write permission even on a writable mount.
  out.mode = lib.writable && !m.expanded ? file_mode : file_mode & ~0222u;
  const Library* outermost = &lib;
  while (outermost->parent != nullptr) outermost = outermost->parent.get();
  // A member without a date of its own takes that of the library file. For a nested library this
  // is the outermost one, as the others are in memory and have no file.
  out.modified = m.time ? *m.time : outermost->mounted->file_info().modified_seconds;
}

// Fills in the attributes of any node. It may return kPassFirst for a member or a salvaged file,
// whose size is not known without reading, so it must be called from within locked or by a caller
// that deals with that value. The lock must be held.
int MountTree::attr_of(uint64_t ino, MountAttr& out) {
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  out = MountAttr{};
  out.ino = ino;
  timeouts(*n, out);
  const uint32_t file_mode = 0666 & ~options_.umask & (options_.writable ? 0777 : 0555);
  // The execute bits survive the mask, so that a read-only folder can still be entered: a umask of
  // 022 gives 0755 on a writable mount and 0555 otherwise.
  const uint32_t folder_mode = 0777 & ~options_.umask & (options_.writable ? 0777 : 0555);
  switch (n->kind) {
    case Node::Kind::kRoot:
      out.kind = MountAttr::Kind::kFolder;
      out.mode = folder_mode;
      out.modified = started_;
      out.links = 2;
      return 0;
    case Node::Kind::kFolder:
    case Node::Kind::kFile:
    case Node::Kind::kLink: {
      platform::HostInfo info;
      if (platform::Error e = platform::host_info(n->host, info, n->parent == kRoot && n->kind != Node::Kind::kLink))
        return e;
      out.modified = info.modified_seconds;
      out.modified_ns = info.modified_nanoseconds;
      if (info.kind == platform::HostInfo::Kind::kFolder) {
        out.kind = MountAttr::Kind::kFolder;
        out.mode = folder_mode;
        out.links = 2;
      } else if (info.kind == platform::HostInfo::Kind::kLink) {
        out.kind = MountAttr::Kind::kLink;
        out.mode = 0777;
        out.size = info.size;
      } else {
        out.kind = MountAttr::Kind::kFile;
        // Files outside libraries cannot be changed through the mount, so they lose their write
        // bits even when it is writable.
        out.mode = file_mode & ~(options_.writable ? 0222u : 0u);
        out.size = info.size;
      }
      return 0;
    }
    case Node::Kind::kLibrary: {
      // A library file named as one is a folder: nothing of it is read
      // before a look inside.
      if (n->lib_node == 0 && is_library_name(n->host) && n->lib == nullptr) {
        platform::HostInfo info;
        if (platform::Error e = platform::host_info(n->host, info, true)) return e;
        out.kind = MountAttr::Kind::kFolder;
        out.mode = folder_mode;
        out.links = 2;
        out.modified = info.modified_seconds;
        out.modified_ns = info.modified_nanoseconds;
        return 0;
      }
      // Reached for a nested library, for one already opened, and for a source whose name does not
      // say library. The last has to be opened, since its content decides whether it is a folder
      // or a single file.
      Library* lib = settle(ino);
      out.kind = MountAttr::Kind::kFolder;
      out.mode = lib != nullptr && lib->writable ? folder_mode : folder_mode & ~0222u;
      out.links = 2;
      // A library made from bytes has an empty path and no file information, so the start of the
      // mount stands in until its parent's date is taken below.
      out.modified = lib != nullptr && lib->mounted->path().empty() == false
                         ? lib->mounted->file_info().modified_seconds
                         : started_;
      if (lib != nullptr && !lib->mounted->path().empty())
        out.modified_ns = lib->mounted->file_info().modified_nanoseconds;
      if (lib != nullptr && lib->mounted->status() == members::MountedLibrary::Status::kStandalone)
        out.kind = MountAttr::Kind::kFile;
      if (lib != nullptr && lib->parent != nullptr)
        out.modified = lib->parent->mounted->file_info().modified_seconds;
      if (out.kind == MountAttr::Kind::kFile) {
        out.mode = file_mode & ~0222u;
        out.links = 1;
        // `lib` cannot be null here: the kind was changed to a file above just when there is a
        // standalone library.
        out.size = lib->mounted->standalone_bytes()->size();
      }
      return 0;
    }
    case Node::Kind::kMember: {
      Library* lib = nullptr;
      members::MountMember* m = nullptr;
      if (int e = member_of(ino, lib, m)) return e;
      member_attr(*lib, *m, out);
      return 0;
    }
    case Node::Kind::kSalvageLibrary: {
      // A folder: nothing is salvaged before a look inside.
      platform::HostInfo info;
      if (platform::Error e = platform::host_info(n->host, info, true)) return e;
      out.kind = MountAttr::Kind::kFolder;
      out.mode = folder_mode & ~0222u;
      out.links = 2;
      out.modified = info.modified_seconds;
      out.modified_ns = info.modified_nanoseconds;
      return 0;
    }
    case Node::Kind::kSalvaged: {
      Salvage* sv = nullptr;
      if (int e = salvaged(n->lib_node, sv)) return e;
      // The run that made this node has been replaced. The index might still be in range, but it
      // could stand for another file.
      if (sv->generation != n->generation || size_t(n->slot) >= sv->files.size()) return ESTALE;
      const SalvagedFile& f = sv->files[size_t(n->slot)];
      out.kind = MountAttr::Kind::kFile;
      out.size = f.size;
      out.mode = file_mode & ~0222u;
      // Undated, as salvage leaves it: the library's own time.
      out.modified = f.time ? *f.time : sv->state.modified_seconds;
      return 0;
    }
    case Node::Kind::kStandalone:
    case Node::Kind::kPending:
      out.kind = MountAttr::Kind::kFile;
      out.mode = file_mode;
      // The size written so far, which write and setattr keep in step with the handle's data.
      out.size = n->pending_size;
      out.modified = n->pending_time;
      return 0;
  }
  return ENOENT;
}


// ---------------------------------------------------------------- names

int MountTree::lookup_locked(uint64_t parent, const std::string& name, MountAttr& out) {
  // Finds a name in a folder, a library or the root and gives its attributes. Names in host
  // folders are looked up on the host each time, and child_of then gives the same inode as before
  // if nothing changed.
  Node* p = node(parent);
  if (p == nullptr) return ENOENT;
  if (name == "." || name == "..") return ENOENT;
  switch (p->kind) {
    case Node::Kind::kRoot: {
      auto it = p->children.find(name);
      if (it == p->children.end()) return ENOENT;
      return attr_of(it->second, out);
    }
    case Node::Kind::kFolder: {
      if (name.find('/') != std::string::npos) return ENOENT;
      std::string path = p->host + "/" + name;
      platform::HostInfo info;
      if (platform::Error e = platform::host_info(path, info)) return e;
      Node like;
      like.host = path;
      switch (info.kind) {
        case platform::HostInfo::Kind::kFolder: like.kind = Node::Kind::kFolder; break;
        case platform::HostInfo::Kind::kLink: like.kind = Node::Kind::kLink; break;
        case platform::HostInfo::Kind::kFile:
          like.kind = !is_library_name(name) ? Node::Kind::kFile
                      : options_.salvage     ? Node::Kind::kSalvageLibrary
                                             : Node::Kind::kLibrary;
          break;
        default: return ENOENT;
      }
      // Folders and links are still shown in this mode, so that libraries further down can be
      // reached.
      if (like.kind == Node::Kind::kFile && options_.libraries_only) return ENOENT;
      return attr_of(child_of(parent, name, like), out);
    }
    case Node::Kind::kLibrary: {
      Library* lib = settle(parent);
      if (lib == nullptr) return EIO;
      // A file that turned out to hold a single standalone content is not a folder at all; any
      // other state that is not open means the library cannot be read.
      if (lib->mounted->status() != members::MountedLibrary::Status::kOpen)
        return lib->mounted->status() == members::MountedLibrary::Status::kStandalone ? ENOTDIR
                                                                                      : EIO;
      // Asking for one name already puts the whole library to the workers, as the other members
      // are likely to be asked for next. The member wanted now may still have to be passed by this
      // call.
      give_to_workers(parent, *lib, true);
      auto it = lib->by_name.find(name);
      if (it == lib->by_name.end()) return ENOENT;
      return attr_of(lib->items[it->second].ino, out);
    }
    case Node::Kind::kSalvageLibrary: {
      Salvage* sv = nullptr;
      if (int e = salvaged(parent, sv)) return e;
      auto it = sv->by_name.find(name);
      if (it == sv->by_name.end()) return ENOENT;
      return attr_of(sv->inos[it->second], out);
    }
    default: return ENOTDIR;
  }
}

// Lists a folder, giving attributes where they are cheap to have. An item with `known` false is
// still listed, and its attributes have to be asked for by a look-up.
int MountTree::readdir_locked(uint64_t ino, std::vector<MountDirItem>& out) {
  out.clear();
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  switch (n->kind) {
    case Node::Kind::kRoot:
      for (const auto& [name, child] : n->children) {
        MountAttr a;
        // A source that has gone from the host is left out of the listing, but its node stays, and
        // it appears again when the file does.
        if (attr_of(child, a) == 0) out.push_back({name, child, a.kind, true, a});
      }
      return 0;
    case Node::Kind::kFolder: {
      std::vector<platform::HostItem> items;
      if (platform::Error e = platform::host_list(n->host, items)) return e;
      for (const platform::HostItem& item : items) {
        Node like;
        like.host = n->host + "/" + item.name;
        MountAttr::Kind kind = MountAttr::Kind::kFile;
        switch (item.kind) {
          case platform::HostInfo::Kind::kFolder:
            like.kind = Node::Kind::kFolder;
            kind = MountAttr::Kind::kFolder;
            break;
          case platform::HostInfo::Kind::kLink:
            like.kind = Node::Kind::kLink;
            kind = MountAttr::Kind::kLink;
            break;
          case platform::HostInfo::Kind::kFile:
            if (is_library_name(item.name)) {
              like.kind = options_.salvage ? Node::Kind::kSalvageLibrary : Node::Kind::kLibrary;
              kind = MountAttr::Kind::kFolder;
            } else {
              if (options_.libraries_only) continue;
              like.kind = Node::Kind::kFile;
            }
            break;
          default: continue;
        }
        MountDirItem shown{item.name, child_of(ino, item.name, like), kind, false, {}};
        Node* child = node(shown.ino);
        // Given to the workers once in the life of the node, however often the folder is listed.
        // The piece holds the inode number and not the pointer, and the destructor stops the
        // workers before the tree goes.
        if (child->kind == Node::Kind::kLibrary && !child->read_ahead) {
          child->read_ahead = true;
          uint64_t library = shown.ino;
          members::mount_sources::Workers::Piece piece;
          piece.run = [this, library] { read_ahead(library); };
          piece.ready = [this] { return cache_.room_ahead(0); };
          workers_->give(members::mount_sources::Workers::kLater, {std::move(piece)});
        }
        shown.known = attr_of(shown.ino, shown.attr) == 0;
        out.push_back(std::move(shown));
      }
      return 0;
    }
    case Node::Kind::kLibrary: {
      Library* lib = settle(ino);
      if (lib == nullptr) return EIO;
      if (lib->mounted->status() != members::MountedLibrary::Status::kOpen)
        return lib->mounted->status() == members::MountedLibrary::Status::kStandalone ? ENOTDIR
                                                                                      : EIO;
      // Its members read through on the workers from now on (their sizes
      // need a decode): the listing does not wait for them, but hands on
      // the attributes of those already read through, sparing a look-up
      // each.
      give_to_workers(ino, *lib, true);
      const members::MountedLibrary::StateRef& state = lib->mounted->state();
      out = lib->items;
      // (The library settled just now: its members' attributes made
      // here, with no look at the file for each.)
      for (MountDirItem& item : out) {
        Node* child = node(item.ino);
        if (child->kind != Node::Kind::kMember) continue;
        members::MountMember* m = lib->mounted->member(child->slot);
        // Members not read through yet keep `known` false, as name_members set it; waiting for
        // them here would decode the entire library before the listing could be shown.
        if (m == nullptr || !state->passed(*m)) continue;
        item.attr = MountAttr{};
        item.attr.ino = item.ino;
        timeouts(*child, item.attr);
        member_attr(*lib, *m, item.attr);
        item.known = true;
      }
      return 0;
    }
    case Node::Kind::kSalvageLibrary: {
      Salvage* sv = nullptr;
      if (int e = salvaged(ino, sv)) return e;
      for (size_t k = 0; k < sv->files.size(); ++k) {
        MountDirItem item{sv->files[k].name, sv->inos[k], MountAttr::Kind::kFile, false, {}};
        item.known = attr_of(item.ino, item.attr) == 0;
        out.push_back(std::move(item));
      }
      return 0;
    }
    default: return ENOTDIR;
  }
}

// The path is copied under the lock and the link is read after it is released, so a slow host
// folder does not hold up other calls.
int MountTree::readlink(uint64_t ino, std::string& out) {
  std::string host;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++call_;
    Node* n = node(ino);
    if (n == nullptr) return ENOENT;
    if (n->kind != Node::Kind::kLink) return EINVAL;
    host = n->host;
  }
  return platform::host_read_link(host, out);
}

// ---------------------------------------------------------------- reading

int MountTree::open_locked(uint64_t ino, bool write, bool truncate, uint64_t& handle,
                           bool& keep_cache, bool& offer) {
  // Checks that the node may be opened in the way asked and prepares a handle for it. The handle
  // gets its number at the very end, so an early return, kPassFirst included, leaves nothing
  // behind to be closed.
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  keep_cache = false;
  offer = false;
  auto h = std::make_unique<Handle>();
  h->ino = ino;
  switch (n->kind) {
    case Node::Kind::kFile: {
      if (write) return EROFS;
      if (platform::Error e = platform::HostFile::open(n->host, h->host)) return e;
      h->kind = Handle::Kind::kHostFile;
      break;
    }
    case Node::Kind::kLibrary: {
      Library* lib = settle(ino);
      if (lib == nullptr || lib->mounted->status() != members::MountedLibrary::Status::kStandalone)
        return EISDIR;
      if (write) return EROFS;
      h->kind = Handle::Kind::kStandalone;
      h->bytes = lib->mounted->standalone_bytes();
      keep_cache = true;
      break;
    }
    case Node::Kind::kMember: {
      Library* lib = nullptr;
      members::MountMember* m = nullptr;
      if (int e = member_of(ino, lib, m)) return e;
      if (write) {
        if (!options_.writable) return EROFS;
        // The stored bytes differ from those shown when a member is expanded or its text
        // converted, so what a program writes could not be put back as it is.
        if (m->expanded || options_.text != members::TextMode::kOff) return EPERM;
        if (!lib->writable) return EROFS;
        h->kind = Handle::Kind::kWrite;
        // The path and the stored name are copied, not the library or the entry, because the write
        // happens at a later close, when the library may have a new generation.
        h->library_path = lib->mounted->path();
        h->member_name = core::display_name(m->entry.name, core::NameCase::kAsStored);
        // A member is written back whole, so its present bytes are loaded first. Otherwise a
        // program that changes 1 byte at offset 100 would lose the rest.
        if (!truncate) {
          if (!m->sound()) return EIO;
          h->data.resize(size_t(m->size));
          size_t got = 0;
          if (int e = lib->mounted->read_direct(*m, 0, h->data.data(), h->data.size(), got))
            return e;
        } else {
          // Cutting the member to nothing is a change in itself: if no bytes follow, release still
          // has an empty member to write, while flush waits for the first bytes.
          h->dirty = true;
        }
        break;
      }
      if (!m->sound()) {
        for (const std::string& p : m->problems) tell(shown_path(ino), p);
        return EIO;
      }
      // The handle shares the library and has its own copy of the member, so it can still be read
      // after the node has gone stale.
      h->lib = node(n->lib_node)->lib;
      h->member = *m;
      h->generation = n->generation;
      // A produced member, whole in memory, is offered once: the kernel
      // keeps what it was given (keep_cache) while the node stands. One
      // read straight from its sectors is not: each read looks at the
      // library first, so that none is served once the library changed.
      if (m->produced && !n->offered && m->size <= kOfferMost) offer = n->offered = true;
      // Chosen from the least memory to the most work: a stored member is read from its place in
      // the file, a produced one from bytes in the cache, and if it is not there a stream decodes
      // it as it is read.
      if (!m->produced) {
        h->kind = Handle::Kind::kDirect;
        h->state = lib->mounted->state();
      } else if ((h->bytes = lib->mounted->produced_bytes(*m)) != nullptr) {
        h->kind = Handle::Kind::kBytes;
      } else {
        h->kind = Handle::Kind::kStream;
        h->stream = lib->mounted->stream(*m);
      }
      keep_cache = true;
      break;
    }
    case Node::Kind::kSalvaged: {
      if (write) return EROFS;
      Salvage* sv = nullptr;
      if (int e = salvaged(n->lib_node, sv)) return e;
      if (sv->generation != n->generation) return ESTALE;
      const size_t index = size_t(n->slot);
      h->kind = Handle::Kind::kBytes;
      h->bytes = cache_.find(members::CacheKey{sv->id, sv->generation, int(index)});
      if (h->bytes == nullptr) {
        auto fetched = sv->fetched.find(index);
        if (fetched == sv->fetched.end()) {
          // Gone from the cache: made again, outside the lock.
          std::shared_ptr<Salvage> held = node(n->lib_node)->salvage;
          uint32_t generation = sv->generation;
          std::string host = node(n->lib_node)->host;
          due_ = [this, held, generation, index, host] {
            fetch_salvaged(held, generation, index, host);
          };
          return kPassFirst;
        }
        h->bytes = fetched->second;
        // Used up by this open and passed on to the cache, where later opens look first. If the
        // cache lets it go, the next open has it made again.
        sv->fetched.erase(fetched);
        if (h->bytes == nullptr) {
          tell(shown_path(ino), "lbr salvage no longer writes it: the library changed");
          return EIO;
        }
        cache_.put(members::CacheKey{sv->id, sv->generation, int(index)}, h->bytes);
      }
      keep_cache = true;
      if (!n->offered && h->bytes->size() <= kOfferMost) offer = n->offered = true;
      break;
    }
    case Node::Kind::kPending:
      return ESTALE;
    default: return EISDIR;
  }
  // Handle numbers only go up, so a late call with the number of a closed handle finds nothing
  // instead of someone else's file.
  handle = next_handle_++;
  handles_[handle] = std::move(h);
  return 0;
}

// Works in two parts: under the lock it finds the handle and checks that its source still holds,
// then it reads without the lock. The bytes come back in one of three ways: in `own`, as a pointer
// into memory shared through `held`, or as a place in a host file.
int MountTree::read(uint64_t handle, uint64_t offset, size_t size, MountRead& out) {
  out = MountRead{};
  std::shared_ptr<Handle> held;
  members::MountedLibrary::StateRef state;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++call_;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    // This reference keeps the handle alive if it is released while the bytes are being read
    // below.
    held = it->second;
    Handle& h = *held;
    if (h.kind == Handle::Kind::kDirect) {
      // Straight from the library file: only while it holds this member.
      Library& lib = *h.lib;
      // After a change the read goes on if the slot still has the same directory entry byte for
      // byte, for example when another member was added. If the entry differs, the old place in
      // the file may hold foreign bytes, so the read ends with EIO.
      if (lib.mounted->refresh() || lib.mounted->generation() != h.generation) {
        members::MountMember* now = lib.mounted->member(h.member.slot);
        if (now == nullptr ||
            std::memcmp(&now->entry, &h.member.entry, sizeof now->entry) != 0) {
          tell(shown_path(h.ino), "its library changed: the member is no longer there");
          return EIO;
        }
        h.generation = lib.mounted->generation();
        h.state = lib.mounted->state();
      }
      // Copied for this read, because another read of the same handle may replace h.state once the
      // lock is released.
      state = h.state;
    } else if (h.kind == Handle::Kind::kWrite) {
      // Answered under the lock, since write may resize the data at any time. With 100 bytes held,
      // a read of 50 at offset 90 gives 10, and one at offset 100 gives none.
      if (offset < h.data.size()) {
        size_t n = size_t(std::min<uint64_t>(size, h.data.size() - offset));
        out.own.assign(h.data.begin() + long(offset), h.data.begin() + long(offset + n));
      }
      out.data = out.own.data();
      out.size = out.own.size();
      return 0;
    }
  }
  // Outside the lock: other calls go on while these bytes are read.
  Handle& h = *held;
  switch (h.kind) {
    case Handle::Kind::kHostFile: {
      // As much room as the file can fill: no large buffer made for a
      // small file.
      uint64_t there = h.host->size() > offset ? h.host->size() - offset : 0;
      // Keeps room for up to 4096 bytes even where the size says nothing is left, so a file that
      // holds more than its size told can still be read. With 100 bytes left and 131072 asked for,
      // the buffer has 4096.
      out.own.resize(size_t(std::min<uint64_t>(size, std::max<uint64_t>(there, 4096))));
      size_t got = 0;
      if (platform::Error e = h.host->read_at(offset, out.own.data(), out.own.size(), got))
        return e;
      out.own.resize(got);
      break;
    }
    case Handle::Kind::kDirect: {
      // When the range lies in the host file in one piece, just its place is returned and nothing
      // is copied; otherwise the bytes are gathered into a buffer.
      if (state->host_extent(h.member, offset, size, out.file, out.file_offset, out.size))
        return 0;
      uint64_t member = h.member.size;
      out.own.resize(size_t(offset < member ? std::min<uint64_t>(size, member - offset) : 0));
      size_t got = 0;
      if (bytes::Error e =
              state->read_direct(h.member, offset, out.own.data(), out.own.size(), got))
        return e;
      out.own.resize(got);
      break;
    }
    case Handle::Kind::kBytes:
    case Handle::Kind::kStandalone: {
      const std::vector<uint8_t>& b = *h.bytes;
      // Shares ownership with the answer, so the pointer stays good even if the handle is released
      // or the cache drops the bytes.
      out.held = h.bytes;
      if (offset < b.size()) {
        out.data = b.data() + offset;
        out.size = size_t(std::min<uint64_t>(size, b.size() - offset));
      }
      return 0;
    }
    case Handle::Kind::kStream: {
      waiting();
      // The stream has one state, so reads of this handle take turns; other handles are not held
      // up, as mutex_ is free meanwhile.
      std::lock_guard<std::mutex> one(h.reading);
      uint64_t member = h.member.size;
      out.own.resize(size_t(offset < member ? std::min<uint64_t>(size, member - offset) : 0));
      size_t got = 0;
      if (bytes::Error e = h.stream->read(offset, out.own.data(), out.own.size(), got)) {
        // Taken again because shown_path reads nodes_. The order is `reading` first, then mutex_,
        // and code holding mutex_ must not wait for `reading`.
        std::lock_guard<std::mutex> hold(mutex_);
        ++call_;
        tell(shown_path(h.ino), "cannot be decoded: " + platform::reason(e));
        return EIO;
      }
      out.own.resize(got);
      break;
    }
    case Handle::Kind::kWrite: break;
  }
  out.data = out.own.data();
  out.size = out.own.size();
  return 0;
}

void MountTree::release(uint64_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  // Catches what flush left: a new file without any bytes, or a member opened with truncation and
  // not written to. An error here can just be logged, as there is no caller to return it to. An
  // add that failed in flush is not tried again, since commit cleared `dirty`.
  if (it->second->kind == Handle::Kind::kWrite && it->second->dirty) commit(*it->second);
  handles_.erase(it);
}

// ---------------------------------------------------------------- attributes of members

int MountTree::listxattr_locked(uint64_t ino, std::vector<std::string>& names) {
  names.clear();
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  // Folders, host files and the rest have no attributes of this kind: an empty list, not an error.
  if (n->kind != Node::Kind::kMember) return 0;
  Library* lib = nullptr;
  members::MountMember* m = nullptr;
  if (int e = member_of(ino, lib, m)) return e;
  names = {"user.lbr.stored_name", "user.lbr.method", "user.lbr.size", "user.lbr.stored_size",
           "user.lbr.index", "user.lbr.crc", "user.lbr.crc_state"};
  // A date for which iso_date has no text is left out of the list, so that a program does not get
  // an empty value.
  if (iso_date(m->entry.created_date, m->entry.created_time) != "")
    names.push_back("user.lbr.created");
  if (iso_date(m->entry.changed_date, m->entry.changed_time) != "")
    names.push_back("user.lbr.changed");
  if (m->compressed) names.push_back("user.lbr.original_name");
  if (m->text_kind) names.push_back("user.lbr.text");
  if (!m->sound()) names.push_back("user.lbr.problem");
  return 0;
}

int MountTree::getxattr_locked(uint64_t ino, const std::string& name, std::string& value) {
  std::vector<std::string> names;
  // The list decides what exists, so a name that does not apply to this member gives ENODATA. It
  // also guards the values below: text_kind is read without a test, because its name is listed
  // only when it is set.
  if (int e = listxattr_locked(ino, names)) return e;
  if (std::find(names.begin(), names.end(), name) == names.end()) return ENODATA;
  Library* lib = nullptr;
  members::MountMember* m = nullptr;
  if (int e = member_of(ino, lib, m)) return e;
  const core::DirectoryEntry& e = m->entry;
  if (name == "user.lbr.stored_name") value = members::member_name(e);
  else if (name == "user.lbr.method")
    value = m->compressed ? members::method_name(m->header.method) : "stored";
  else if (name == "user.lbr.size") value = std::to_string(m->size);
  else if (name == "user.lbr.stored_size") value = std::to_string(core::member_size(e));
  else if (name == "user.lbr.index") value = std::to_string(e.index);
  else if (name == "user.lbr.crc") value = members::hex_word(e.crc);
  else if (name == "user.lbr.crc_state") value = members::crc_state_name(m->crc);
  else if (name == "user.lbr.created") value = iso_date(e.created_date, e.created_time);
  else if (name == "user.lbr.changed") value = iso_date(e.changed_date, e.changed_time);
  else if (name == "user.lbr.original_name") value = members::shown_original_name(m->header.name);
  else if (name == "user.lbr.text") value = members::text_kind_name(*m->text_kind);
  else if (name == "user.lbr.problem") {
    // Several problems are joined into one line, so two of them read "first; second".
    for (const std::string& p : m->problems) value += (value.empty() ? "" : "; ") + p;
  }
  return 0;
}

// ---------------------------------------------------------------- writing

namespace {

// The errno for a name CP/M cannot hold.
int name_refusal(const std::string& name) {
  // For a name that does not fit, tells too long from otherwise unfit. "LONGFILENAME.TXT" has a
  // base of 12 characters and "A.TEXT" a type of 4, so both give ENAMETOOLONG; a name within 8 and
  // 3 that is still refused gives EINVAL. The split is at the first dot.
  if (core::fits_member_name(name)) return 0;
  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8 || type.size() > 3) return ENAMETOOLONG;
  return EINVAL;
}

}  // namespace

// Starts a new file in a library without touching the library: a pending node and a write handle
// are made, and the member is added at a close. All refusals come before the node is made, so that
// a program learns of them at the create and not after writing.
int MountTree::create_locked(uint64_t parent, const std::string& name, MountAttr& out,
                      uint64_t& handle) {
  if (!options_.writable) return EROFS;
  Node* p = node(parent);
  if (p == nullptr) return ENOENT;
  if (p->kind != Node::Kind::kLibrary) return p->kind == Node::Kind::kFolder || p->kind == Node::Kind::kRoot ? EROFS : ENOTDIR;
  Library* lib = settle(parent);
  if (lib == nullptr || !lib->writable) return EROFS;
  if (options_.text != members::TextMode::kOff) return EPERM;
  auto shown = lib->by_name.find(name);
  if (shown != lib->by_name.end()) {
    members::MountMember* m = lib->mounted->member(node(lib->items[shown->second].ino)->slot);
    // The name belongs to a member shown expanded, and new bytes under it would take the place of
    // the compressed original.
    if (m != nullptr && m->expanded) return EPERM;
  }
  if (int e = name_refusal(name)) return e;
  Node pending;
  pending.kind = Node::Kind::kPending;
  pending.parent = parent;
  pending.name = name;
  pending.pending_time = platform::seconds_now();
  // The node is not entered among the library's names. Once the member is added, the next look
  // finds a changed library and gives the name to a new node of the new generation.
  uint64_t ino = add_node(std::move(pending));
  auto h = std::make_unique<Handle>();
  h->kind = Handle::Kind::kWrite;
  h->ino = ino;
  h->dirty = true;
  h->library_path = lib->mounted->path();
  h->member_name = name;
  handle = next_handle_++;
  handles_[handle] = std::move(h);
  return attr_of(ino, out);
}

// Changes the handle's data in memory and nothing else; the library is written in commit.
int MountTree::write(uint64_t handle, uint64_t offset, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return EBADF;
  Handle& h = *it->second;
  if (h.kind != Handle::Kind::kWrite) return EBADF;
  if (offset + size > core::kMaxMemberBytes) return EFBIG;
  // A write beyond the end fills the gap with zeros, and one within the data leaves the length as
  // it is.
  if (h.data.size() < offset + size) h.data.resize(size_t(offset + size));
  std::memcpy(h.data.data() + offset, data, size);
  h.dirty = true;
  h.written = true;
  // Keeps the size that attr_of reports for a pending file in step with what was written. A member
  // opened for writing goes on showing its stored size until the commit.
  if (Node* n = node(h.ino); n != nullptr && n->kind == Node::Kind::kPending)
    n->pending_size = h.data.size();
  return 0;
}

// A file is added at a close after bytes were written (the close a
// program checks: its error is the close's); one closed without any, at
// its last close. A close between its making and its first bytes (a
// shell's redirection) adds nothing yet.
int MountTree::flush(uint64_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++call_;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  Handle& h = *it->second;
  if (h.kind != Handle::Kind::kWrite || !h.dirty || !h.written) return 0;
  return commit(h);
}

// Adds the handle's whole data to the library as one member. The flags are cleared first, so a
// failed add is told once and not repeated by release; a later write sets them again and with them
// a new try. Its callers hold the lock, so other calls wait while the library is written.
int MountTree::commit(Handle& h) {
  waiting();
  h.dirty = false;
  h.written = false;
  std::string why;
  int e = writes_->add(h.library_path, h.member_name, h.data, why);
  if (e != 0) tell(h.library_path, why);
  return e;
}

// Removes a member from the library file. Names and nodes are left as they are: the next settle
// sees the changed file and builds them anew, and the old inode then answers ESTALE.
int MountTree::unlink_locked(uint64_t parent, const std::string& name) {
  if (!options_.writable) return EROFS;
  Node* p = node(parent);
  if (p == nullptr) return ENOENT;
  if (p->kind != Node::Kind::kLibrary) return EROFS;
  Library* lib = settle(parent);
  if (lib == nullptr || !lib->writable) return EROFS;
  auto it = lib->by_name.find(name);
  if (it == lib->by_name.end()) return ENOENT;
  const uint64_t ino = lib->items[it->second].ino;
  members::MountMember* m = lib->mounted->member(node(ino)->slot);
  if (m == nullptr) return ENOENT;
  std::string why;
  // The entry itself is passed, not the shown name, because that may be a numbered or lowered form
  // that is not in the directory.
  int e = writes_->remove(lib->mounted->path(), m->entry, why);
  if (e != 0) tell(lib->where, why);
  return e;
}

// Gives a member another name within the same library. The order of the checks decides which error
// a program sees: first whether the library can be written at all, then whether the member exists,
// then whether the new name fits.
int MountTree::rename_locked(uint64_t parent, const std::string& name, uint64_t new_parent,
                      const std::string& new_name) {
  if (!options_.writable) return EROFS;
  Node* p = node(parent);
  if (p == nullptr || node(new_parent) == nullptr) return ENOENT;
  if (p->kind != Node::Kind::kLibrary) return EROFS;
  // EXDEV is what programs such as mv expect between file systems: they then copy the file and
  // delete the old one.
  if (new_parent != parent) return EXDEV;
  Library* lib = settle(parent);
  if (lib == nullptr || !lib->writable) return EROFS;
  auto it = lib->by_name.find(name);
  if (it == lib->by_name.end()) return ENOENT;
  members::MountMember* m = lib->mounted->member(node(lib->items[it->second].ino)->slot);
  if (m == nullptr) return ENOENT;
  if (m->expanded || options_.text != members::TextMode::kOff) return EPERM;
  if (int e = name_refusal(new_name)) return e;
  auto target = lib->by_name.find(new_name);
  // An existing plain member of the new name does not stop the rename here; one shown expanded
  // does, as in create_locked.
  if (target != lib->by_name.end()) {
    members::MountMember* t = lib->mounted->member(node(lib->items[target->second].ino)->slot);
    if (t != nullptr && t->expanded) return EPERM;
  }
  std::string why;
  int e = writes_->rename(lib->mounted->path(), m->entry, new_name, why);
  if (e != 0) tell(lib->where, why);
  return e;
}

// Refuses in every case and only chooses the error: EPERM inside a library of a writable mount,
// EROFS elsewhere.
int MountTree::mkdir_locked(uint64_t parent) {
  if (!options_.writable) return EROFS;
  Node* p = node(parent);
  if (p != nullptr && p->kind == Node::Kind::kLibrary) return EPERM;
  return EROFS;
}

// Sets the size, through an open write handle if there is one and by writing the member again if
// not. Without a size nothing is changed and the present attributes are returned.
int MountTree::setattr_locked(uint64_t ino, const uint64_t* size, uint64_t handle, MountAttr& out) {
  Node* n = node(ino);
  if (n == nullptr) return ENOENT;
  if (!options_.writable) return EROFS;
  bool committed = false;
  if (size != nullptr) {
    auto it = handles_.find(handle);
    Handle* h = it == handles_.end() ? nullptr : it->second.get();
    if (h != nullptr && h->kind == Handle::Kind::kWrite) {
      if (*size > core::kMaxMemberBytes) return EFBIG;
      h->data.resize(size_t(*size));
      // Both flags are set so that the next flush adds the member even if no write follows the
      // cut.
      h->dirty = true;
      h->written = true;
      if (n->kind == Node::Kind::kPending) n->pending_size = h->data.size();
    } else {
      // A truncate by name: the member written again at once.
      if (n->kind != Node::Kind::kMember) return n->kind == Node::Kind::kPending ? 0 : EPERM;
      uint64_t opened = 0;
      bool keep = false, offer = false;
      // For size 0 the open truncates and need not read the old bytes. For 10 of 128 bytes it
      // loads all 128, and the resize below keeps the first 10. If the member has to be passed
      // first, kPassFirst leaves from here, before anything is written, so starting over does no
      // harm.
      if (int e = open_locked(ino, true, *size == 0, opened, keep, offer)) return e;
      Handle& w = *handles_[opened];
      w.data.resize(size_t(*size));
      int e = commit(w);
      // The handle was made for this call alone and its number never leaves it, so it goes whether
      // the commit worked or not.
      handles_.erase(opened);
      if (e != 0) return e;
      committed = true;
    }
  }
  int e = attr_of(ino, out);
  // The member is written anew: its old node answers (never a call begun
  // again, which would write it twice).
  if (e == ESTALE || (e == kPassFirst && committed)) {
    out = MountAttr{};
    out.ino = ino;
    out.size = size != nullptr ? *size : 0;
    out.mode = 0644 & ~options_.umask;
    out.modified = platform::seconds_now();
    return 0;
  }
  return e;
}

}  // namespace lbr_tool
