/*
 * Each held member sits in one of two lists, those looked up or put on request and those put
 * ahead, and an index maps its key to its place there. put() makes room from the back of the
 * lists, and find() moves an entry to the front of the first list. The public calls that touch
 * this state take the one mutex, so erase() must run with it held.
 */
#include "members/mount_cache.h"

namespace members {

DecodedCache::Bytes DecodedCache::find(const CacheKey& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  Place at = it->second;
  if (at->ahead) {
    at->ahead = false;
    held_ahead_ -= at->bytes->size();
    // A splice moves the node itself, so the iterator kept in index_ stays valid.
    recent_.splice(recent_.begin(), ahead_, at);
  } else {
    recent_.splice(recent_.begin(), recent_, at);
  }
  return at->bytes;
}

void DecodedCache::erase(Place it) {
  held_ -= it->bytes->size();
  if (it->ahead) held_ahead_ -= it->bytes->size();
  // The key lives in the list node, so the index entry has to go before the node does.
  index_.erase(it->key);
  (it->ahead ? ahead_ : recent_).erase(it);
}

bool DecodedCache::room_ahead(uint64_t size) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_ahead_ + size <= ahead_most_;
}

bool DecodedCache::holds(const CacheKey& key) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return index_.count(key) != 0;
}

bool DecodedCache::put(const CacheKey& key, Bytes bytes, bool ahead) {
  if (bytes == nullptr || !fits(bytes->size())) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  auto there = index_.find(key);
  // The old entry goes before room is checked, so a refused replacement leaves the key unheld.
  if (there != index_.end()) erase(there->second);
  if (ahead && held_ahead_ + bytes->size() > ahead_most_) return false;
  while (budget_ - held_ < bytes->size()) {
    if (!recent_.empty())
      erase(std::prev(recent_.end()));
    else if (!ahead && !ahead_.empty())
      erase(std::prev(ahead_.end()));
    else
      return false;
  }
  held_ += bytes->size();
  if (ahead) held_ahead_ += bytes->size();
  if (held_ > peak_) peak_ = held_;
  std::list<Held>& into = ahead ? ahead_ : recent_;
  into.push_front(Held{key, std::move(bytes), ahead});
  index_[key] = into.begin();
  return true;
}

void DecodedCache::drop_library(uint64_t library) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Keys are in order of their library first: only its own are visited.
  auto it = index_.lower_bound(CacheKey{library, 0, 0});
  while (it != index_.end() && it->first.library == library) {
    // The iterator steps on first, since erase() removes the index entry it stood on.
    Place at = (it++)->second;
    erase(at);
  }
}

uint64_t DecodedCache::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

uint64_t DecodedCache::held_ahead() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_ahead_;
}

size_t DecodedCache::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return index_.size();
}

uint64_t DecodedCache::peak() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return peak_;
}

std::vector<CacheKey> DecodedCache::order() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<CacheKey> keys;
  for (const Held& h : recent_) keys.push_back(h.key);
  for (const Held& h : ahead_) keys.push_back(h.key);
  return keys;
}

}  // namespace members
