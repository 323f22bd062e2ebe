/*
 * Reads a damaged member one way after another and classes the bytes of the last.
 * SalvageRead::start() builds fresh MemberData for the way that clipped_now_ and stored_now_
 * choose; pass() sends it to the sink, then classes it or changes those flags and asks for another
 * round. classify() turns the decoder's outcome or the stored CRC into a class and notes the
 * problems in Classed. The caller repeats start() and pass(), with a new output each time, while
 * the answer is kAgain.
 */
#include "members/classing.h"

#include <algorithm>

#include "core/layout.h"
#include "core/recovery.h"
#include "decode/decode.h"
#include "members/facts.h"

namespace members {
namespace {

// Callers ask only after an outcome other than kGood, so the default stands for the remaining
// kinds of damage.
ProblemKind decode_kind(decode::Outcome outcome) {
  switch (outcome) {
    case decode::Outcome::kChecksumMismatch: return ProblemKind::kChecksum;
    case decode::Outcome::kUnsupported: return ProblemKind::kUnsupported;
    case decode::Outcome::kReadFailed: return ProblemKind::kUnreadable;
    default: break;
  }
  return ProblemKind::kDamagedData;
}

// Needs a length of at least 1; index 10 with length 3 gives "sectors 10 to 12".
std::string sectors_text(const core::DirectoryEntry& e) {
  return "sectors " + std::to_string(e.index) + " to " +
         std::to_string(uint32_t(e.index) + e.length - 1);
}

std::string crc_words(const MemberData& data) {
  return "CRC does not match (stored " + hex_word(data.entry().crc) + ", computed " +
         hex_word(data.read().crc) + ")";
}

// The entry cut back to the sectors the file holds (the member starts
// inside the file).
core::DirectoryEntry clipped_entry(const core::DirectoryEntry& e, uint64_t size) {
  core::DirectoryEntry c = e;
  // Wraps unless the member starts before the end of the file, which cut_ ensures. With 128-byte
  // sectors, 300 bytes present of a 1000-byte member give 3 sectors and a pad of 84.
  uint64_t present = size - core::member_start(e);
  uint64_t keep = std::min<uint64_t>(present, core::member_size(e));
  c.length = uint16_t((present + core::kSectorSize - 1) / core::kSectorSize);
  c.pad_count = uint8_t(uint64_t(c.length) * core::kSectorSize - keep);
  return c;
}

// The class and why, from how the member read and decoded.
void classify(const MemberData& data, bool expand, bool clipped, Classed& r) {
  const core::DirectoryEntry& e = data.entry();
  if (expand) {
    const decode::Result& d = data.decoded();
    if (d.outcome == decode::Outcome::kGood) {
      if (clipped) {
        r.cls = Class::kExact;
        r.note("the file ends inside it, but its compressed data is whole");
      } else if (data.crc_state() == CrcState::kBad) {
        r.cls = Class::kUnverified;
        r.problem(ProblemKind::kCrcMismatch,
                  crc_words(data) + ", but it decodes with a good checksum");
      } else {
        r.cls = Class::kExact;
      }
      return;
    }
    r.problem(decode_kind(d.outcome), decode_problem(d));
    r.cls = r.bytes > 0 ? Class::kPartial : Class::kLost;
    return;
  }
  // Adds the problem without settling the class: an unclipped member whose CRC matches still ends
  // as exact below.
  if (data.compressed() && !data.expandable() &&
      data.header_outcome() != decode::Outcome::kNotCompressed)
    r.problem(data.header_outcome() == decode::Outcome::kUnsupported ? ProblemKind::kUnsupported
                                                                    : ProblemKind::kBadHeader,
              "not expanded (" + data.header_detail() + "): the stored bytes");
  // The CRC stands for the whole member, so it says nothing of a clipped one; only whether bytes
  // came out counts.
  if (clipped) {
    r.cls = r.bytes > 0 ? Class::kPartial : Class::kLost;
    return;
  }
  if (e.length == 0) {
    r.cls = Class::kExact;  // nothing to check
    return;
  }
  switch (data.crc_state()) {
    case CrcState::kOk: r.cls = Class::kExact; break;
    case CrcState::kNotRecorded:
      r.cls = Class::kUnverified;
      r.note("no CRC to check it by");
      break;
    case CrcState::kBad:
      r.cls = Class::kPartial;
      r.problem(ProblemKind::kCrcMismatch, crc_words(data));
      break;
  }
}

}  // namespace

const char* class_name(Class c) {
  switch (c) {
    case Class::kExact: return "exact";
    case Class::kUnverified: return "unverified";
    case Class::kPartial: return "partial";
    case Class::kLost: break;
  }
  return "lost";
}

const char* class_mark(Class c) {
  switch (c) {
    case Class::kUnverified: return ".unverified";
    case Class::kPartial: return ".partial";
    default: break;
  }
  return "";
}

void Classed::note(const std::string& words) {
  if (words.empty()) return;
  why += why.empty() ? words : "; " + words;
}

void Classed::problem(ProblemKind kind, const std::string& words) {
  if (words.empty()) return;
  note(words);
  // member is copied into the problem here, so it must be set before the first call.
  problems.push_back({kind, "", member, 0, words});
}

void classify_decoded(const decode::Result& d, Classed& out) {
  if (d.outcome == decode::Outcome::kGood) {
    out.cls = Class::kExact;
    return;
  }
  out.problem(decode_kind(d.outcome), decode_problem(d));
  out.cls = out.bytes > 0 ? Class::kPartial : Class::kLost;
}

SalvageRead::SalvageRead(core::Library& lib, const core::DirectoryEntry& e, uint64_t file_size,
                         bool expand)
    : lib_(lib), entry_(e), clipped_(e), size_(file_size), expand_(expand) {
  // The start test keeps clipped_entry()'s subtraction from wrapping; a member that starts past
  // the end is left for pass() to class as lost.
  cut_ = e.length != 0 && !core::sectors_in_file(e, file_size) &&
         uint64_t(core::member_start(e)) < file_size;
  if (!cut_) return;
  clipped_ = clipped_entry(e, file_size);
  // A member the filler rule does not prove whole is read as far as the
  // file goes from the first, never written out whole with filler for what
  // is missing. (A read that fails here is met again, and told, by the
  // first way.)
  if (lacks_own_bytes(lib, e)) clipped_now_ = true;
}

SalvageRead::~SalvageRead() = default;

bool SalvageRead::start() {
  // Replaces the data of the way before, so a reference got earlier from data() is no longer
  // valid.
  data_ = std::make_unique<MemberData>(lib_, clipped_now_ ? clipped_ : entry_);
  return data_->start();
}

bool SalvageRead::expanding() const {
  return expand_ && !stored_now_ && data_->compressed() && data_->expandable();
}

SalvageRead::Step SalvageRead::pass(bytes::Sink& sink, Classed& out) {
  if (first_pass_) {
    // Saved before anything is added, so a clipped way can drop the notes of the whole one.
    begun_ = out;
    first_pass_ = false;
  }
  if (entry_.length != 0 && uint64_t(core::member_start(entry_)) >= size_) {
    // Nothing of it is in the file.
    out.problem(ProblemKind::kEntryInvalid, "it starts past the end of the file");
    out.cls = Class::kLost;
    return Step::kClassed;
  }
  const bool expand = expanding();
  bytes::CountingSink counted(sink);
  data_->pass(counted, expand);
  if (!data_->read_ok()) return Step::kReadFailed;
  const bool sink_failed = data_->sink_failed();
  // Bytes past the end of the file that the filler rule does not prove
  // filler: the member as far as the file goes, its notes begun again.
  if (!sink_failed && !clipped_now_ && cut_ && data_->read().sectors_missing &&
      !core::whole_by_filler(entry_, data_->read().crc, true, size_)) {
    // clipped_now_ is not cleared again, so this branch is taken once at most.
    clipped_now_ = true;
    stored_now_ = false;
    out = begun_;
    return Step::kAgain;
  }
  if (!sink_failed && expand && counted.count == 0 &&
      data_->decoded().outcome != decode::Outcome::kGood) {
    // This problem stays in `out`, unlike in the clipped restart above, so the final words still
    // say why the bytes are the stored ones. With stored_now_ set, expanding() is false on the
    // next way, which keeps this from repeating.
    out.problem(decode_kind(data_->decoded().outcome),
                decode_problem(data_->decoded()) + ", nothing decoded: the stored bytes");
    stored_now_ = true;
    return Step::kAgain;
  }
  out.bytes = counted.count;
  // size_ - 1 is the offset of the last byte: with 128-byte sectors a 300-byte file ends in sector
  // 2.
  if (clipped_now_)
    out.problem(ProblemKind::kCutShort,
                "the file ends inside it: " + sectors_text(entry_) + ", the file ends in sector " +
                    std::to_string(size_ == 0 ? 0 : (size_ - 1) / core::kSectorSize));
  classify(*data_, expand, clipped_now_, out);
  return Step::kClassed;
}

}  // namespace members
