// What the lbr commands that put files on disk (extract, expand, salvage,
// repair; export's tree) share above the writer (members/disk.h): the
// options that choose its policy and the date rule, and the words of what
// became of each file and of the run.
#pragma once

#include <string>

#include "core/library.h"
#include "lbr_tool/tool.h"
#include "members/dates.h"
#include "members/disk.h"
#include "members/member_data.h"
#include "members/naming.h"

namespace CLI {
class App;
}

namespace lbr_tool {

// --skip-existing and -u/--update (against -f and each other).
struct ExistingOptions {
  bool skip = false;
  bool update = false;
};
void add_existing_options(CLI::App& command, ExistingOptions& options);

// --date-fallback=library|now|none.
void add_date_fallback_option(CLI::App& command, std::string& fallback);

// The writer's policy of extract and expand: a file that is there is
// replaced (-f), left alone (--skip-existing), replaced when older (-u),
// kept beside a numbered one (-k) or refused; an output whose name an
// earlier one of the run took is numbered with -k, else refused; one of
// the same bytes is written once.
members::WritePolicy write_policy(bool force, const ExistingOptions& existing,
                                  bool keep_both);

// The run's date rule from --date-fallback and SOURCE_DATE_EPOCH; false,
// told, the status 2, for a value that is no rule.
bool date_rule(Tool& tool, const std::string& fallback, members::DateRule& rule);

// Tells what became of one file, `who` naming what it came from ("LIB:
// MEMBER", or the file expanded): a problem for one refused or failed, a
// note for one written under another name than it holds (`why`: why its
// name is not the one it holds, "" when it is; a numbered or cut name
// says its own) or written once for two, its path on standard output with
// `verbose`; nothing for one left alone. False when no more can be
// written where it was to go (a folder that takes no file, a full disk).
bool tell_written(Tool& tool, const std::string& who, const members::Written& w,
                  const std::string& why, bool verbose);

// The words of a refusal or failure, without the path it is about:
// "exists; not replaced (-f replaces it)", "cannot write: ...".
std::string why_text(const members::Written& w);

// What a dry run says after "WHO -> PATH": "" when it would be written,
// " (exists; would not be replaced)", ...
std::string planned_text(const members::Written& w);

// A folder that cannot be used (DiskWriter::prepare), told.
void tell_folder_problem(Tool& tool, const members::Written& w);

// Puts the run's files in place (DiskWriter::finish) and tells what
// failed then; false when a file could not be put in place.
bool finish_writing(Tool& tool, members::DiskWriter& writer);

// "lbr: [WHERE: ]N written, M renamed, K identical copies written once, D
// damaged left out, ..." on standard error, when anything was left out or
// written under another name; nothing otherwise.
void tell_total(Tool& tool, const std::string& where, const members::WriteCounts& counts);
// Its words after "total: ": "N written, M renamed, ...".
std::string total_text(const members::WriteCounts& counts);

// The note, once for a library, that members' own dates later than the
// library file were passed over.
void tell_dates(Tool& tool, const std::string& path, const members::Dates& dates);

// Tells what keeps a member read through from being written; false when
// nothing does. Only a member whose stored bytes are sound but do not
// decode can be had with --raw, or with lbr cat --raw.
bool tell_not_written(Tool& tool, const std::string& path, core::Library& lib,
                      const members::MemberData& data);

// "DIR/NAME" (members/naming.h).
using members::path_in;

}  // namespace lbr_tool
