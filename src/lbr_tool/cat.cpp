// lbr cat: members' contents to standard output, expanded unless --raw;
// with no MEMBER every live member, in directory order, as unzip -p
// writes them.
#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "lbr_tool/damaged_compressed.h"
#include "lbr_tool/open.h"
#include "lbr_tool/overlap.h"
#include "lbr_tool/select.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "members/facts.h"
#include "members/member_data.h"
#include "members/methods.h"

namespace lbr_tool {
namespace {

struct CatOptions {
  bool raw = false;
  TextOption text;
  bool overlapping = false;
  members::Exclusions excluded;
  std::string library;
  std::vector<std::string> members;
};

// Takes one of three ways: a damaged compressed file, a whole one, or the members of a library.
// Each content gets a TextSink of its own, built with that content's name, over the one console
// sink.
void cat(Tool& tool, const CatOptions& options) {
  members::OpenedInput opened;
  platform::ConsoleSink sink(tool.console);
  if (!open_or_tell(tool, options.library, core::Access::kReadOnly, opened,
                    members::Standalone::kTaken)) {
    // A compressed file damaged part-way (told): what decodes before the
    // damage is written all the same.
    DamagedCompressed damaged(tool);
    // look() comes last, so it is not called at all when members are named or --raw is given.
    if (options.members.empty() && !options.raw && damaged.look(options.library)) {
      members::TextSink text(sink, options.text.settings(), damaged.header().name);
      if (damaged.pass(text) == 0) text.finish();
    }
    return;
  }
  if (opened.standalone()) {
    if (!options.members.empty()) {
      tool.problem(options.library,
                   std::string("a ") + members::method_adjective(opened.expansion().header.method) +
                       " file, not a library: it has no members to name");
      return;
    }
    if (options.raw) {
      tool.problem(options.library, "--raw: a compressed file as stored is the file itself");
      return;
    }
    members::TextSink text(sink, options.text.settings(), opened.expansion().header.name);
    opened.pass_standalone(text);
    text.finish();
    return;
  }
  core::Library& lib = opened.lib();
  // Made once, before the loop, so that one check sees each selected slot in turn; a slot it turns
  // down is skipped and the rest go on.
  OverlapCheck overlap(lib, options.overlapping);
  for (int slot : select_members(tool, options.library, lib, options.members,
                                 members::MatchBy::kStoredOrExpanded, options.excluded)) {
    if (!overlap.may_write(tool, options.library, slot)) continue;
    members::MemberData data(lib, slot);
    // When start() fails, the name is left empty and pass() is skipped; read_ok() then tells a
    // failed read from a problem of this member alone.
    bool started = data.start();
    members::TextSink text(sink, options.text.settings(),
                           started ? members::text_name(data, !options.raw) : "");
    if (started) data.pass(text, !options.raw);
    // A failed read ends the whole command before finish(), with later members not tried. Other
    // problems are reported after the member's text, and the loop goes on.
    if (!data.read_ok()) {
      report_read_failure(tool, options.library, data.read());
      return;
    }
    text.finish();
    report_member_problems(tool, options.library, lib, data);
  }
}

}  // namespace

void add_cat_command(CLI::App& command, Tool& tool) {
  // The parser writes into these fields and the callback reads them after this function has
  // returned; the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<CatOptions>();
  CLI::App* cmd = &command;
  add_text_option(*cmd, options->text);
  // CLI11 looks up an excluded name at once and throws when it is not there, so add_text_option
  // has to run first.
  cmd->add_flag("--raw", options->raw, "The stored bytes, compressed members not expanded")
      ->excludes("-a")
      ->excludes("--text");
  add_overlapping_option(*cmd, options->overlapping);
  add_exclude_option(*cmd, options->excluded);
  add_library_argument(*cmd, options->library, "The library");
  cmd->add_option("MEMBER", options->members,
                  "Members (default: all, in directory order): names or patterns with * "
                  "and ?, any letter case, stored or expanded names (none for a "
                  "compressed file)");
  cmd->callback([&tool, options] { cat(tool, *options); });
}

}  // namespace lbr_tool
