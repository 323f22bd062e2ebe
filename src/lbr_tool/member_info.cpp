/*
 * Gathers what is known of a member into MemberFacts and renders it as JSON, and builds the
 * problem messages straight from the MemberData. entry_facts() fills the facts from the directory
 * entry alone; add_read_facts() completes the same struct once the data has been started and
 * passed, and to_json() shows the read-dependent keys only then. An empty string means "none"
 * throughout and becomes null in the JSON. trimmed_bytes() is the shared test that separates a
 * member missing only filler from one that lost data, for the facts and the messages alike.
 */
#include "lbr_tool/member_info.h"

#include <cstdio>

#include "core/dates.h"
#include "core/layout.h"
#include "core/names.h"
#include "lbr_tool/naming.h"
#include "platform/dos_time.h"

namespace lbr_tool {

std::string hex_word(uint16_t w) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", w);
  return text;
}

namespace {

std::string date_text(int year, int month, int day) {
  // Three ints of up to 11 characters, two dashes and the terminator come to 36, so no value is
  // cut off.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string time_text(int hour, int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "T%02d:%02d:%02d", hour, minute, second);
  return text;
}

nlohmann::ordered_json date_or_null(const std::string& iso) {
  return iso.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(iso);
}

void add_attributes(nlohmann::ordered_json& j, const Attributes& a) {
  j["read_only"] = a.read_only;
  j["system"] = a.system;
  j["archived"] = a.archived;
}

}  // namespace

nlohmann::ordered_json compressed_json(const CompressedFacts& c) {
  nlohmann::ordered_json j;
  j["method"] = decode::method_name(c.method);
  j["original_name"] = c.original_name;
  j["original_name_hex"] = hex_of_bytes(c.original_name_raw);
  add_attributes(j, attributes_of_original(c.original_name_raw));
  // has_comment decides, not the text: a comment that is present but empty stays "" and does not
  // turn into null.
  j["comment"] = c.has_comment ? nlohmann::ordered_json(c.comment) : nlohmann::ordered_json(nullptr);
  j["stamp"] = {{"created", date_or_null(c.stamp_created)},
                {"accessed", date_or_null(c.stamp_accessed)},
                {"modified", date_or_null(c.stamp_modified)}};
  j["date"] = date_or_null(c.squeeze_date);
  // expanded_size and decodes are left out, not null, when the data was not decoded. The problem
  // key is always there, since a header alone can already show that the data is unsupported.
  if (c.decoded) {
    j["expanded_size"] = c.expanded_size;
    j["decodes"] = c.problem.empty();
  }
  j["problem"] = c.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.problem);
  return j;
}


std::string escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // char may be signed. Without the cast, byte 0xE9 would be widened to FFFFFFE9 when formatted
    // and no longer give the two digits of "\xE9".
    unsigned char u = static_cast<unsigned char>(c);
    // The backslash is itself printable, so it has to be caught before the next test; doubling it
    // keeps a real backslash distinct from the start of an escape.
    if (c == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", u);
      out += text;
    }
  }
  return out;
}

std::string member_name(const core::DirectoryEntry& e) {
  return escaped(core::display_name(e.name, core::NameCase::kAsStored));
}

std::string iso_date(uint16_t day_number, uint16_t time_word) {
  if (!recorded_day(day_number)) return "";
  core::DateRecord date;
  core::date_from_day_number(day_number, date);
  core::TimeRecord time;
  core::time_from_time_word(time_word, time);
  std::string text = date_text(date.year, date.month, date.day);
  // A bad time costs only the time part; the date still stands. iso_moment() differs: there a
  // moment that fails its test gives "" as a whole.
  if (is_time_of_day(time.hour, time.minute, time.second))
    text += time_text(time.hour, time.minute, time.second);
  return text;
}

std::string iso_moment(const decode::Moment& m) {
  if (!real_moment(m)) return "";
  return date_text(m.year, m.month, m.day) + time_text(m.hour, m.minute, m.second);
}

const char* method_adjective(decode::Method method) {
  switch (method) {
    case decode::Method::kSqueeze: return "squeezed";
    case decode::Method::kCrunch1:
    case decode::Method::kCrunch2: return "crunched";
    case decode::Method::kCrLzh1:
    case decode::Method::kCrLzh2: return "CrLZH";
    case decode::Method::kNone: break;
  }
  return "stored";
}

MemberFacts entry_facts(const core::DirectoryEntry& e, int slot) {
  MemberFacts f;
  f.slot = slot;
  f.name = member_name(e);
  // The explicit length keeps any zero byte in the field, and to_json() counts on finding the type
  // bytes at offset 8.
  f.name_raw.assign(reinterpret_cast<const char*>(e.name), core::kNameBytes);
  f.size = core::member_size(e);
  f.sectors = e.length;
  f.index = e.index;
  f.pad = core::effective_pad(e);
  f.pad_byte = e.pad_count;
  f.stored_crc = e.crc;
  f.created = iso_date(e.created_date, e.created_time);
  f.changed = iso_date(e.changed_date, e.changed_time);
  return f;
}

// Read and sink failures fall to the default and give "" like good data, so an empty text alone
// does not prove that the member decoded.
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
    default: break;
  }
  return "";
}

namespace {

uint64_t file_size(core::Library& lib) {
  platform::FileInfo info;
  // A failed query gives 0, the same as an empty file, so callers cannot tell the two apart.
  return lib.files.info(lib.handle(), info) == 0 ? info.size : 0;
}

}  // namespace

uint32_t trimmed_bytes(core::Library& lib, const members::MemberData& data) {
  const core::DirectoryEntry& e = data.entry();
  // Without a matching CRC nothing proves that the missing bytes were filler. A member with no
  // recorded CRC therefore gives 0 here and counts as cut short.
  if (!data.read().sectors_missing || data.crc_state() != members::CrcState::kOk) return 0;
  uint64_t end = (uint64_t(e.index) + e.length) * core::kSectorSize;
  uint64_t size = file_size(lib);
  // The file must end inside the member's last sector. Taking 128-byte sectors, index 10 and
  // length 5, end is 1920: a size of 1900 gives 20 trimmed bytes, while 1792 lacks the whole last
  // sector and gives 0.
  if (size + core::kSectorSize <= end || size >= end) return 0;
  return uint32_t(end - size);
}

std::string trimmed_text(uint32_t bytes) {
  if (bytes == 1) return "file trimmed: its last byte of filler is missing";
  return "file trimmed: its last " + std::to_string(bytes) + " bytes of filler are missing";
}

// Adds a plain "s" for every count but 1, 0 included, so `one` must be a word with a regular
// plural.
std::string plural(size_t n, const std::string& one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

void add_read_facts(core::Library& lib, const members::MemberData& data, MemberFacts& f) {
  f.read = data.read_ok();
  f.crc = data.crc_state();
  f.trimmed = trimmed_bytes(lib, data);
  // Needs f.trimmed from the line above: missing sectors mean lost bytes only when trimming does
  // not explain them.
  f.cut_short = data.read().sectors_missing && f.trimmed == 0;
  // Ordinary data leaves f.compressed at its default method kNone, which to_json() turns into
  // null.
  if (!data.compressed()) return;
  const decode::Result& r = data.decoded();
  // A failed read or sink stopped the decoding without a verdict on the data. Passing false for
  // these keeps compressed_json() from reporting "decodes": true on the strength of an empty
  // problem text.
  fill_compressed_facts(data.header(), r,
                        data.expanded() && r.outcome != decode::Outcome::kReadFailed &&
                            r.outcome != decode::Outcome::kSinkFailed,
                        f.compressed);
  // These two overwrite what fill_compressed_facts() set, so they must follow it. For a member
  // that was not expanded, the outcome is that of the header.
  f.compressed.method = data.method();
  f.compressed.outcome = data.expanded() ? r.outcome : data.header_outcome();
}

void fill_compressed_facts(const decode::Header& h, const decode::Result& r, bool decoded,
                           CompressedFacts& c) {
  c.method = h.method;
  c.original_name = shown_original_name(h.name);
  c.original_name_raw = h.name;
  c.has_comment = h.has_comment;
  c.comment = escaped(h.comment);
  c.stamp_created = iso_moment(h.created);
  c.stamp_accessed = iso_moment(h.accessed);
  c.stamp_modified = iso_moment(h.modified);
  c.decoded = decoded;
  c.outcome = r.outcome;
  c.expanded_size = r.decoded_size;
  c.squeeze_date = iso_moment(moment_of(r.squeeze_stamp));
  // The wording takes its method from r.header, not from h, so a result passed in needs its own
  // header filled for the text to name the right kind.
  c.problem = decode_problem(r);
}

std::string text_name(const members::MemberData& data, bool expand) {
  // Neither name returned here goes through escaped(), so the result serves for looking at the
  // type, not for printing.
  if (expand && data.expandable()) return data.header().name;
  return core::display_name(data.entry().name, core::NameCase::kAsStored);
}

bool text_judged(core::Library& lib, const members::MemberData& data) {
  if (!data.read_ok() || (data.read().sectors_missing && trimmed_bytes(lib, data) == 0))
    return false;
  // A compressed member passed without expansion is not judged, even when all its stored bytes
  // were read.
  return !data.compressed() ||
         (data.expanded() && data.decoded().outcome == decode::Outcome::kGood);
}

std::vector<std::string> member_problems(core::Library& lib, const members::MemberData& data) {
  std::vector<std::string> problems;
  const core::DirectoryEntry& e = data.entry();
  bool cut_short = data.read().sectors_missing && trimmed_bytes(lib, data) == 0;
  if (cut_short) {
    uint64_t size = file_size(lib);
    uint64_t start = uint64_t(e.index) * core::kSectorSize;
    std::string end;
    // This case also keeps size - 1 below from wrapping around. With 128-byte sectors and index
    // 10, start is 1280: a size of 1400 ends 120 bytes into the member, and a size of exactly 1280
    // ends in sector 9, the last one the file holds.
    if (size == 0)
      end = "the file is empty";
    else if (size > start)
      end = "the file ends " + std::to_string(size - start) + " bytes into it";
    else
      end = "the file ends in sector " + std::to_string((size - 1) / core::kSectorSize);
    // Bytes past the end read as filler: the CRC that then fails, and the
    // compressed data cut short, say nothing more.
    problems.push_back("runs past the end of the file (sectors " +
                       std::to_string(e.index) + " to " +
                       std::to_string(uint32_t(e.index) + e.length - 1) + "; " +
                       end + ")");
  }
  if (data.crc_state() == members::CrcState::kBad && !cut_short)
    problems.push_back("CRC does not match (stored " + hex_word(e.crc) +
                       ", computed " + hex_word(data.read().crc) + ")");
  // Checked apart from the CRC, so a member can report both a CRC mismatch and a decoding problem.
  std::string decoding = decode_problem(data.decoded());
  if (!decoding.empty() && !cut_short) problems.push_back(decoding);
  return problems;
}

size_t report_member_problems(Tool& tool, const std::string& library_path,
                              core::Library& lib, const members::MemberData& data,
                              const std::string& suffix) {
  std::vector<std::string> problems = member_problems(lib, data);
  for (const std::string& p : problems)
    tool.problem(library_path + ": " + member_name(data.entry()), p + suffix);
  return problems.size();
}

std::string entry_fault(const core::Library& lib, const core::EntryCheck& c) {
  switch (c.fault) {
    case core::EntryFault::kNotAName: return "its entry holds no name";
    case core::EntryFault::kInDirectory: return "its entry points into the directory";
    case core::EntryFault::kPastEnd: return "it starts past the end of the file";
    // c.other is used as a slot for this fault only, and must then be a valid index into the
    // directory.
    case core::EntryFault::kOverlaps:
      return "its sectors overlap those of " + member_name(lib.directory[c.other]);
    case core::EntryFault::kNone: break;
  }
  return "";
}

void report_read_failure(Tool& tool, const std::string& library_path,
                         const core::MemberRead& read) {
  tool.problem(library_path, "cannot read: " + platform::reason(read.error));
}

nlohmann::ordered_json to_json(const MemberFacts& f) {
  nlohmann::ordered_json j;
  j["name"] = f.name;
  j["name_hex"] = hex_of_bytes(f.name_raw);
  // The type is the three bytes after the eight of the name. This reads past an empty name_raw, so
  // the facts must first have come from entry_facts().
  add_attributes(j, attributes_of_type(reinterpret_cast<const uint8_t*>(f.name_raw.data()) + 8));
  j["slot"] = f.slot;
  j["size"] = f.size;
  j["sectors"] = f.sectors;
  j["index"] = f.index;
  j["pad"] = f.pad;
  j["pad_byte"] = f.pad_byte;
  j["stored_crc"] = f.stored_crc;
  j["created"] = date_or_null(f.created);
  j["changed"] = date_or_null(f.changed);
  // Until the member is read these keys are absent. Inside, a null text_kind means instead that
  // the member was read but its text was not judged.
  if (f.read) {
    j["crc"] = members::crc_state_name(f.crc);
    j["cut_short"] = f.cut_short;
    j["trimmed"] = f.trimmed;
    j["checksum_only"] = f.checksum_only;
    j["text_kind"] = f.text ? nlohmann::ordered_json(members::text_kind_name(*f.text))
                            : nlohmann::ordered_json(nullptr);
  }
  j["shares_directory_sectors"] = f.shares_directory;
  j["shares_sectors_with"] = f.shares_with;
  j["compressed"] = f.compressed.method == decode::Method::kNone
                        ? nlohmann::ordered_json(nullptr)
                        : compressed_json(f.compressed);
  return j;
}

}  // namespace lbr_tool

namespace lbr_tool {

std::string json_text(const nlohmann::ordered_json& document) {
  // The replace handler matters because the library's default throws on a string that is not valid
  // UTF-8. Other non-ASCII characters are written as they are.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace lbr_tool

namespace lbr_tool {

std::string hex_of_bytes(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // As a negative char, a byte above 0x7F would index before the digit table. Byte 0x1A gives
    // digits 1 and 10, hence "1a".
    unsigned char u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0x0F];
  }
  return out;
}

}  // namespace lbr_tool
