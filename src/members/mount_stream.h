// A member too large for the mount's cache, read from start to end without
// being decoded from the start for each read: the decoder runs on in a
// thread of its own and keeps its state between reads, a window of its
// output held (what lies a little behind the last read, for the kernel's
// read-ahead, and what it has made ahead of it). A read before the window
// starts the decoder again from the beginning.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bytes/bytes.h"

namespace members {

class DecodeStream {
 public:
  // Makes the member's bytes into the sink, from the start: the sink's
  // error (the stream is closing) ends it early. Returns 0 when every byte
  // was made, else why not (EIO for data that stopped decoding).
  using Producer = std::function<bytes::Error(bytes::Sink& sink)>;

  // Bytes kept behind the last read, and made ahead of it.
  static constexpr uint64_t kBehind = uint64_t(1) << 20;
  static constexpr uint64_t kAhead = uint64_t(2) << 20;

  // `size`: how many bytes the producer makes (known from the listing).
  DecodeStream(Producer producer, uint64_t size);
  ~DecodeStream();
  DecodeStream(const DecodeStream&) = delete;
  DecodeStream& operator=(const DecodeStream&) = delete;

  // Up to `max` bytes from `offset` (fewer only at the end); the
  // producer's error when it failed before them.
  bytes::Error read(uint64_t offset, uint8_t* buffer, size_t max, size_t& got);

  // How often the decoder was started: once for a member read in order.
  int starts() const { return starts_; }
  // The most bytes held at any one time.
  uint64_t peak_held() const { return peak_held_; }

 private:
  class WindowSink;
  struct Piece {
    uint64_t offset;
    std::vector<uint8_t> bytes;
  };
  void start();
  void stop();
  void trim_locked(uint64_t before);

  Producer producer_;
  uint64_t size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::deque<Piece> window_;
  uint64_t window_start_ = 0;  // offset of the first byte held
  uint64_t made_ = 0;          // bytes made so far by this start
  uint64_t wanted_ = 0;        // the reader's position: the producer keeps kAhead past it
  uint64_t held_ = 0;
  uint64_t peak_held_ = 0;
  bool done_ = false;
  bool stopping_ = false;
  bytes::Error failure_ = 0;
  int starts_ = 0;
};

}  // namespace members
