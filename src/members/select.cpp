/*
 * Turns a command's name and pattern arguments into a list of directory slots. select_members
 * walks the live slots once per argument, tests each through member_named or the stored name
 * alone, and passes hits to one step that drops repeats and exclusions. Names from compressed
 * headers come from expanded_name, which reads the member's first sectors through the library, so
 * they are fetched only when a match needs them.
 */
#include "members/select.h"

#include <algorithm>
#include <set>

#include "core/names.h"
#include "core/members.h"
#include "decode/decode.h"
#include "members/naming.h"

namespace members {

// Only the header is read: the whole sectors that hold its longest form.
std::string expanded_name(core::Library& lib, int slot) {
  const core::DirectoryEntry& e = lib.directory[slot];
  constexpr size_t kSectors = (decode::kHeaderBytesMax + core::kSectorSize - 1) / core::kSectorSize;
  uint8_t head[kSectors * core::kSectorSize];
  // A member shorter than the buffer limits the read to its own stored bytes.
  const size_t want = std::min<size_t>(core::stored_bytes(e), sizeof head);
  core::MemberReader reader(lib, e, core::Extent::kStoredSectors);
  size_t used = 0;
  while (used < want) {
    size_t got = 0;
    // A failed or early-ending read is no error here: the bytes that did arrive still go to
    // read_header.
    if (!reader.read(head + used, want - used, got) || got == 0) break;
    used += got;
  }
  decode::Header header;
  std::string detail;
  // The outcome is not looked at; header.method alone decides below. The cap matters because the
  // buffer is rounded up to whole sectors and can hold more than the longest header.
  decode::read_header(head, std::min(used, decode::kHeaderBytesMax), header, detail);
  if (header.method == decode::Method::kNone) return "";
  return original_output_name(header).file;
}

bool member_named(const std::string& argument, const std::string& shown_name,
                  const std::string& expanded_name) {
  if (core::name_matches(argument, shown_name)) return true;
  return !expanded_name.empty() && core::name_matches(argument, expanded_name);
}

bool Exclusions::excludes(const std::string& shown_name, const std::string& expanded_name) const {
  for (const std::string& pattern : patterns)
    if (member_named(pattern, shown_name, expanded_name)) return true;
  return false;
}

Selection select_members(core::Library& lib, const std::vector<std::string>& arguments,
                         MatchBy by, const Exclusions& excluded) {
  Selection s;
  // The names compressed members expand to, read once when first wanted.
  std::vector<std::string> expanded;
  // Indexed by slot, so slots without a live member keep "". Matching by stored name never calls
  // this, and so reads no member data.
  auto expanded_of = [&](int slot) -> const std::string& {
    if (expanded.empty()) {
      expanded.resize(size_t(lib.entry_count));
      for (int i : core::member_slots(lib)) expanded[size_t(i)] = expanded_name(lib, i);
    }
    return expanded[size_t(slot)];
  };
  auto left_out = [&](int slot) {
    if (excluded.empty()) return false;
    const std::string& also = by == MatchBy::kStoredName ? std::string() : expanded_of(slot);
    return excluded.excludes(member_name(lib.directory[slot]), also);
  };
  std::set<int> taken;
  auto take = [&](int slot) {
    // The slot is recorded before the exclusions are tried, so they are tested once per slot
    // however many arguments name it.
    if (taken.insert(slot).second && !left_out(slot)) s.slots.push_back(slot);
  };
  if (arguments.empty())
    for (int i : core::member_slots(lib)) take(i);
  // With A.TXT in slot 0 and B.TXT in slot 1, the arguments B.TXT and * give slots 1, 0.
  for (const std::string& argument : arguments) {
    bool found = false;
    for (int i : core::member_slots(lib)) {
      std::string shown = member_name(lib.directory[i]);
      bool named = by == MatchBy::kStoredName ? core::name_matches(argument, shown)
                                              : member_named(argument, shown, expanded_of(i));
      if (!named) continue;
      found = true;
      take(i);
    }
    if (!found) s.unmatched.push_back(argument);
  }
  return s;
}

}  // namespace members
