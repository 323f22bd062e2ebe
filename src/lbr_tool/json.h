// lbr's JSON: every fact of a member, a compressed header's facts, a
// problem with its kind, and a document as lbr prints it. The one header
// that brings nlohmann-json in: only the commands that write JSON include
// it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "members/facts.h"
#include "members/problems.h"

namespace lbr_tool {

// A string, or null for "".
nlohmann::ordered_json string_or_null(const std::string& text);

// A compressed header's facts as JSON: the method, the original name as
// shown with its stored bytes in hex beside it, its attributes, comment
// and dates, and, decoded, its size and verdict.
nlohmann::ordered_json compressed_json(const members::CompressedFacts& c);

// Every fact as JSON: numbers as numbers, dates as strings or null.
nlohmann::ordered_json to_json(const members::MemberFacts& facts);

// A problem as test --json gives it: the member (null for the whole
// file), its kind (members::problem_kind_name) and its words.
nlohmann::ordered_json problem_json(const members::Problem& p);

// A document as lbr prints it: indented, a byte that is no UTF-8 (only a
// path as typed can hold one) replaced, a newline at the end.
std::string json_text(const nlohmann::ordered_json& document);

}  // namespace lbr_tool
