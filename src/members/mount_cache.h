// The mount's cache of whole decoded members, bounded in bytes: a member
// looked up again is served from memory, and when a new one does not fit,
// the least recently used go first. Members decoded ahead of a reader (a
// folder listed, its members read through on the worker threads) and not
// yet looked up may take 7/8 of the bound: they are kept only where room
// is made without evicting another one made ahead, and go last, the
// oldest first, when a member asked for needs their room. A reader going
// through them in order finds them there. A member larger than the whole bound
// is never kept (it is decoded on each open, see mount_stream.h). Bytes
// handed out stay valid while the caller holds them, evicted or not.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace members {

// A member of one state of one mounted library.
struct CacheKey {
  uint64_t library = 0;     // the mount's number for the library
  uint32_t generation = 0;  // its state: a new one each time it is re-read
  int slot = 0;
  bool operator<(const CacheKey& o) const {
    if (library != o.library) return library < o.library;
    if (generation != o.generation) return generation < o.generation;
    return slot < o.slot;
  }
};

class DecodedCache {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  // The default bound (-o cache=SIZE): 64 MiB.
  static constexpr uint64_t kDefaultBudget = uint64_t(64) << 20;

  explicit DecodedCache(uint64_t budget) : budget_(budget), ahead_most_(budget - budget / 8) {}
  DecodedCache(const DecodedCache&) = delete;
  DecodedCache& operator=(const DecodedCache&) = delete;

  // The member's bytes, now the most recently used (no longer ahead);
  // nullptr when not kept.
  Bytes find(const CacheKey& key);
  // Whether a member of that many bytes is kept at all.
  bool fits(uint64_t size) const { return size <= budget_; }
  // Keeps the bytes as the most recently used, after evicting the least
  // recently used until they fit; false (nothing evicted) for bytes
  // larger than the bound. A key already held is replaced. `ahead`: made
  // for a reader still to come, kept only where room_ahead() says so.
  bool put(const CacheKey& key, Bytes bytes, bool ahead = false);
  // Whether a member of that size made ahead would be kept now, and
  // whether it ever could be.
  bool room_ahead(uint64_t size) const;
  bool may_hold_ahead(uint64_t size) const { return size <= ahead_most_; }
  // Whether the key is held (not counted as a use).
  bool holds(const CacheKey& key) const;
  // Every member of the library goes (it changed).
  void drop_library(uint64_t library);

  uint64_t budget() const { return budget_; }
  uint64_t held() const;
  // Of that, the bytes put ahead and not looked up since.
  uint64_t held_ahead() const;
  size_t count() const;
  // The most held at any one time.
  uint64_t peak() const;
  // Keys in the reverse of the order they would go in: from the most
  // recently used to the least, then those put ahead from the newest.
  std::vector<CacheKey> order() const;

 private:
  struct Held {
    CacheKey key;
    Bytes bytes;
    bool ahead = false;
  };
  using Place = std::list<Held>::iterator;
  void erase(Place it);

  const uint64_t budget_;
  const uint64_t ahead_most_;
  mutable std::mutex mutex_;
  std::list<Held> recent_;  // front: most recently used
  std::list<Held> ahead_;   // front: the newest put ahead
  std::map<CacheKey, Place> index_;
  uint64_t held_ = 0;
  uint64_t held_ahead_ = 0;
  uint64_t peak_ = 0;
};

}  // namespace members
