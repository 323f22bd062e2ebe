/*
 * Decides, for one member at a time as the reorganize copies the library, whether it goes over as
 * it is or under a new name with new contents. rewrite() passes the member to compress() or
 * expand(), whose verdict says which: a default core::Rewrite copies the old member, kRewritten
 * takes what went into `out`, kStop ends the run. Names of the old library, gathered at the first
 * call, and names given since keep two members from ending up alike. What became of each member
 * waits in done_ and kept_ until tell_done(), which belongs after the new library is in place.
 */
#include "lbr_tool/pack_rewrite.h"

#include "encode/encode.h"
#include "lbr_tool/new_member_name.h"
#include "lbr_tool/words.h"
#include "members/compressing.h"
#include "members/facts.h"
#include "members/member_data.h"
#include "members/methods.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

// Puts the two names in a list and asks for an earlier match of entry 1; the answer 0 is entry 0,
// so they are the same.
bool same_name(const core::NameField& a, const core::NameField& b) {
  return core::earlier_same_name({a, b}, 1) == 0;
}

core::NameField field_of(const std::string& name) {
  core::NameField field{};
  core::to_directory_name(name.c_str(), field.data());
  return field;
}

std::string shown(const core::NameField& field) {
  char text[core::kDisplayNameBytes];
  core::to_display_name(field.data(), text);
  return text;
}

// The caller tells its problem before this, since pack's own tell() says nothing of a stopped run.
core::Rewrite stop() {
  core::Rewrite r;
  r.verdict = core::Rewrite::Verdict::kStop;
  return r;
}

core::Rewrite rewritten(const core::NameField& field) {
  core::Rewrite r;
  r.verdict = core::Rewrite::Verdict::kRewritten;
  std::copy(field.begin(), field.end(), r.name);
  return r;
}

}  // namespace

PackRewriter::PackRewriter(Tool& tool, const std::string& library, Direction direction,
                           decode::Method method)
    : tool_(tool), library_(library), direction_(direction), method_(method) {}

// The old members' names, once the library is taken.
void PackRewriter::first_look(const core::Library& old) {
  looked_ = true;
  for (int i : core::member_slots(old)) {
    // Taken through the display form and field_of(), as each new name is, so that name_free()
    // compares fields made the same way.
    old_names_.push_back(field_of(core::display_name(old.directory[i].name)));
    // Points into old.directory, entry for entry with old_names_; the directory must stay where it
    // is while members are rewritten.
    old_slots_.push_back(&old.directory[i]);
  }
}

// A name no other member has, and none that this run has given.
bool PackRewriter::name_free(const core::NameField& name,
                             const core::DirectoryEntry& member) const {
  // A member is known by its address, so `member` must be the directory's own entry, not a copy.
  // It may take its own name again, but another's old name stays taken even if that one is renamed
  // in this run.
  for (size_t i = 0; i < old_names_.size(); ++i)
    if (old_slots_[i] != &member && same_name(old_names_[i], name)) return false;
  // Two compressed members that both hold FOO.DOC: the first gets the name, the second finds it
  // here and is kept.
  for (const core::NameField& given : given_)
    if (same_name(given, name)) return false;
  return true;
}

// Leaves done.became empty, by which tell_done() knows a copied member from a rewritten one, and
// counts the reason for the closing note.
core::Rewrite PackRewriter::keep(Done& done, Kept why, const std::string& words, bool noted) {
  ++kept_[size_t(why)];
  done.why = words;
  done.noted = noted;
  return core::Rewrite{};
}

core::Rewrite PackRewriter::rewrite(core::Library& old, const core::DirectoryEntry& member,
                                    core::MemberWriter& out) {
  if (!looked_) first_look(old);
  Done done;
  done.member = members::member_name(member);
  done.before = core::member_size(member);
  core::Rewrite r = direction_ == Direction::kCompress ? compress(old, member, out, done)
                                                       : expand(old, member, out, done);
  if (r.verdict == core::Rewrite::Verdict::kRewritten) ++rewritten_;
  // Added after the call, since compress() and expand() fill it in; a stopped run leaves its entry
  // too, but pack() then never calls tell_done().
  done_.push_back(done);
  return r;
}

core::Rewrite PackRewriter::compress(core::Library& old, const core::DirectoryEntry& member,
                                     core::MemberWriter& out, Done& done) {
  const std::string with = members::compressed_with(method_);
  members::MemberData data(old, member);
  if (!data.start()) {
    report_read_failure(tool_, library_, data.read());
    return stop();
  }
  if (data.compressed()) return keep(done, Kept::kAlready, "compressed already", false);
  bytes::NullSink nothing;
  // A first pass that writes nothing: the CRC can be judged only when all the data has gone by,
  // and it must be before compress_member() reads the member again.
  data.pass(nothing, false);
  if (!data.read_ok()) {
    report_read_failure(tool_, library_, data.read());
    return stop();
  }
  if (data.crc_state() == members::CrcState::kBad) {
    tool_.problem(library_, done.member + ": its CRC does not match; copied as it is, not " +
                                with);
    return keep(done, Kept::kDamaged, "damaged", false);
  }
  const std::string name =
      encode::compressed_member_name(core::display_name(member.name), method_);
  const core::NameField field = field_of(name);
  if (!name_free(field, member))
    return keep(done, Kept::kNameTaken,
                "its new name " + shown(field) + " is another member's", true);
  members::Compressed c = members::compress_member(old, member, method_, out);
  using Outcome = members::Compressed::Outcome;
  switch (c.outcome) {
    case Outcome::kCompressed:
      // Only a name really used is recorded; a member kept for no gain leaves its would-be name
      // free for a later one.
      given_.push_back(field);
      done.became = shown(field);
      done.after = c.written;
      return rewritten(field);
    case Outcome::kNoGain:
      return keep(done, Kept::kNoGain, "takes no fewer sectors " + with, false);
    case Outcome::kAlreadyCompressed:
      return keep(done, Kept::kAlready, "compressed already", false);
    case Outcome::kTooLarge:
      return keep(done, Kept::kTooLarge, members::compressed_problem(c), true);
    case Outcome::kBadName:
      return keep(done, Kept::kNoName, members::compressed_problem(c), true);
    case Outcome::kSinkFailed: return core::Rewrite{};  // the reorganize tells it
    case Outcome::kReadFailed:
    case Outcome::kInputChanged: break;
  }
  // Both reading failures come here: told once, then the whole run stops and the old library
  // stays.
  tool_.problem(library_, members::compressed_problem(c));
  return stop();
}

core::Rewrite PackRewriter::expand(core::Library& old, const core::DirectoryEntry& member,
                                   core::MemberWriter& out, Done& done) {
  members::MemberData data(old, member);
  if (!data.start()) {
    report_read_failure(tool_, library_, data.read());
    return stop();
  }
  // A plain member is no exception worth telling here, so it skips keep(): it is listed as copied,
  // but not counted in the closing note.
  if (!data.compressed()) return core::Rewrite{};
  if (!data.expandable()) {
    // Nothing has been decoded yet, so the header's findings are put into a Result by hand for
    // decode_problem() to word.
    decode::Result r;
    r.outcome = data.header_outcome();
    r.header = data.header();
    r.detail = data.header_detail();
    tool_.problem(library_, done.member + ": " + members::decode_problem(r) +
                                "; copied as it is, not expanded");
    return keep(done, Kept::kDamaged, "damaged", false);
  }
  members::OutputName original = members::original_output_name(data.header());
  const std::string& name = original.file;
  // Tested before field_of(), which reports nothing about a name that does not fit.
  if (name.empty() || !core::fits_member_name(name) ||
      !reserved_character_problem(name).empty())
    return keep(done, Kept::kNoName,
                "the name it holds, \"" + members::shown_original_name(data.header().name) +
                    "\", is no member name",
                true);
  const core::NameField field = field_of(name);
  if (!name_free(field, member))
    return keep(done, Kept::kNameTaken, "the name it holds, " + shown(field) +
                                            ", is another member's",
                true);
  // Writes into `out` before the data is known to be whole. Each return below without kRewritten
  // counts on the reorganize to drop those bytes and copy the old member.
  data.pass(out, true);
  if (!data.read_ok()) {
    report_read_failure(tool_, library_, data.read());
    return stop();
  }
  if (out.failed()) return core::Rewrite{};  // the reorganize tells it
  // Comes before the decoding and CRC checks, so an expansion that overfills the member is told as
  // too large and not as damaged.
  if (out.full())
    return keep(done, Kept::kTooLarge,
                "expands to more than a member holds (" +
                    std::to_string(members::kMemberInputMax) + " bytes)",
                true);
  std::string problem = members::decode_problem(data.decoded());
  if (problem.empty() && data.crc_state() == members::CrcState::kBad)
    problem = "its CRC does not match";
  if (!problem.empty()) {
    tool_.problem(library_, done.member + ": " + problem + "; copied as it is, not expanded");
    return keep(done, Kept::kDamaged, "damaged", false);
  }
  // Here `why` goes with a new name, not with a plain copy: tell_done() then adds a note on how
  // the name was come by.
  if (!original.why.empty()) done.why = original.why;
  given_.push_back(field);
  done.became = shown(field);
  done.after = out.written();
  return rewritten(field);
}

void PackRewriter::tell_done() const {
  const bool compressing = direction_ == Direction::kCompress;
  const std::string verb = compressing ? members::compressed_with(method_) : "expanded";
  for (const Done& d : done_) {
    const std::string lead = library_ + ": " + d.member + ": ";
    if (!d.became.empty()) {
      tool_.done(lead + verb + " as " + d.became + " (" + std::to_string(d.before) + " -> " +
                 std::to_string(d.after) + " bytes)");
      if (!d.why.empty()) tool_.note(library_ + ": " + d.member, "expanded as " + d.became +
                                                                     " (" + d.why + ")");
      continue;
    }
    tool_.done(lead + "copied" + (d.why.empty() ? "" : " (" + d.why + ")"));
    if (d.noted) tool_.note(library_ + ": " + d.member, d.why + "; copied as it is");
  }
  size_t kept = 0;
  for (size_t n : kept_) kept += n;
  // No closing note when nothing was kept for a reason, as when --expand meets only plain members.
  if (kept == 0) return;
  // Why members were copied as they are, by Kept, for one and for more.
  static const char* const kWhy[][2] = {
      {"takes no fewer sectors ", "take no fewer sectors "},
      {"is compressed already", "are compressed already"},
      {"would take another member's name", "would take other members' names"},
      {"would be too long for a member", "would be too long for a member"},
      {"has a name no header or member can hold", "have names no header or member can hold"},
      {"is damaged", "are damaged"},
  };
  std::string parts;
  // kWhy is indexed by Kept, so its rows must follow the enum's order and a new reason needs a row
  // there. With one name taken and two damaged, parts becomes "1 would take another member's name,
  // 2 are damaged".
  for (size_t i = 0; i < size_t(Kept::kCount); ++i) {
    if (kept_[i] == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(kept_[i]) + " " + kWhy[i][kept_[i] == 1 ? 0 : 1];
    // The wording for no gain ends in a space, and the verb completes it.
    if (i == size_t(Kept::kNoGain)) parts += verb;
  }
  tool_.note(library_, plural(rewritten_, "member") + " " + verb + ", " +
                           plural(kept, compressing ? "member" : "compressed member") +
                           " copied as " + (kept == 1 ? "it is" : "they are") + " (" + parts +
                           ")");
}

}  // namespace lbr_tool
