#include "members/member_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace members {

const char* crc_state_name(CrcState state) {
  switch (state) {
    case CrcState::kOk: return "ok";
    case CrcState::kBad: return "bad";
    case CrcState::kNotRecorded: break;
  }
  return "not recorded";
}

// The leading bytes already read, then the rest from the reader.
class MemberData::Source : public bytes::Source {
 public:
  explicit Source(MemberData& data) : data_(data) {}
  bytes::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    if (at_ < data_.head_used_) {
      got = std::min(max, data_.head_used_ - at_);
      const uint8_t* from = data_.head_.data() + at_;
      if (buffer != from) std::memmove(buffer, from, got);  // in place when passed on stored
      at_ += got;
      return 0;
    }
    if (!data_.reader_.read(buffer, max, got)) return data_.reader_.result().error;
    return 0;
  }

 private:
  MemberData& data_;
  size_t at_ = 0;
};

// Stored bytes are read in pieces of this size at most (a member smaller
// than that in one piece, its pad bytes included): few calls to the system
// for a large member, within the processor's cache.
constexpr size_t kStoredPiece = 256 * 1024;

// The piece buffer of the member a thread read last, kept for its next:
// one buffer, its memory touched once, for all the members of a library
// rather than one for each. A member read while another is (by the same
// thread) makes its own.
std::vector<uint8_t>& spare_piece() {
  thread_local std::vector<uint8_t> spare;
  return spare;
}

MemberData::MemberData(core::Library& lib, int slot) : MemberData(lib, lib.directory[slot]) {}

MemberData::MemberData(core::Library& lib, const core::DirectoryEntry& entry)
    : entry_(entry), reader_(lib, entry_, core::Extent::kStoredSectors) {}

MemberData::~MemberData() {
  std::vector<uint8_t>& spare = spare_piece();
  if (head_.capacity() > spare.capacity()) spare.swap(head_);
}

bool MemberData::start() {
  // The first piece, which holds the leading bytes.
  if (head_.empty()) head_.swap(spare_piece());
  head_.resize(std::min<size_t>(core::stored_bytes(entry_), kStoredPiece));
  while (head_used_ < head_.size()) {
    size_t got = 0;
    if (!reader_.read(head_.data() + head_used_, head_.size() - head_used_, got)) {
      read_ = reader_.result();
      return false;
    }
    if (got == 0) break;
    head_used_ += got;
  }
  // From the whole sectors, as decode() reads it.
  header_outcome_ = decode::read_header(
      head_.data(), std::min(head_used_, decode::kHeaderBytesMax), header_,
      header_detail_);
  return true;
}

void MemberData::pass_stored(bytes::Sink& sink) {
  uint64_t due = core::member_size(entry_);
  Source source(*this);
  // The first piece as it was read, then each next one read into the same
  // buffer, filled as far as it goes so that each write but the last is a
  // whole piece.
  std::vector<uint8_t>& buffer = head_;
  while (due > 0 && !buffer.empty()) {
    size_t filled = 0;
    while (filled < buffer.size()) {
      size_t n = 0;
      if (source.read(buffer.data() + filled, buffer.size() - filled, n) != 0 || n == 0)
        break;
      filled += n;
    }
    if (filled == 0) break;
    size_t k = size_t(std::min<uint64_t>(filled, due));
    sink_error_ = sink.write(buffer.data(), k);
    if (sink_error_ != 0) return;
    due -= k;
  }
}

void MemberData::pass(bytes::Sink& sink, bool expand) {
  if (expand && expandable()) {
    Source source(*this);
    decoded_ = decode::decode(source, core::member_size(entry_), sink);
    expanded_ = true;
    if (decoded_.outcome == decode::Outcome::kSinkFailed) sink_error_ = decoded_.error;
  } else if (expand && compressed()) {
    decoded_.outcome = header_outcome_;
    decoded_.header = header_;
    decoded_.detail = header_detail_;
  } else {
    pass_stored(sink);
  }
  read_ = reader_.finish();
}

CrcState MemberData::crc_state() const {
  if (entry_.crc == 0) return CrcState::kNotRecorded;
  return read_.crc == entry_.crc ? CrcState::kOk : CrcState::kBad;
}

}  // namespace members
