/*
 * Turns a directory entry, and a MemberData that has been started and passed, into plain values
 * and problem texts. entry_facts() needs the entry alone; add_read_facts() then adds to the same
 * MemberFacts from the read. For a member the file ends inside, sectors_missing with
 * trimmed_bytes() at 0 means lost bytes, a test that add_read_facts(), text_judged() and
 * member_problems() have in common. lacks_own_bytes() answers the same question without a
 * MemberData, by a CRC pass of its own.
 */
#include "members/facts.h"

#include "core/dates.h"
#include "core/layout.h"
#include "core/names.h"
#include "core/work_buffer.h"
#include "members/methods.h"
#include "members/naming.h"
#include "platform/dos_time.h"

namespace members {

// Fields not set here keep their defaults, so read stays false until add_read_facts() runs.
MemberFacts entry_facts(const core::DirectoryEntry& e, int slot) {
  MemberFacts f;
  f.slot = slot;
  f.name = member_name(e);
  f.name_raw.assign(reinterpret_cast<const char*>(e.name), core::kNameBytes);
  f.size = core::member_size(e);
  f.sectors = e.length;
  f.index = e.index;
  f.pad = core::effective_pad(e);
  f.pad_byte = e.pad_count;
  f.stored_crc = e.crc;
  f.created_day = e.created_date;
  f.created_time = e.created_time;
  f.changed_day = e.changed_date;
  f.changed_time = e.changed_time;
  return f;
}

std::string decode_problem(const decode::Result& r) {
  std::string kind = method_adjective(r.header.method);
  switch (r.outcome) {
    case decode::Outcome::kUnsupported:
      return kind + " data " + r.detail;
    case decode::Outcome::kDamaged:
      return "damaged " + kind + " data at byte " + std::to_string(r.damaged_at) +
             ": " + r.detail;
    case decode::Outcome::kChecksumMismatch:
      return kind + " data fails its checksum (stored " +
             hex_word(r.stored_checksum) + ", computed " +
             hex_word(r.computed_checksum) + ")";
    // A failed read or a refusing sink also ends here, so an empty text alone does not prove that
    // the data decoded.
    default: break;
  }
  return "";
}

// Ask only when decode_problem() gave a text: a good result would reach the last line too and get
// one of its two kinds.
ProblemKind decode_problem_kind(const decode::Result& r) {
  switch (r.outcome) {
    case decode::Outcome::kUnsupported: return ProblemKind::kUnsupported;
    case decode::Outcome::kChecksumMismatch: return ProblemKind::kChecksum;
    default: break;
  }
  // A header that could not be read has no data offset.
  return r.header.data_offset == 0 ? ProblemKind::kBadHeader : ProblemKind::kDamagedData;
}

namespace {

// 0 for an empty file and also when the size cannot be had.
uint64_t file_size(core::Library& lib) {
  platform::FileInfo info;
  return lib.files.info(lib.handle(), info) == 0 ? info.size : 0;
}

}  // namespace

uint32_t trimmed_bytes(core::Library& lib, const MemberData& data) {
  const core::DirectoryEntry& e = data.entry();
  uint64_t size = file_size(lib);
  if (!core::whole_by_filler(e, data.read().crc, data.read().sectors_missing, size)) return 0;
  return uint32_t(core::bytes_missing(e, size));
}

bool lacks_own_bytes(core::Library& lib, const core::DirectoryEntry& e) {
  platform::FileInfo info;
  // The cheap tests come first: the CRC check below has to read the member, so it runs only when
  // the file size already puts sectors past the end.
  if (e.length == 0 || lib.files.info(lib.handle(), info) != 0 ||
      core::sectors_in_file(e, info.size))
    return false;
  core::WorkBuffer buffer;
  buffer.assign(core::kWorkBufferLarge);
  core::CrcCheck c = core::check_crc(lib, e, buffer);
  // The read itself came short: the size is not all that says so.
  return !c.read_failed && c.cut_short &&
         !core::whole_by_filler(e, c.crc, c.cut_short, info.size);
}

void add_read_facts(core::Library& lib, const MemberData& data, MemberFacts& f) {
  f.read = data.read_ok();
  f.crc = data.crc_state();
  f.trimmed = trimmed_bytes(lib, data);
  // Relies on f.trimmed set just above: missing sectors proved to be filler are no loss.
  f.cut_short = data.read().sectors_missing && f.trimmed == 0;
  if (!data.compressed()) return;
  const decode::Result& r = data.decoded();
  // After a failed read or sink the decoder did not get through the data, so the result does not
  // count as decoded.
  fill_compressed_facts(data.header(), r,
                        data.expanded() && r.outcome != decode::Outcome::kReadFailed &&
                            r.outcome != decode::Outcome::kSinkFailed,
                        f.compressed);
  f.compressed.method = data.method();
  // A member passed without expand has no decoding result, so the outcome copied from r is
  // replaced by the header's.
  f.compressed.outcome = data.expanded() ? r.outcome : data.header_outcome();
}

// Name and stamps come from h, but the problem text takes its method from r.header, so both must
// belong to the same member.
void fill_compressed_facts(const decode::Header& h, const decode::Result& r, bool decoded,
                           CompressedFacts& c) {
  c.method = h.method;
  c.original_name = shown_original_name(h.name);
  c.original_name_raw = h.name;
  c.has_comment = h.has_comment;
  c.comment = escaped(h.comment);
  c.stamp_created = h.created;
  c.stamp_accessed = h.accessed;
  c.stamp_modified = h.modified;
  c.decoded = decoded;
  c.outcome = r.outcome;
  c.expanded_size = r.decoded_size;
  c.squeeze_date = moment_of(r.squeeze_stamp);
  c.problem = decode_problem(r);
}

bool checksum_only(CrcState crc, bool compressed) {
  return crc == CrcState::kNotRecorded && compressed;
}

std::string text_name(const MemberData& data, bool expand) {
  if (expand && data.expandable()) return data.header().name;
  return core::display_name(data.entry().name, core::NameCase::kAsStored);
}

bool text_judged(core::Library& lib, const MemberData& data) {
  if (!data.read_ok() || (data.read().sectors_missing && trimmed_bytes(lib, data) == 0))
    return false;
  return !data.compressed() ||
         (data.expanded() && data.decoded().outcome == decode::Outcome::kGood);
}

size_t member_problems(core::Library& lib, const MemberData& data, const std::string& where,
                       Report& report) {
  size_t before = report.size();
  const core::DirectoryEntry& e = data.entry();
  const std::string name = member_name(e);
  bool cut_short = data.read().sectors_missing && trimmed_bytes(lib, data) == 0;
  if (cut_short) {
    uint64_t size = file_size(lib);
    uint64_t start = uint64_t(e.index) * core::kSectorSize;
    // With index 10 and a file of 9 whole sectors, the last branch gives (size - 1) / kSectorSize
    // = 8, the last sector holding bytes; without the - 1 it would name sector 9, which is not
    // there. Size 0 is taken first because size - 1 would wrap.
    std::string end;
    if (size == 0)
      end = "the file is empty";
    else if (size > start)
      end = "the file ends " + std::to_string(size - start) + " bytes into it";
    else
      end = "the file ends in sector " + std::to_string((size - 1) / core::kSectorSize);
    // Bytes past the end read as filler: the CRC that then fails, and the
    // compressed data cut short, say nothing more.
    report.add(ProblemKind::kCutShort, where, name,
               "runs past the end of the file (sectors " + std::to_string(e.index) + " to " +
                   std::to_string(uint32_t(e.index) + e.length - 1) + "; " + end + ")");
  }
  if (data.crc_state() == CrcState::kBad && !cut_short)
    report.add(ProblemKind::kCrcMismatch, where, name,
               "CRC does not match (stored " + hex_word(e.crc) + ", computed " +
                   hex_word(data.read().crc) + ")");
  std::string decoding = decode_problem(data.decoded());
  if (!decoding.empty() && !cut_short)
    report.add(decode_problem_kind(data.decoded()), where, name, decoding);
  // The report may already hold other members' problems, so the count is a difference.
  return report.size() - before;
}

// The name stays empty because the failure is put down to the library's file, not to one member.
Problem read_failure(const std::string& where, const core::MemberRead& read) {
  return Problem{ProblemKind::kUnreadable, where, "", read.error,
                 "cannot read: " + platform::reason(read.error)};
}

std::string entry_fault(const core::Library& lib, const core::EntryCheck& c) {
  switch (c.fault) {
    case core::EntryFault::kNotAName: return "its entry holds no name";
    case core::EntryFault::kInDirectory: return "its entry points into the directory";
    case core::EntryFault::kPastEnd: return "it starts past the end of the file";
    // c.other is used as a directory slot for this fault alone.
    case core::EntryFault::kOverlaps:
      return "its sectors overlap those of " + member_name(lib.directory[c.other]);
    case core::EntryFault::kNone: break;
  }
  return "";
}

}  // namespace members
