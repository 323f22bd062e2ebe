/*
 * Serves reads from output that a decoding thread can only make in order. start() runs the
 * producer on a thread whose sink appends pieces to the window; read() waits until its range is
 * made, copies it out of the pieces and trims what lies far behind. Both sides share the window
 * and its counters under mutex_ and wake each other through changed_.
 */
#include "members/mount_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace members {

// Where the producer's bytes go: into the window, waiting while it holds
// kAhead past the reader; ECANCELED once the stream closes.
class DecodeStream::WindowSink : public bytes::Sink {
 public:
  explicit WindowSink(DecodeStream& s) : s_(s) {}
  bytes::Error write(const uint8_t* data, size_t length) override {
    std::unique_lock<std::mutex> hold(s_.mutex_);
    s_.changed_.wait(hold, [&] {
      return s_.stopping_ || s_.made_ < s_.wanted_ + kAhead;
    });
    if (s_.stopping_) return ECANCELED;
    s_.window_.push_back(Piece{s_.made_, std::vector<uint8_t>(data, data + length)});
    s_.made_ += length;
    s_.held_ += length;
    s_.peak_held_ = std::max(s_.peak_held_, s_.held_);
    s_.changed_.notify_all();
    return 0;
  }

 private:
  DecodeStream& s_;
};

DecodeStream::DecodeStream(Producer producer, uint64_t size)
    : producer_(std::move(producer)), size_(size) {}

DecodeStream::~DecodeStream() { stop(); }

void DecodeStream::stop() {
  {
    // The flag is set under the lock so that a waiting producer cannot miss it, and the lock is
    // dropped before the join, as the thread takes it once more to finish.
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecodeStream::start() {
  stop();
  window_.clear();
  window_start_ = 0;
  made_ = 0;
  held_ = 0;
  done_ = false;
  stopping_ = false;
  failure_ = 0;
  ++starts_;
  thread_ = std::thread([this] {
    WindowSink sink(*this);
    bytes::Error e = producer_(sink);
    std::lock_guard<std::mutex> hold(mutex_);
    done_ = true;
    // After a stop the producer's error only says that it was cancelled, not that the data is bad.
    if (!stopping_) failure_ = e;
    changed_.notify_all();
  });
}

void DecodeStream::trim_locked(uint64_t before) {
  while (!window_.empty() && window_.front().offset + window_.front().bytes.size() <= before) {
    held_ -= window_.front().bytes.size();
    window_start_ = window_.front().offset + window_.front().bytes.size();
    window_.pop_front();
  }
}

bytes::Error DecodeStream::read(uint64_t offset, uint8_t* buffer, size_t max, size_t& got) {
  got = 0;
  if (offset >= size_ || max == 0) return 0;
  const uint64_t end = std::min<uint64_t>(size_, offset + max);
  std::unique_lock<std::mutex> hold(mutex_);
  if (starts_ == 0 || offset < window_start_) {
    // start() joins the old thread, which needs this mutex to end.
    hold.unlock();
    start();
    hold.lock();
  }
  wanted_ = end;  // the producer may run kAhead past the end of this read
  changed_.notify_all();
  // wanted_ is already end, so the sink does not hold the producer back before made_ gets there.
  changed_.wait(hold, [&] { return made_ >= end || done_; });
  if (made_ < end && failure_ != 0) return failure_;
  if (made_ < end && made_ <= offset) return EIO;  // the producer made fewer than it said
  for (const Piece& p : window_) {
    uint64_t p_end = p.offset + p.bytes.size();
    if (p_end <= offset || p.offset >= end) continue;
    uint64_t from = std::max(offset, p.offset);
    uint64_t to = std::min(end, p_end);
    std::memcpy(buffer + (from - offset), p.bytes.data() + (from - p.offset), size_t(to - from));
    got = size_t(std::max<uint64_t>(got, to - offset));
  }
  wanted_ = offset + got;
  // Only whole pieces go: after a read ending at 3 MiB, a piece that reaches past 2 MiB stays.
  if (wanted_ > kBehind) trim_locked(wanted_ - kBehind);
  changed_.notify_all();
  return 0;
}

}  // namespace members
