// lbr list: one line per live member, its size and the name it is
// written under (a compressed member's original name; --stored: the
// stored name); with -l every fact of it, read from its bytes; with
// --json one document for the run. MEMBER patterns after the libraries
// and -x choose members as extract chooses them; --paths puts the
// library's path on every line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/extents.h"
#include "core/library.h"
#include "lbr_tool/collect.h"
#include "lbr_tool/json.h"
#include "lbr_tool/open.h"
#include "lbr_tool/select.h"
#include "lbr_tool/shown_path.h"
#include "lbr_tool/tool.h"
#include "lbr_tool/words.h"
#include "members/facts.h"
#include "members/methods.h"
#include "members/naming.h"
#include "members/select.h"

namespace lbr_tool {
namespace {

struct ListOptions {
  bool long_form = false;
  bool json = false;
  bool recursive = false;
  bool stored = false;  // stored names in the short form
  bool paths = false;   // the library's path on every line
  members::Exclusions excluded;
  std::vector<std::string> arguments;  // libraries, then MEMBER patterns
  // Taken apart from the arguments (split_arguments).
  std::vector<std::string> libraries;
  std::vector<std::string> patterns;
};

// What a run chose and found of the MEMBER patterns: those that matched a
// member of some library listed.
struct Matches {
  std::vector<bool> matched;  // one for each pattern
  size_t libraries = 0;       // listed with patterns
};

// Past the first argument, which is always a library, an argument is a
// library when it is "-", names something there that is no regular file
// (a folder, a FIFO), a file that holds a library or a compressed file or
// is named as a library (.LBR, .LQR, .LZR, .LYR, any case), or when it
// names nothing there but has a "/" or a library's ending without a
// wildcard (so that it is told missing). Any other argument is a MEMBER
// pattern: a member's name that is also a file there (one extracted
// before) is still a pattern.
bool names_an_input(Tool& tool, const std::string& argument) {
  if (argument == "-") return true;
  const std::string name = members::last_part(argument);
  const bool library_name = members::library_stem(name) != name;
  platform::FileInfo info;
  if (tool.files.info_by_name(argument, info) != 0) {
    if (argument.find('/') != std::string::npos) return true;
    return library_name && name.find_first_of("*?") == std::string::npos;
  }
  if (!info.regular || library_name) return true;
  return input_on_disk(tool, argument);
}

void split_arguments(Tool& tool, ListOptions& o) {
  for (size_t i = 0; i < o.arguments.size(); ++i) {
    const std::string& a = o.arguments[i];
    if (i == 0 || names_an_input(tool, a))
      o.libraries.push_back(a);
    else
      o.patterns.push_back(a);
  }
}

// Keeps a column filled when its value is empty, so the columns after it stay in place.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// "    SIZE  NAME": the stored size, the name given.
std::string short_line(uint64_t bytes, const std::string& name) {
  char size[32];
  std::snprintf(size, sizeof size, "%8llu  ", static_cast<unsigned long long>(bytes));
  return size + name + "\n";
}

// A line of the run's output: with --paths, after "PATH: ".
std::string line_of(const ListOptions& options, const std::string& path, const std::string& line) {
  if (!options.paths) return line;
  return shown_path(members::input_name(path)) + ": " + line;
}

// size, sectors, index, pad, CRC, created, changed, what --text makes of
// it, name, and what a compressed member expands to.
std::string long_line(const members::MemberFacts& f) {
  char head[112];
  std::snprintf(head, sizeof head, "%8u %6u %6u %4u  %-12s  %-19s  %-19s  %-4s  ",
                f.size, f.sectors, f.index, f.pad, members::crc_state_name(f.crc),
                or_dash(iso_date(f.created_day, f.created_time)).c_str(),
                or_dash(iso_date(f.changed_day, f.changed_time)).c_str(),
                f.text ? members::text_kind_column(*f.text) : "-");
  std::string line = head + f.name;
  const members::CompressedFacts& c = f.compressed;
  if (c.method != decode::Method::kNone) {
    line += "  " + std::string(members::method_name(c.method)) + " " +
            or_dash(c.original_name);
    if (c.decoded && c.problem.empty())
      line += " (" + std::to_string(c.expanded_size) + " bytes)";
    else if (!c.problem.empty())
      line += " (does not decode)";
  }
  if (f.checksum_only) line += "  [checksum only]";
  return line + "\n";
}

// The column heads of the long form, each over its column.
std::string long_heading() {
  char head[128];
  std::snprintf(head, sizeof head, "%8s %6s %6s %4s  %-12s  %-19s  %-19s  %-4s  %s\n", "bytes",
                "sects", "index", "pad", "crc", "created", "changed", "text", "name");
  return head;
}

std::string crc_text(const core::Library& lib) {
  if (!lib.directory_crc_present) return "not recorded";
  return lib.directory_crc_mismatch ? "bad" : "ok";
}

nlohmann::ordered_json directory_json(members::OpenedInput& opened) {
  core::Library& lib = opened.lib();
  const core::DirectoryEntry& head = lib.directory[0];
  core::EntryCounts counts = core::count_entries(lib);
  nlohmann::ordered_json d;
  d["entries"] = lib.entry_count;
  d["sectors"] = head.length;
  d["active"] = counts.members;
  d["deleted"] = counts.deleted;
  d["free"] = counts.empty;
  d["crc"] = crc_text(lib);
  d["stored_crc"] = head.crc;
  d["created"] = string_or_null(iso_date(head.created_date, head.created_time));
  d["changed"] = string_or_null(iso_date(head.changed_date, head.changed_time));
  return d;
}

nlohmann::ordered_json expansion_json(const members::OpenedInput& opened) {
  if (!opened.from_compressed()) return nullptr;
  const decode::Result& r = opened.expansion();
  return {{"method", members::method_name(r.header.method)},
          {"original_name", members::shown_original_name(r.header.name)},
          {"original_name_hex", hex_of_bytes(r.header.name)},
          {"expanded_size", r.decoded_size}};
}

std::string totals_line(members::OpenedInput& opened, uint32_t trimmed) {
  core::Library& lib = opened.lib();
  core::EntryCounts counts = core::count_entries(lib);
  std::string line = plural(size_t(counts.members), "member") + ", " +
                     std::to_string(counts.deleted) + " deleted, " +
                     std::to_string(counts.empty) + " free of " +
                     std::to_string(lib.entry_count) + " entries; directory CRC " +
                     crc_text(lib);
  if (opened.from_compressed())
    line += std::string("; from a ") + members::method_adjective(opened.expansion().header.method) +
            " file";
  if (trimmed != 0) line += "; " + trimmed_text(trimmed);
  return line + "\n";
}

// The facts of one member; with `read`, from its bytes too. false when the
// library could not be read.
bool member_facts(Tool& tool, const std::string& path, members::OpenedInput& opened,
                  const core::SharedSectors& shared, int slot, bool read,
                  members::MemberFacts& facts) {
  core::Library& lib = opened.lib();
  facts = members::entry_facts(lib.directory[slot], slot);
  facts.shares_directory = shared.directory;
  facts.shares_with = shared.members;
  if (!read) return true;
  members::MemberData data(lib, slot);
  std::optional<members::TextKind> kind;
  if (data.start()) {
    members::TextJudge judge(members::text_name(data, true));
    data.pass(judge, true);
    kind = judge.finish();
  }
  if (!data.read_ok()) {
    report_read_failure(tool, path, data.read());
    return false;
  }
  members::add_read_facts(lib, data, facts);
  facts.checksum_only =
      members::checksum_only(facts.crc, data.compressed() || opened.from_compressed());
  if (members::text_judged(lib, data)) facts.text = kind;
  report_member_problems(tool, path, lib, data);
  return true;
}

// The facts of a compressed file that stands alone, as of a member.
members::CompressedFacts standalone_facts(const members::OpenedInput& opened) {
  const decode::Result& r = opened.expansion();
  members::CompressedFacts c;
  members::fill_compressed_facts(r.header, r, true, c);
  return c;
}

// A compressed file that holds no library: its size expanded and its
// name; with -l its method, stored size and date too.
bool list_standalone(Tool& tool, const ListOptions& options, const members::OpenedInput& opened,
                     bool titled, bool after_another, Matches& matches,
                     nlohmann::ordered_json& document) {
  members::CompressedFacts c = standalone_facts(opened);
  uint64_t stored = opened.file_size();
  // Chosen as a member is, by its own file name or the name it holds.
  const std::string own = members::last_part(opened.path());
  if (options.excluded.excludes(own, c.original_name)) return false;
  if (!options.patterns.empty()) {
    bool named = false;
    for (size_t i = 0; i < options.patterns.size(); ++i)
      if (members::member_named(options.patterns[i], own, c.original_name))
        named = matches.matched[i] = true;
    if (!named) return false;
  }
  // A file of its own records no CRC: its checksum alone guards it.
  const bool checksum_only = members::checksum_only(members::CrcState::kNotRecorded, true);
  if (options.json) {
    document.push_back({{"library", opened.path()},
                        {"compressed", compressed_json(c)},
                        {"size", stored},
                        {"checksum_only", checksum_only},
                        {"directory", nullptr},
                        {"members", nullptr}});
    return true;
  }
  std::string text = after_another && !options.paths ? "\n" : "";
  if (titled && !options.paths) text += shown_path(members::input_name(opened.path())) + ":\n";
  char line[160];
  if (options.long_form) {
    std::string date = iso_moment(c.stamp_modified);
    if (date.empty()) date = iso_moment(c.stamp_created);
    if (date.empty()) date = iso_moment(c.squeeze_date);
    std::snprintf(line, sizeof line, "%8s %8s  %-10s  %-19s  %s\n", "bytes", "stored",
                  "method", "date", "name");
    if (!options.paths) text += line;
    std::snprintf(line, sizeof line, "%8llu %8llu  %-10s  %-19s  ",
                  static_cast<unsigned long long>(c.expanded_size),
                  static_cast<unsigned long long>(stored), members::method_name(c.method),
                  or_dash(date).c_str());
    const std::string& path = opened.path();
    text += line_of(options, path,
                    line + c.original_name + (checksum_only ? "  [checksum only]" : "") + "\n");
    text += line_of(options, path,
                    std::string("a ") + members::method_adjective(c.method) +
                        " file, not a library\n");
  } else {
    text += options.paths ? line_of(options, opened.path(), c.original_name + "\n")
                          : short_line(c.expanded_size, c.original_name);
  }
  tool.out(text);
  return true;
}

// The members to list, in directory order: those the patterns name (each
// pattern that names one marked in `matches`), less those -x leaves out.
std::vector<int> chosen_slots(const ListOptions& options, core::Library& lib, Matches& matches) {
  std::vector<int> slots;
  if (options.patterns.empty()) {
    slots = members::select_members(lib, {}, members::MatchBy::kStoredOrExpanded,
                                    options.excluded)
                .slots;
  } else {
    ++matches.libraries;
    for (size_t i = 0; i < options.patterns.size(); ++i) {
      members::Selection one = members::select_members(
          lib, {options.patterns[i]}, members::MatchBy::kStoredOrExpanded, options.excluded);
      if (one.unmatched.empty()) matches.matched[i] = true;
      slots.insert(slots.end(), one.slots.begin(), one.slots.end());
    }
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  }
  return slots;
}

// Lists one library; false when it could not be opened or, given
// patterns, nothing in it was listed.
bool list_library(Tool& tool, const ListOptions& options, const std::string& path,
                  bool titled, bool after_another, Matches& matches,
                  nlohmann::ordered_json& document) {
  members::OpenedInput opened;
  if (!open_or_tell(tool, path, core::Access::kReadOnly, opened, members::Standalone::kTaken))
    return false;
  if (opened.standalone())
    return list_standalone(tool, options, opened, titled, after_another, matches, document);
  core::Library& lib = opened.lib();
  bool read = options.long_form || options.json;
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  uint32_t trimmed = 0;
  std::vector<int> slots = chosen_slots(options, lib, matches);
  // Given patterns, a library none of whose members they name is left out
  // of the listing (not of the JSON document, which tells every library).
  bool shown = options.json || options.patterns.empty() || !slots.empty();
  std::string text = after_another && !options.paths ? "\n" : "";
  if (titled && !options.paths) text += shown_path(members::input_name(path)) + ":\n";
  if (options.long_form && !options.json && !options.paths) text += long_heading();
  std::vector<core::SharedSectors> shared = core::shared_sectors(lib);
  for (int i : slots) {
    members::MemberFacts facts;
    if (!member_facts(tool, path, opened, shared[size_t(i)], i, read, facts)) break;
    trimmed = std::max(trimmed, facts.trimmed);
    if (options.json) {
      members.push_back(to_json(facts));
    } else if (options.long_form) {
      text += line_of(options, path, long_line(facts));
    } else {
      std::string expanded = options.stored ? "" : members::expanded_name(lib, i);
      const std::string& name = expanded.empty() ? facts.name : expanded;
      // With --paths, as tar -t lists: the path and the name alone.
      text += options.paths ? line_of(options, path, name + "\n") : short_line(facts.size, name);
    }
  }
  if (options.json) {
    document.push_back({{"library", shown_path(path)},
                        {"path_hex", hex_of_bytes(path)},
                        {"compressed", expansion_json(opened)},
                        {"directory", directory_json(opened)},
                        {"trimmed", trimmed},
                        {"members", members}});
    return true;
  }
  if (!shown) return false;
  if (options.long_form) text += line_of(options, path, totals_line(opened, trimmed));
  tool.out(text);
  return true;
}

// What a pattern that named no member says: of one library, as extract
// says it; of several, once for them all.
void tell_unmatched(Tool& tool, const ListOptions& options, const Matches& matches) {
  for (size_t i = 0; i < options.patterns.size(); ++i) {
    if (matches.matched[i]) continue;
    const std::string pattern = members::escaped(options.patterns[i]);
    if (matches.libraries == 1 && options.libraries.size() == 1 && !options.recursive)
      tool.problem(options.libraries[0] + ": " + pattern, "no such member");
    else
      tool.problem(pattern, "no such member in the libraries listed");
  }
}

void list_all(Tool& tool, ListOptions& options) {
  split_arguments(tool, options);
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  std::vector<std::string> paths = collect_paths(tool, options.libraries, options.recursive);
  bool titled = paths.size() > 1 || options.recursive;
  bool listed = false;
  Matches matches;
  matches.matched.assign(options.patterns.size(), false);
  for (const std::string& path : paths)
    listed = list_library(tool, options, path, titled, listed && titled, matches, document) ||
             listed;
  if (options.json) tool.out(json_text(document));
  tell_unmatched(tool, options, matches);
}

}  // namespace

void add_list_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* list = &command;
  list->add_flag("-l", options->long_form,
                 "Every fact of each member: size, sectors, index, pad, CRC, "
                 "dates, and what a compressed member holds");
  list->add_flag("--json", options->json,
                 "One JSON document: the libraries, their directories and "
                 "every fact of every member");
  CLI::Option* stored = list->add_flag(
      "--stored", options->stored,
      "Stored names: a compressed member's own, not the name it expands to");
  CLI::Option* paths = list->add_flag(
      "--paths", options->paths,
      "The library's path on every line, no headings: PATH: NAME (with -l, PATH: "
      "and the long line), as tar -t lists an archive");
  add_exclude_option(*list, options->excluded);
  add_recursive_option(*list, options->recursive);
  add_library_argument(*list, options->arguments,
                       "Libraries and compressed files to list (folders with -r), then "
                       "MEMBER patterns: an argument past the first that names no library "
                       "or compressed file there (nor a folder, nor a path with a /) is a "
                       "pattern, matched as extract matches MEMBER");
  stored->excludes("--json");
  paths->excludes("--json");
  list->callback([&tool, options] { list_all(tool, *options); });
}

}  // namespace lbr_tool
