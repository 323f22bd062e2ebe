#include "members/mount_cache.h"

namespace members {

DecodedCache::Bytes DecodedCache::find(const CacheKey& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, it->second);
  return it->second->bytes;
}

void DecodedCache::erase(std::list<Held>::iterator it) {
  held_ -= it->bytes->size();
  index_.erase(it->key);
  recent_.erase(it);
}

bool DecodedCache::put(const CacheKey& key, Bytes bytes) {
  if (bytes == nullptr || !fits(bytes->size())) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  auto there = index_.find(key);
  if (there != index_.end()) erase(there->second);
  while (!recent_.empty() && budget_ - held_ < bytes->size()) erase(std::prev(recent_.end()));
  held_ += bytes->size();
  if (held_ > peak_) peak_ = held_;
  recent_.push_front(Held{key, std::move(bytes)});
  index_[key] = recent_.begin();
  return true;
}

void DecodedCache::drop_library(uint64_t library) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = recent_.begin(); it != recent_.end();) {
    auto next = std::next(it);
    if (it->key.library == library) erase(it);
    it = next;
  }
}

uint64_t DecodedCache::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

size_t DecodedCache::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return recent_.size();
}

uint64_t DecodedCache::peak() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return peak_;
}

std::vector<CacheKey> DecodedCache::order() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<CacheKey> keys;
  for (const Held& h : recent_) keys.push_back(h.key);
  return keys;
}

}  // namespace members
