/*
 * Turns facts already gathered into JSON values and a document into text. The objects are ordered,
 * so keys print in the order they are first assigned and moving a line changes the output. to_json
 * nests what compressed_json builds, and both add attributes through one helper, at the point
 * where they call it. A missing value is mostly null, but keys that depend on reading or decoding
 * a member are left out when that was not done.
 */
#include "lbr_tool/json.h"

#include "members/methods.h"
#include "members/naming.h"
#include "lbr_tool/words.h"

namespace lbr_tool {
namespace {

void add_attributes(nlohmann::ordered_json& j, const members::Attributes& a) {
  j["read_only"] = a.read_only;
  j["system"] = a.system;
  j["archived"] = a.archived;
}

}  // namespace

nlohmann::ordered_json string_or_null(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json compressed_json(const members::CompressedFacts& c) {
  nlohmann::ordered_json j;
  j["method"] = members::method_name(c.method);
  j["original_name"] = c.original_name;
  j["original_name_hex"] = hex_of_bytes(c.original_name_raw);
  add_attributes(j, members::attributes_of_original(c.original_name_raw));
  // An empty comment stays "" and only an absent one is null; string_or_null would merge the two.
  j["comment"] =
      c.has_comment ? nlohmann::ordered_json(c.comment) : nlohmann::ordered_json(nullptr);
  j["stamp"] = {{"created", string_or_null(iso_moment(c.stamp_created))},
                {"accessed", string_or_null(iso_moment(c.stamp_accessed))},
                {"modified", string_or_null(iso_moment(c.stamp_modified))}};
  j["date"] = string_or_null(iso_moment(c.squeeze_date));
  // Not decoded, both keys are absent, which differs from decodes being false.
  if (c.decoded) {
    j["expanded_size"] = c.expanded_size;
    j["decodes"] = c.problem.empty();
  }
  j["problem"] = string_or_null(c.problem);
  return j;
}

nlohmann::ordered_json to_json(const members::MemberFacts& f) {
  nlohmann::ordered_json j;
  j["name"] = f.name;
  j["name_hex"] = hex_of_bytes(f.name_raw);
  // The type follows the eight bytes of the name; only a pointer is passed, so name_raw must reach
  // past offset 8.
  add_attributes(j, members::attributes_of_type(
                        reinterpret_cast<const uint8_t*>(f.name_raw.data()) + 8));
  j["slot"] = f.slot;
  j["size"] = f.size;
  j["sectors"] = f.sectors;
  j["index"] = f.index;
  j["pad"] = f.pad;
  j["pad_byte"] = f.pad_byte;
  j["stored_crc"] = f.stored_crc;
  j["created"] = string_or_null(iso_date(f.created_day, f.created_time));
  j["changed"] = string_or_null(iso_date(f.changed_day, f.changed_time));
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

nlohmann::ordered_json problem_json(const members::Problem& p) {
  // Each inner pair starts with a string, so the braces make an object, not an array of arrays.
  return {{"member", string_or_null(p.member)},
          {"kind", members::problem_kind_name(p.kind)},
          {"problem", p.words}};
}

std::string json_text(const nlohmann::ordered_json& document) {
  // The default error handler would throw on a byte that is not UTF-8; the false leaves non-ASCII
  // characters unescaped.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace lbr_tool
