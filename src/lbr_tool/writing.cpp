/*
 * Turns command-line options into the policy for writing members, and the records that come back
 * from writing into problems, notes and totals. A members::Written carries an outcome and a
 * reason: tell_written picks by outcome whether to speak and through which Tool call, and why_text
 * words the reason, for planned_text and the folder reports as well. finish_writing tells what
 * fails when the writer finishes, and the total functions sum up the counts. Several functions
 * return a bool that reports more than success or failure, so their rules matter to callers.
 */
#include "lbr_tool/writing.h"

#include <CLI/CLI.hpp>

#include "lbr_tool/shown_path.h"
#include "lbr_tool/words.h"
#include "members/facts.h"
#include "members/naming.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace lbr_tool {
namespace {

using Outcome = members::Written::Outcome;
using Why = members::Written::Why;

std::string reason(platform::Error e) { return platform::reason(e); }

}  // namespace

// Gives a fragment to stand after a path and a colon, without a capital or a full stop. The switch
// has no default, so a compiler that warns of unhandled enumerators can point at a new Why; kNone
// ends at the plain "not written".
std::string why_text(const members::Written& w) {
  switch (w.why) {
    case Why::kExists: return "exists; not replaced (-f replaces it)";
    case Why::kNotAFile: return "exists and is not a file; not replaced";
    case Why::kBeingRead: return "is the file being read; not replaced";
    // The one reason that names w.where itself. With where "a.txt" and no earlier member known, it
    // reads "a.txt is written from another in this run; not replaced (-k keeps both)".
    case Why::kTakenInRun:
      return w.where + " is written from " + (w.earlier.empty() ? "another" : w.earlier) +
             " in this run; not replaced (-k keeps both)";
    case Why::kNotWritable: return "cannot be written: " + reason(w.error) + "; not replaced";
    case Why::kTakenMeanwhile: return "exists; not replaced (-f replaces it)";
    case Why::kCannotUse: return "cannot use: " + reason(w.error);
    case Why::kCannotKeepMode:
      return "cannot give it the permissions of the file it replaces: " + reason(w.error);
    case Why::kCannotCreate: return "cannot create: " + reason(w.error);
    case Why::kCannotWriteHere: return "cannot write files there: " + reason(w.error);
    case Why::kWriteFailed: return "cannot write: " + reason(w.error);
    case Why::kCannotPutInPlace: return "cannot put in place: " + reason(w.error);
    case Why::kFolderNotAFolder: return "not a folder";
    case Why::kFolderPartNotAFolder:
      return "cannot make the folder: a part of the path is not a folder";
    case Why::kFolderIsALink:
      return "is a symbolic link; not followed, nothing written there";
    case Why::kFolderCannotMake: return "cannot make the folder: " + reason(w.error);
    case Why::kFolderCannotUse: return "cannot use: " + reason(w.error);
    case Why::kFolderNotFlushed:
      return "files written there, but the folder could not be put on disk: " +
             reason(w.error);
    case Why::kNone: break;
  }
  return "not written";
}

namespace {

// Who a problem is told of: the member for a name another output took,
// else the path or folder it is about.
void tell_problem(Tool& tool, const std::string& who, const members::Written& w) {
  // The text for kTakenInRun already begins with w.where, so putting that path in front as well
  // would say it twice.
  if (w.why == Why::kTakenInRun)
    tool.problem(who, why_text(w));
  else
    tool.problem(w.where, why_text(w));
}

void tell_removed(Tool& tool, const members::Written& w) {
  for (const std::string& path : w.removed)
    tool.note(path, "removed: a temporary file that an ended run left behind");
}

// Takes both forms in full because plural() can only add an "s", which does not make "identical
// copies" or "members are".
std::string count_text(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Call this after the command's own -f has been added: the option is looked up here, and when it
// is not found no exclusion with it is set up. CLI11 records an exclusion on both options, so one
// call for each pair is enough.
void add_existing_options(CLI::App& command, ExistingOptions& options) {
  CLI::Option* skip = command.add_flag(
      "--skip-existing", options.skip,
      "Leave files that are there alone, quietly (a run resumed writes the rest)");
  CLI::Option* update = command.add_flag(
      "-u,--update", options.update,
      "Replace a file that is there only when it is older than the member");
  skip->excludes(update);
  if (CLI::Option* force = command.get_option_no_throw("-f")) {
    force->excludes(skip);
    force->excludes(update);
  }
}

void add_date_fallback_option(CLI::App& command, std::string& fallback) {
  command
      .add_option("--date-fallback", fallback,
                  "The date of a member that has none: its library file's (the "
                  "default; SOURCE_DATE_EPOCH's when set), now, or none")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"library", "now", "none"}));
}

// The two fields answer different questions: existing is for a file already on disk, clash for a
// name another output of this run took. For existing, the first choice that is set wins, in the
// order force, skip, update, keep_both. With update and keep_both together, existing is kUpdate
// while clash is still kNumber.
members::WritePolicy write_policy(bool force, const ExistingOptions& existing,
                                  bool keep_both) {
  members::WritePolicy p;
  p.existing = force             ? members::Existing::kReplace
               : existing.skip   ? members::Existing::kSkip
               : existing.update ? members::Existing::kUpdate
               : keep_both       ? members::Existing::kNumber
                                 : members::Existing::kRefuse;
  p.clash = keep_both ? members::Clash::kNumber : members::Clash::kRefuse;
  return p;
}

bool date_rule(Tool& tool, const std::string& fallback, members::DateRule& rule) {
  std::string why;
  if (members::date_rule_of(fallback, platform::environment_value("SOURCE_DATE_EPOCH"), rule,
                            why))
    return true;
  // The status is assigned after the problem is told, so it ends as kUsage whatever problem() does
  // to it.
  tool.problem(why);
  tool.status = kUsage;
  return false;
}

// Returns false only for a refused or failed write whose folder_failed is set. A failure that
// concerns one file is told and still returns true, so the result does not mean that this member
// was written.
bool tell_written(Tool& tool, const std::string& who, const members::Written& w,
                  const std::string& why, bool verbose) {
  tell_removed(tool, w);
  switch (w.outcome) {
    case Outcome::kWritten:
      // A modification time that could not be set is a problem, but the file still counts as
      // written and the notes below still follow.
      if (w.date_error != 0)
        tool.problem(w.path, "cannot set its modification time: " + reason(w.date_error));
      if (verbose) tool.out(shown_path(w.path) + "\n");
      // At most one note is given: a number added to the name comes before a cut name, and both
      // come before the caller's own reason.
      if (w.numbered)
        tool.note(who, "written as " + w.path + " (" + w.wanted + " is taken)");
      else if (w.cut)
        tool.note(who, "written as " + w.path + " (its name is cut to the " +
                           std::to_string(members::kLongestFileName) +
                           " bytes a file name can have)");
      else if (!why.empty())
        tool.note(who, "written as " + w.path + " (" + why + ")");
      return true;
    case Outcome::kIdentical:
      tool.note(who, "the same bytes as " + w.path + " (from " + w.earlier + "); written once");
      return true;
    // These outcomes say nothing here; only temporary files that were removed have been told by
    // now.
    case Outcome::kSkipped:
    case Outcome::kDropped:
    case Outcome::kStopped:
    case Outcome::kAgain:
    case Outcome::kPlanned: return true;
    case Outcome::kRefused:
    case Outcome::kFailed:
      tell_problem(tool, who, w);
      return !w.folder_failed;
  }
  return true;
}

// The text starts with a space and stands in brackets, to be appended directly to a name; a plain
// planned write adds nothing. For kExists it says "would not be replaced", since nothing has been
// attempted, where why_text speaks of a refusal that has happened.
std::string planned_text(const members::Written& w) {
  switch (w.outcome) {
    case Outcome::kPlanned: return "";
    case Outcome::kSkipped: return " (exists; would be left alone)";
    case Outcome::kRefused:
      switch (w.why) {
        case Why::kExists: return " (exists; would not be replaced)";
        case Why::kTakenInRun: return " (" + why_text(w) + ")";
        default: return " (" + why_text(w) + ")";
      }
    default: break;
  }
  return " (" + why_text(w) + ")";
}

void tell_folder_problem(Tool& tool, const members::Written& w) {
  tool.problem(w.where, why_text(w));
}

// Goes through every record even after a failure, so that each one is told. No records at all
// gives true.
bool finish_writing(Tool& tool, members::DiskWriter& writer) {
  bool all_in_place = true;
  for (const members::Written& w : writer.finish()) {
    tool.problem(w.where, why_text(w));
    // A record with a path is about a file, and makes the result false for good.
    all_in_place = all_in_place && w.path.empty();  // a folder not flushed keeps its files
  }
  return all_in_place;
}

// The written count is shown even when it is 0, the others only when they are not. With written 5,
// skipped 2, refused 1, failed 2 and the rest 0: "5 written, 2 there already, left alone, 3 not
// written".
std::string total_text(const members::WriteCounts& c) {
  std::string text = std::to_string(c.written) + " written";
  if (c.marked != 0) text += " (" + std::to_string(c.marked) + " damaged, marked .partial or .unverified)";
  if (c.renamed != 0) text += ", " + std::to_string(c.renamed) + " renamed";
  if (c.identical != 0)
    text += ", " + count_text(c.identical, "identical copy", "identical copies") +
            " written once";
  if (c.damaged != 0) text += ", " + std::to_string(c.damaged) + " damaged left out";
  if (c.skipped != 0) text += ", " + std::to_string(c.skipped) + " there already, left alone";
  if (c.refused + c.failed != 0) text += ", " + std::to_string(c.refused + c.failed) + " not written";
  if (c.not_reached != 0)
    text += ", " + std::to_string(c.not_reached) + " not reached (the run stopped)";
  return text;
}

void tell_total(Tool& tool, const std::string& where, const members::WriteCounts& c) {
  if (!c.anything_to_tell()) return;
  const std::string text = total_text(c);
  if (where.empty())
    tool.note("total", text);
  else
    tool.note(where, "total: " + text);
}

// Gives one note for the whole library, with the first such member as the example. For three
// members it begins "3 members are dated later" and the example is followed by ", ..."; for one
// member the dots are left out.
void tell_dates(Tool& tool, const std::string& path, const members::Dates& dates) {
  if (dates.later_than_file() == 0) return;
  const members::LocalTime& t = dates.first_later_date();
  // iso_moment takes only a decode::Moment, so the local time is copied over field by field,
  // narrowed to that type's smaller integers.
  decode::Moment m;
  m.year = uint16_t(t.date.year);
  m.month = uint8_t(t.date.month);
  m.day = uint8_t(t.date.day);
  m.hour = uint8_t(t.time.hour);
  m.minute = uint8_t(t.time.minute);
  m.second = uint8_t(t.time.second);
  std::string first = dates.first_later() + " " + iso_moment(m);
  size_t n = dates.later_than_file();
  tool.note(path, count_text(n, "member is", "members are") +
                      " dated later than the library file itself (" + first +
                      (n > 1 ? ", ..." : "") + "): given the date of an undated one");
}

// Returns true when at least one problem was counted for the member, and false when there was none
// to tell.
bool tell_not_written(Tool& tool, const std::string& path, core::Library& lib,
                      const members::MemberData& data) {
  // Only a CRC known to be bad counts against the stored bytes; one in any other state does not.
  bool stored_sound =
      !data.read().sectors_missing && data.crc_state() != members::CrcState::kBad;
  bool decodes = members::decode_problem(data.decoded()).empty();
  // The --raw command is suggested only when the stored bytes are sound and decoding is what
  // failed. With missing sectors or a bad CRC, the raw bytes would be damaged too, so the shorter
  // suffix is used.
  std::string suffix = stored_sound && !decodes
                           ? "; not written (lbr extract --raw " + path + " " +
                                 members::member_name(data.entry()) + " writes the stored bytes)"
                           : "; not written";
  return report_member_problems(tool, path, lib, data, suffix) > 0;
}

}  // namespace lbr_tool
