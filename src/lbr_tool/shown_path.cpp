#include "lbr_tool/shown_path.h"

#include <cstdint>
#include <cstdio>

namespace lbr_tool {
namespace {

void escape_byte(std::string& out, unsigned char u) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", u);
  out += text;
}

// The length of the valid UTF-8 sequence at `at` (2 to 4) with its code
// point, or 0 when the bytes there are not one.
size_t sequence(const std::string& s, size_t at, uint32_t& code) {
  unsigned char lead = static_cast<unsigned char>(s[at]);
  size_t length = 0;
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    code = code << 6 | (c & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Characters a terminal or a text view acts on rather than shows: C1
// controls, and the marks and overrides of bidirectional text.
bool acted_on(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string shown_path(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    unsigned char u = static_cast<unsigned char>(bytes[at]);
    if (u >= 0x20 && u < 0x7F) {
      out += bytes[at++];
      continue;
    }
    uint32_t code = 0;
    size_t length = u >= 0x80 ? sequence(bytes, at, code) : 0;
    if (length == 0 || acted_on(code)) {
      length = length == 0 ? 1 : length;
      for (size_t i = 0; i < length; ++i) escape_byte(out, static_cast<unsigned char>(bytes[at + i]));
    } else {
      out.append(bytes, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace lbr_tool
