/*
 * Makes the names an output tries in turn and remembers which were taken: a caller asks
 * candidate_name() for n = 0, 1, 2 and so on, and records the path it settles on.
 */
#include "members/claims.h"

namespace members {
namespace {

// The most of a type that fitted_name() keeps whole.
constexpr size_t kLongestKeptType = 17;  // the dot and 16 bytes

// The length cut back so that it does not end inside a UTF-8 character.
size_t at_character(const std::string& text, size_t length) {
  // text[length] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back.
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  return length;
}

}  // namespace

std::string numbered_name(const std::string& file, int n) {
  std::string mark = "~" + std::to_string(n);
  size_t dot = file.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  std::string type = base.size() == file.size() ? "" : file.substr(dot);
  // For n = 12 the mark "~12" leaves 5 characters, so LONGNAME.DOC becomes LONGN~12.DOC.
  size_t room = mark.size() < 8 ? 8 - mark.size() : 0;
  if (base.size() > room) base.resize(at_character(base, room));
  return base + mark + type;
}

std::string fitted_name(const std::string& file, size_t most) {
  if (file.size() <= most) return file;
  size_t dot = file.rfind('.');
  std::string type;
  // A type is kept only if room for at least one byte remains before it; otherwise the whole name
  // is cut from its end.
  if (dot != std::string::npos && dot > 0 && file.size() - dot <= kLongestKeptType &&
      file.size() - dot < most)
    type = file.substr(dot);
  std::string base = file.substr(0, file.size() - type.size());
  base.resize(at_character(base, most - type.size()));
  return base + type;
}

std::string candidate_name(const std::string& file, int n, size_t most, bool& cut) {
  const std::string plain = n == 0 ? file : numbered_name(file, n);
  std::string fitted = fitted_name(plain, most);
  cut = fitted.size() < plain.size();
  return fitted;
}

const Claims::Claim* Claims::claim_on(const std::string& path) const {
  auto it = claims_.find(path);
  return it == claims_.end() ? nullptr : &it->second;
}

void Claims::record(const std::string& wanted, const std::string& path,
                    const std::string& source, bool holds_file) {
  // A path recorded twice keeps only its latest source, yet taken_ gets an entry each time.
  Claim& c = claims_[path];
  c.source = source;
  c.holds_file = holds_file;
  taken_[wanted].push_back(path);
}

const std::vector<std::string>& Claims::taken_for(const std::string& wanted) const {
  static const std::vector<std::string> kNone;
  auto it = taken_.find(wanted);
  return it == taken_.end() ? kNone : it->second;
}

}  // namespace members
