// One member's bytes read once, as every subcommand goes through them: the
// leading bytes looked at for a compressed header, then every stored byte
// read (all of them into the CRC) and handed to a sink, expanded or as
// stored. Only a fixed amount is held at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "core/library.h"
#include "core/members.h"

namespace members {

enum class CrcState { kOk, kBad, kNotRecorded };
// "ok", "bad", "not recorded".
const char* crc_state_name(CrcState state);

class MemberData {
 public:
  MemberData(core::Library& lib, int slot);
  // A member described by an entry of the caller's own (one found in a
  // damaged file, or cut back to the sectors it holds).
  MemberData(core::Library& lib, const core::DirectoryEntry& entry);
  // Its piece buffer is kept for the thread's next member.
  ~MemberData();
  MemberData(const MemberData&) = delete;
  MemberData& operator=(const MemberData&) = delete;

  // Reads the leading bytes and what they say. false when the library
  // could not be read (read()).
  bool start();

  // What the leading bytes name: kNone for ordinary data.
  decode::Method method() const { return header_.method; }
  bool compressed() const { return header_.method != decode::Method::kNone; }
  // kGood, kNotCompressed, kUnsupported or kDamaged (header_detail()).
  decode::Outcome header_outcome() const { return header_outcome_; }
  const decode::Header& header() const { return header_; }
  const std::string& header_detail() const { return header_detail_; }
  // A header that can be decoded.
  bool expandable() const { return header_outcome_ == decode::Outcome::kGood; }

  // Hands the member on to the sink: with `expand`, a compressed member
  // decoded (nothing when its header cannot be decoded) and ordinary data
  // as stored; without, every member as stored. Then reads the rest of the
  // stored sectors into the CRC. After start().
  void pass(bytes::Sink& sink, bool expand);

  // After pass(): the read of the stored sectors (its crc, sectors past the
  // end of the file, a failure of the library), whether the bytes were
  // decoded, and the verdict on a compressed member passed with `expand`
  // (the header's, when it could not be decoded).
  const core::MemberRead& read() const { return read_; }
  bool read_ok() const { return read_.ok(); }
  bool expanded() const { return expanded_; }
  const decode::Result& decoded() const { return decoded_; }
  CrcState crc_state() const;
  // The sink refused a piece: the command's own output failed, for the
  // reason the sink gave.
  bool sink_failed() const { return sink_error_ != 0; }
  platform::Error sink_error() const { return sink_error_; }

  const core::DirectoryEntry& entry() const { return entry_; }

 private:
  class Source;
  void pass_stored(bytes::Sink& sink);

  core::DirectoryEntry entry_;
  core::MemberReader reader_;
  std::vector<uint8_t> head_;  // the first piece read
  size_t head_used_ = 0;
  decode::Header header_;
  decode::Outcome header_outcome_ = decode::Outcome::kNotCompressed;
  std::string header_detail_;
  core::MemberRead read_;
  bool expanded_ = false;
  platform::Error sink_error_ = 0;
  decode::Result decoded_;
};

}  // namespace members
