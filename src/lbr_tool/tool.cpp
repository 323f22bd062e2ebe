#include "lbr_tool/tool.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <new>

#include "lbr_tool/progress.h"
#include "lbr_tool/shown_path.h"
#include "platform/memory.h"
#include "platform/posix_file_ops.h"
#include "platform/signals.h"

namespace lbr_tool {

void Tool::problem(const std::string& path, const std::string& what) {
  problem(path + ": " + what);
}

// Every line told passes through shown_path: a path in it (and whatever
// else the user typed) reaches the terminal escaped.
void Tool::problem(const std::string& what) {
  if (progress != nullptr) progress->clear();
  std::string shown = shown_path(what);
  if (record != nullptr) record->push_back(shown);
  std::string line = "lbr: " + shown + "\n";
  console.write_error(line.data(), line.size());
  if (status == kSuccess) status = kProblem;
  ++problems;
}

void Tool::tell(const members::Problem& p, const std::string& suffix) {
  std::string where = p.where;
  if (!p.member.empty()) where = where.empty() ? p.member : where + ": " + p.member;
  if (where.empty())
    problem(p.words + suffix);
  else
    problem(where, p.words + suffix);
}

void Tool::tell(const members::Report& report) {
  for (const members::Problem& p : report.problems()) tell(p);
}

void Tool::note(const std::string& path, const std::string& what) {
  if (progress != nullptr) progress->clear();
  std::string line = "lbr: " + shown_path(path + ": " + what) + "\n";
  console.write_error(line.data(), line.size());
}

bool may_change(Tool& tool, const std::string& path, const core::Library& lib) {
  if (!lib.directory_crc_mismatch) return true;
  tool.problem(path, "not changed while its directory is damaged (lbr "
                     "extract can still take the members out)");
  return false;
}

void Tool::out(const std::string& text) { console.write_out(text.data(), text.size()); }

void add_library_argument(CLI::App& command, std::string& library, const std::string& help) {
  command.add_option("LIBRARY", library, help)->required()->check(standard_input_check(command));
}

void add_library_argument(CLI::App& command, std::vector<std::string>& libraries,
                          const std::string& help) {
  command.add_option("LIBRARY", libraries, help)
      ->required()
      ->check(standard_input_check(command));
}

// Each subcommand's options and callback, in the file of its own name.
void add_list_command(CLI::App& command, Tool& tool);
void add_cat_command(CLI::App& command, Tool& tool);
void add_test_command(CLI::App& command, Tool& tool);
void add_extract_command(CLI::App& command, Tool& tool);
void add_expand_command(CLI::App& command, Tool& tool);
void add_add_command(CLI::App& command, Tool& tool);
void add_delete_command(CLI::App& command, Tool& tool);
void add_pack_command(CLI::App& command, Tool& tool);
void add_salvage_command(CLI::App& command, Tool& tool);
void add_repair_command(CLI::App& command, Tool& tool);
void add_undelete_command(CLI::App& command, Tool& tool);
void add_rename_command(CLI::App& command, Tool& tool);
void add_export_command(CLI::App& command, Tool& tool);

namespace {

// Their order is lbr --help's.
const Subcommand kSubcommands[] = {
    {"list", "List the members of libraries", false, add_list_command},
    {"cat", "Write members' contents, or a compressed file's, to standard output, expanded",
     false, add_cat_command},
    {"test",
     "Check libraries: directory and member CRCs, members inside the file, compressed "
     "members decoding with good checksums",
     false, add_test_command},
    {"extract", "Extract members into files, compressed members expanded", false,
     add_extract_command},
    {"expand", "Expand squeezed, crunched and CrLZH files under their original names", false,
     add_expand_command},
    {"add", "Add files to a library as members, making the library when it is missing", true,
     add_add_command},
    {"delete", "Mark members deleted (lbr pack then frees their space)", true,
     add_delete_command},
    {"pack", "Rebuild a library without its deleted members' space (the reorganize)", true,
     add_pack_command},
    {"salvage",
     "Recover what damaged libraries still hold: each member written out and classed "
     "exact, unverified, partial or lost",
     false, add_salvage_command},
    {"repair",
     "Set right a stale directory CRC and a file that ends inside its last sector, every "
     "other byte kept",
     true, add_repair_command},
    {"undelete", "Make deleted members live again when they are still whole", true,
     add_undelete_command},
    {"rename", "Give a member another name", true, add_rename_command},
    {"export",
     "Libraries and compressed files out into an archive or a folder tree, "
     "members expanded, each library in a folder of its own",
     false, add_export_command},
};

}  // namespace

const Subcommand* subcommands(size_t& count) {
  count = sizeof kSubcommands / sizeof kSubcommands[0];
  return kSubcommands;
}

const Subcommand* find_subcommand(const std::string& name) {
  for (const Subcommand& row : kSubcommands)
    if (name == row.name) return &row;
  return nullptr;
}

void add_output_options(CLI::App& command, std::string& dir, bool& force) {
  command.add_option("-C", dir,
                     "Write into DIR, made when missing (default: the current folder)")
      ->type_name("DIR");
  command.add_flag("-f", force, "Replace files that are there");
}

members::TextMode TextOption::mode() const {
  if (count >= 2 || value == "all") return members::TextMode::kAll;
  return count == 1 || !value.empty() ? members::TextMode::kText : members::TextMode::kOff;
}

members::TextSettings TextOption::settings() const {
  members::TextSettings settings;
  settings.mode = mode();
  settings.rule.text_types = text_types;
  settings.rule.binary_types = binary_types;
  return settings;
}

namespace {

// One TYPE of --text-types or --binary-types, made a type key; what is
// wrong with it otherwise. The options are processed in the order they
// were added: -a and --text, then --text-types, so each check sees the
// ones before it.
std::string check_text_type(std::string& type, const TextOption& option,
                            const std::vector<std::string>* other, const char* other_name) {
  if (option.count == 0 && option.value.empty()) return "needs -a or --text";
  type = members::type_key(type);
  if (type.empty()) return "takes types such as CMD, not an empty one";
  // CLI11 takes the argument after "--text-types=" as its value, even an
  // option: a type never starts with '-'.
  bool odd = type[0] == '-';
  for (char c : type)
    odd = odd || c <= ' ' || c == 0x7F || c == '.' || c == '/' || c == '*' || c == '?';
  if (odd) return "takes types such as CMD, not '" + type + "'";
  if (other != nullptr && std::find(other->begin(), other->end(), type) != other->end())
    return type + " is named by " + other_name + " too";
  return "";
}

}  // namespace

void add_text_option(CLI::App& command, TextOption& option) {
  command.add_flag("-a", option.count,
                   "Text members as Linux text: cut at the filler, line ends made LF, "
                   "WordStar made plain; binary members untouched (-aa: every member)");
  // A flag given without a value holds "true".
  command.add_flag("--text", option.value, "The same as -a; --text=all as -aa")
      ->type_name("[=all]")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (value == "true" || value == "all") return "";
            return "takes =all or no value, not '" + value + "'";
          },
          "", "all"));
  command
      .add_option("--text-types", option.text_types,
                  "Judge members of these types by their content, though they are binary "
                  "by type (with -a)")
      ->type_name("TYPE,...")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->transform(CLI::Validator(
          [&option](std::string& type) {
            return check_text_type(type, option, nullptr, "");
          },
          "", "text types"));
  command
      .add_option("--binary-types", option.binary_types,
                  "Never convert members of these types, not even with -aa")
      ->type_name("TYPE,...")
      ->delimiter(',')
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->transform(CLI::Validator(
          [&option](std::string& type) {
            return check_text_type(type, option, &option.text_types, "--text-types");
          },
          "", "binary types"));
}

void add_keep_both_option(CLI::App& command, bool& keep_both) {
  command.add_flag("-k,--keep-both", keep_both,
                   "An output whose name is taken (a file there, or one written "
                   "in this run) is written under a numbered name: NAME~1.EXT");
}

void add_naming_options(CLI::App& command, bool& keep_both, bool& verbose) {
  add_keep_both_option(command, keep_both);
  command.add_flag("-v", verbose, "Name each file written, on standard output");
}

CLI::Validator not_standard_input() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (value != "-") return "";
        return "'-' is not a file: standard input cannot be added as a member "
               "(a file named - is ./-)";
      },
      "", "not standard input");
}

CLI::Validator standard_input_check(const CLI::App& command) {
  const Subcommand* row = find_subcommand(command.get_name());
  if (row == nullptr || !row->changes_libraries)
    return CLI::Validator([](std::string&) { return std::string(); }, "", "any file");
  std::string name = command.get_name();
  return CLI::Validator(
      [name](std::string& value) -> std::string {
        if (value != "-") return "";
        return "'-' is standard input, which lbr " + name +
               " cannot change: it changes library files only (a file named - is ./-)";
      },
      "", "not standard input");
}

// An allocation failed: what was made and not handed on has been removed
// on the way here, and this line needs no memory of its own.
int tell_out_of_memory(Tool& tool) {
  static const char kOutOfMemory[] = "lbr: out of memory\n";
  tool.console.flush();
  tool.console.write_error(kOutOfMemory, sizeof kOutOfMemory - 1);
  return kProblem;
}

void usage_hint(Tool& tool, const std::string& command) {
  std::string hint = "Try '" + command + " --help' for more information.\n";
  tool.console.write_error(hint.data(), hint.size());
}

namespace {

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The words after the first ": " of a message, split at blanks.
std::vector<std::string> words_after_colon(const std::string& text) {
  std::vector<std::string> words;
  size_t at = text.find(": ");
  if (at == std::string::npos) return words;
  std::string word;
  for (char c : text.substr(at + 2)) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// CLI11's own texts in lbr's words.
std::string parse_error_text(const CLI::ParseError& e) {
  std::string text = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::string out;
    for (const std::string& word : words_after_colon(text)) {
      if (!out.empty()) out += "; ";
      out += (word[0] == '-' ? "unknown option '" : "unexpected argument '") + word + "'";
    }
    if (!out.empty()) return out;
  }
  // "OPT: Value X not in range A to B"
  size_t value = text.find(": Value ");
  size_t range = text.find(" not in range ");
  if (value != std::string::npos && range != std::string::npos && range > value) {
    std::string option = text.substr(0, value);
    std::string given = text.substr(value + 8, range - value - 8);
    std::string bounds = text.substr(range + 14);
    size_t to = bounds.find(" to ");
    if (to != std::string::npos)
      return option + ": '" + given + "' is not a whole number from " + bounds.substr(0, to) +
             " to " + bounds.substr(to + 4);
  }
  // "OPT: 1 required TYPE missing"
  size_t colon = text.find(": ");
  if (colon != std::string::npos && text.size() > 8 &&
      text.compare(text.size() - 8, 8, " missing") == 0) {
    std::vector<std::string> words = words_after_colon(text);
    if (words.size() == 4 && words[1] == "required")
      return text.substr(0, colon) + " needs a value (" + words[2] + ")";
  }
  if (colon != std::string::npos && starts_with(text.substr(colon + 2), "At Most 1 required"))
    return text.substr(0, colon) + ": given more than once";
  return text;
}

}  // namespace

int run(int argc, char** argv, Tool& tool) {
  CLI::App app{"lbr: list, test, extract and make LBR libraries", "lbr"};
  app.set_version_flag("--version", std::string("lbr ") + LBR_VERSION);
  app.require_subcommand(1);
  // Only the command asked for is set up (setting up all of them costs a
  // start as long as pamu's whole run); the help sets up every one.
  const std::string first = argc > 1 ? argv[1] : "";
  const Subcommand* named = find_subcommand(first);
  if (named != nullptr)
    named->add(*app.add_subcommand(named->name, named->help), tool);
  else if (first != "--version")
    for (const Subcommand& row : kSubcommands)
      row.add(*app.add_subcommand(row.name, row.help), tool);
  // What comes before the command is told apart by hand: CLI11 would only
  // say that a subcommand is required.
  if (argc > 1) {
    bool known = named != nullptr || first == "-h" || first == "--help" || first == "--version";
    if (!known) {
      tool.problem(first[0] == '-' ? "unknown option '" + first + "'"
                                   : "'" + first + "' is not an lbr command");
      usage_hint(tool, "lbr");
      return kUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const std::bad_alloc&) {
    return tell_out_of_memory(tool);
  } catch (const CLI::CallForHelp& e) {
    tool.out(app.help());
    return kSuccess;
  } catch (const CLI::CallForVersion& e) {
    tool.out(std::string(e.what()) + "\n");
    return kSuccess;
  } catch (const CLI::ParseError& e) {
    // A subcommand's own --help arrives here as a CallForHelp of its own.
    if (e.get_exit_code() == 0) {
      const CLI::App* sub = app.get_subcommands().empty() ? &app : app.get_subcommands()[0];
      tool.out(sub->help());
      return kSuccess;
    }
    tool.problem(parse_error_text(e));
    usage_hint(tool, app.get_subcommands().empty()
                         ? "lbr"
                         : "lbr " + app.get_subcommands()[0]->get_name());
    return kUsage;
  }
  tool.console.flush();
  if (int e = tool.console.output_error())
    tool.problem("standard output", "cannot write: " + platform::reason(e));
  return tool.status;
}

int main_entry(int argc, char** argv) {
  platform::open_standard_streams();
  platform::set_up_signals(platform::BrokenPipe::kEndsTheRun);
  platform::hand_back_large_blocks();
  platform::PosixFileOps files("", platform::NameRule::kExact);
  platform::StdConsole console;
  platform::SystemClock clock;
  Tool tool{files, console, clock};
  tool.terminal = platform::standard_error_is_terminal();
  tool.output_terminal = platform::standard_output_is_terminal();
  try {
    return run(argc, argv, tool);
  } catch (const std::bad_alloc&) {  // while the commands were being set up
    return tell_out_of_memory(tool);
  }
}

}  // namespace lbr_tool
