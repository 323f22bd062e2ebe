/*
 * Turns a command's arguments into member slots and tells whether a path can serve as input.
 * Matching itself is left to the members layer; the code here reports each unmatched argument
 * through Tool. Both the report and the input check probe the disk for a library.
 */
#include "lbr_tool/select.h"

#include <CLI/CLI.hpp>

#include "decode/decode.h"
#include "members/naming.h"

namespace lbr_tool {
namespace {

// True when the path is a library of its own.
bool library_on_disk(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  if (tool.files.info_by_name(path, info) != 0 || !info.regular) return false;
  core::Library probe(tool.files, tool.clock);
  return core::open_library(probe, path, core::Access::kReadOnly).opened();
}

}  // namespace

bool input_on_disk(Tool& tool, const std::string& path) {
  platform::FileInfo info;
  if (tool.files.info_by_name(path, info) != 0 || !info.regular) return false;
  if (library_on_disk(tool, path)) return true;
  platform::Handle h = platform::kNoHandle;
  if (tool.files.open(path, platform::OpenMode::kRead, h) != 0) return false;
  platform::File file(tool.files, h);
  uint8_t head[2];
  size_t got = 0;
  if (platform::read_fully(tool.files, h, head, sizeof head, got) != 0) return false;
  // Only the got bytes count: a file shorter than two bytes leaves the rest of head unset.
  return decode::detect(head, got) != decode::Method::kNone;
}

std::vector<int> select_members(Tool& tool, const std::string& library_path,
                                core::Library& lib,
                                const std::vector<std::string>& arguments,
                                members::MatchBy by, const members::Exclusions& excluded) {
  members::Selection chosen = members::select_members(lib, arguments, by, excluded);
  for (const std::string& argument : chosen.unmatched) {
    std::string what = "no such member";
    // A second library typed after the first is taken as a MEMBER argument, so the message points
    // to export.
    if (library_on_disk(tool, argument))
      what += "; " + argument +
              " is a library of its own (lbr export -o DIR/ LIBRARY... extracts "
              "several libraries, each into a folder of its own)";
    tool.problem(library_path + ": " + argument, what);
  }
  return chosen.slots;
}

void add_exclude_option(CLI::App& command, members::Exclusions& excluded,
                        const std::string& what) {
  // The option writes into excluded, which must outlive parsing. Each -x takes exactly one value:
  // in "-x *.BAK A.LBR", A.LBR stays a positional argument. TakeAll keeps the patterns of every
  // repeated -x.
  command
      .add_option("-x,--exclude", excluded.patterns,
                  "Leave out " + what +
                      " that PATTERN names (* and ?, any letter case, as MEMBER "
                      "arguments match); as often as wanted")
      ->type_name("PATTERN")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace lbr_tool
