// lbr pack -z METHOD and lbr pack --expand: the members written anew while
// the reorganize copies them (core::ReorganizeHooks::rewrite), so that the
// library's name holds the whole old library or the whole new one.
//
// -z: each plain member compressed, under the name the programs of the day
// gave it (FOO.DOC crunched: FOO.DZC), when that takes fewer sectors; a
// member compressed already, one that would take no fewer sectors, one
// whose new name another member has or takes, and one whose CRC does not
// match (told: compressing it would hide the damage) are copied as they
// are. --expand: each compressed member expanded under the original name
// its header holds (made safe, and a member name); one whose name is no
// member name or is another member's, one that would expand to more than a
// member holds, and one that does not decode whole or fails its CRC (told)
// stay as they are. Every other member is copied as it is.
#pragma once

#include <string>
#include <vector>

#include "core/names.h"
#include "core/reorganize.h"
#include "decode/decode.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

class PackRewriter {
 public:
  enum class Direction { kCompress, kExpand };
  // `method` for kCompress.
  PackRewriter(Tool& tool, const std::string& library, Direction direction,
               decode::Method method);

  // The new library's member from the old one's (the reorganize's hook).
  core::Rewrite rewrite(core::Library& old, const core::DirectoryEntry& member,
                        core::MemberWriter& out);

  // Once the new library is in place: what became of the members, a line
  // with -v for each, the notes and the counts.
  void tell_done() const;

 private:
  // What became of one member, for the lines told at the end.
  struct Done {
    std::string member;    // as it was
    std::string became;    // its new name; "" when copied as it was
    std::string why;       // why it was copied as it was; "" for a plain copy
    bool noted = false;    // `why` is told as a note, not only with -v
    uint64_t before = 0, after = 0;
  };
  enum class Kept { kNoGain, kAlready, kNameTaken, kTooLarge, kNoName, kDamaged, kCount };

  void first_look(const core::Library& old);
  bool name_free(const core::NameField& name, const core::DirectoryEntry& member) const;
  core::Rewrite compress(core::Library& old, const core::DirectoryEntry& member,
                         core::MemberWriter& out, Done& done);
  core::Rewrite expand(core::Library& old, const core::DirectoryEntry& member,
                       core::MemberWriter& out, Done& done);
  core::Rewrite keep(Done& done, Kept why, const std::string& words, bool noted);

  Tool& tool_;
  std::string library_;
  Direction direction_;
  decode::Method method_;
  bool looked_ = false;
  // The old members' names, and the names given in this run.
  std::vector<core::NameField> old_names_;
  std::vector<const core::DirectoryEntry*> old_slots_;  // whose each name is
  std::vector<core::NameField> given_;
  std::vector<Done> done_;
  size_t rewritten_ = 0;
  size_t kept_[size_t(Kept::kCount)] = {};
};

}  // namespace lbr_tool
