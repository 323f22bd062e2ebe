/*
 * Streams one library member through a reader in two steps. start() fills a fixed head buffer and
 * tries to parse a compressed header from it; pass() then sends the member to a sink, decoded or
 * as stored, and closes the read. The reader moves forward only here, so the head bytes are handed
 * out again by Source before it asks the reader for more. crc_state() rests on the result that
 * pass() stores at its end.
 */
#include "lbr_tool/member_data.h"

#include <algorithm>
#include <cstring>

namespace lbr_tool {

const char* crc_state_name(CrcState state) {
  switch (state) {
    case CrcState::kOk: return "ok";
    case CrcState::kBad: return "bad";
    case CrcState::kNotRecorded: break;
  }
  return "not recorded";
}

// The leading bytes already read, then the rest from the reader.
class MemberData::Source : public decode::Source {
 public:
  explicit Source(MemberData& data) : data_(data) {}
  decode::Error read(uint8_t* buffer, size_t max, size_t& got) override {
    // Only at_ belongs to the Source; the reader's position is shared through data_. A second
    // Source over the same member would get the head again but not the bytes already taken from
    // the reader.
    if (at_ < data_.head_used_) {
      got = std::min(max, data_.head_used_ - at_);
      std::memcpy(buffer, data_.head_ + at_, got);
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

MemberData::MemberData(lbr::Library& lib, int slot) : MemberData(lib, lib.directory[slot]) {}

MemberData::MemberData(lbr::Library& lib, const lbr::DirectoryEntry& entry)
    : entry_(entry), reader_(lib, entry_, lbr::Extent::kStoredSectors) {}

bool MemberData::start() {
  // One read may return less than was asked, so this loops until the head is full. A member
  // shorter than the head ends at got == 0, and head_used_ then marks the valid bytes.
  while (head_used_ < sizeof head_) {
    size_t got = 0;
    if (!reader_.read(head_ + head_used_, sizeof head_ - head_used_, got)) {
      read_ = reader_.result();
      return false;
    }
    if (got == 0) break;
    head_used_ += got;
  }
  // From the whole sectors, as decode() reads it.
  header_outcome_ = decode::read_header(head_, head_used_, header_, header_detail_);
  return true;
}

void MemberData::pass_stored(decode::Sink& sink) {
  uint64_t due = lbr::member_size(entry_);
  Source source(*this);
  uint8_t buffer[8192];
  while (due > 0) {
    size_t n = 0;
    if (source.read(buffer, sizeof buffer, n) != 0 || n == 0) break;
    // The reader covers whole stored sectors, so the last block can hold more than the member:
    // with 100 bytes due and 128 read, only 100 are written.
    size_t k = size_t(std::min<uint64_t>(n, due));
    sink_error_ = sink.write(buffer, k);
    if (sink_error_ != 0) return;
    due -= k;
  }
}

void MemberData::pass(decode::Sink& sink, bool expand) {
  if (expand && expandable()) {
    Source source(*this);
    decoded_ = decode::decode(source, lbr::member_size(entry_), sink);
    expanded_ = true;
    if (decoded_.outcome == decode::Outcome::kSinkFailed) sink_error_ = decoded_.error;
  } else if (expand && compressed()) {
    // Compressed data that cannot be expanded writes nothing to the sink. The header's outcome and
    // detail stand in for a decoding result, so that decode_problem() can still tell why.
    decoded_.outcome = header_outcome_;
    decoded_.header = header_;
    decoded_.detail = header_detail_;
  } else {
    pass_stored(sink);
  }
  read_ = reader_.finish();
}

CrcState MemberData::crc_state() const {
  // A recorded 0 stands for no CRC, so this test must come before the comparison.
  if (entry_.crc == 0) return CrcState::kNotRecorded;
  return read_.crc == entry_.crc ? CrcState::kOk : CrcState::kBad;
}

}  // namespace lbr_tool
