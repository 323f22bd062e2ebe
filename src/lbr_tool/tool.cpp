/*
 * Turns the command line into one run of a chosen subcommand and words what the user is told on
 * the way. A table row ties a subcommand's name to the function that adds its options and
 * callback; run() looks the row up, sets up the parser and lets the parse call that callback. The
 * commands share one Tool, whose problem() escapes, records and counts each failure and moves the
 * exit status off success. Parse errors are reworded here, with suggestions drawn from the table
 * or from the command's own options. Option variables and the Tool are bound by reference, so they
 * have to outlive the parse.
 */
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

// Joined before escaping, so the path and the message are escaped together, once, by the overload
// below.
void Tool::problem(const std::string& path, const std::string& what) {
  problem(path + ": " + what);
}

// Every line told passes through shown_path: a path in it (and whatever
// else the user typed) reaches the terminal escaped.
void Tool::problem(const std::string& what) {
  // Without this the message would land on the same terminal line as a progress line still
  // showing.
  if (progress != nullptr) progress->clear();
  std::string shown = shown_path(what);
  // Kept without the "lbr: " head and the line end, but already escaped.
  if (record != nullptr) record->push_back(shown);
  // The line end is added after the escaping, so it stays a real one.
  std::string line = "lbr: " + shown + "\n";
  console.write_error(line.data(), line.size());
  // Only success is replaced: a status a command has already set to something else, such as
  // kUsage, survives later problems.
  if (status == kSuccess) status = kProblem;
  ++problems;
}

// With where "A.LBR" and member "X.COM" the line reads "A.LBR: X.COM: words". An empty part takes
// its colon with it, and when both are empty the overload without a path is used, so no message
// starts with a bare ": ".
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

// Unlike problem(), this leaves status, problems and record alone, so a script or a caller that
// counts problems doesn't see a note.
void Tool::note(const std::string& path, const std::string& what) {
  if (quiet()) return;
  if (progress != nullptr) progress->clear();
  std::string line = "lbr: " + shown_path(path + ": " + what) + "\n";
  console.write_error(line.data(), line.size());
}

// The refusal is told here and counts as a problem, so the run ends with 1 even when the caller
// just goes on to its next library.
bool may_change(Tool& tool, const std::string& path, const core::Library& lib) {
  if (!lib.directory_crc_mismatch) return true;
  tool.problem(path, "not changed while its directory is damaged (lbr "
                     "extract can still take the members out)");
  return false;
}

// Written as it stands, by length and unescaped: text holding names has to be escaped by the
// caller, as done() does.
void Tool::out(const std::string& text) { console.write_out(text.data(), text.size()); }

void Tool::done(const std::string& line) {
  if (verbose()) out(shown_path(line) + "\n");
}

// The command must already bear its table name when this is called, because standard_input_check
// looks its row up at once, not during the parse.
void add_library_argument(CLI::App& command, std::string& library, const std::string& help) {
  command.add_option("LIBRARY", library, help)->required()->check(standard_input_check(command));
}

void add_library_argument(CLI::App& command, std::vector<std::string>& libraries,
                          const std::string& help) {
  // The check is applied to each library given, so one "-" among several is refused too where the
  // command changes libraries.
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
void add_compress_command(CLI::App& command, Tool& tool);
void add_add_command(CLI::App& command, Tool& tool);
void add_delete_command(CLI::App& command, Tool& tool);
void add_pack_command(CLI::App& command, Tool& tool);
void add_salvage_command(CLI::App& command, Tool& tool);
void add_repair_command(CLI::App& command, Tool& tool);
void add_undelete_command(CLI::App& command, Tool& tool);
void add_rename_command(CLI::App& command, Tool& tool);
void add_export_command(CLI::App& command, Tool& tool);
void add_mount_command(CLI::App& command, Tool& tool);
void add_completion_command(CLI::App& command, Tool& tool);

namespace {

// Their order is lbr --help's. The short names are the usual letters of
// archivers (7z's and ar's): a, d, l, t, x; the rest have none.
const Subcommand kSubcommands[] = {
    {"list", "l", "List the members of libraries", false, add_list_command},
    {"cat", "",
     "Write members' contents, or a compressed file's, to standard output, expanded", false,
     add_cat_command},
    {"test", "t",
     "Check libraries: directory and member CRCs, members inside the file, compressed "
     "members decoding with good checksums",
     false, add_test_command},
    {"extract", "x", "Extract members into files, compressed members expanded", false,
     add_extract_command},
    {"expand", "", "Expand squeezed, crunched and CrLZH files under their original names",
     false, add_expand_command},
    {"compress", "",
     "Compress files into squeezed, crunched or CrLZH files of their own (expand's inverse)",
     false, add_compress_command},
    {"add", "a", "Add files to a library as members, making the library when it is missing",
     true, add_add_command},
    {"delete", "d", "Mark members deleted (lbr pack then frees their space)", true,
     add_delete_command},
    {"pack", "", "Rebuild a library without its deleted members' space (the reorganize)", true,
     add_pack_command},
    {"salvage", "",
     "Recover what damaged libraries still hold: each member written out and classed "
     "exact, unverified, partial or lost",
     false, add_salvage_command},
    {"repair", "",
     "Set right a stale directory CRC and a file that ends inside its last sector, every "
     "other byte kept",
     true, add_repair_command},
    {"undelete", "", "Make deleted members live again when they are still whole", true,
     add_undelete_command},
    {"rename", "", "Give a member another name", true, add_rename_command},
    {"export", "",
     "Libraries and compressed files out into an archive or a folder tree, "
     "members expanded, each library in a folder of its own",
     false, add_export_command},
    {"mount", "",
     "Show libraries, and folders of them, as folders every program can read "
     "(unmount: fusermount3 -u MOUNTPOINT)",
     false, add_mount_command},
    {"completion", "",
     "Write the shell completion script for bash or zsh to standard output", false,
     add_completion_command},
};

}  // namespace

// Worked out from the array itself, so a new row needs no count kept beside it.
const Subcommand* subcommands(size_t& count) {
  count = sizeof kSubcommands / sizeof kSubcommands[0];
  return kSubcommands;
}

// An empty short name is skipped on purpose: otherwise an empty `name`, which run() passes when no
// argument was given, would match the first row that has no short name.
const Subcommand* find_subcommand(const std::string& name) {
  for (const Subcommand& row : kSubcommands)
    if (name == row.name || (row.short_name[0] != '\0' && name == row.short_name)) return &row;
  return nullptr;
}

namespace {
// No row at all: what kNone points at.
const Subcommand kNoRow{"", "", "", false, nullptr};
}  // namespace

// Told apart by its address, since nullptr already means "every row" to add_subcommands. Its `add`
// is null and must not be called.
const Subcommand* const kNone = &kNoRow;

// `only` has to point into the table (as find_subcommand returns it) or be kNone or nullptr: rows
// are compared by address, so a copy of a row would match nothing.
void add_subcommands(CLI::App& app, Tool& tool, const Subcommand* only) {
  app.set_version_flag("--version", std::string("lbr ") + LBR_VERSION);
  app.require_subcommand(1);
  if (only == kNone) return;
  for (const Subcommand& row : kSubcommands) {
    if (only != nullptr && &row != only) continue;
    // lbr --help shows a short name beside its name: "extract, x".
    CLI::App* command = app.add_subcommand(row.name, row.help);
    if (row.short_name[0] != '\0') command->alias(row.short_name);
    // Called once the subcommand has its name, which the argument checks made in here look up in
    // the table.
    row.add(*command, tool);
  }
}

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The edits that make one word the other: a letter added, dropped or
// changed, or two beside each other swapped.
size_t edits_between(const std::string& a, const std::string& b) {
  // d[i][j] is the fewest edits that turn the first i letters of `a` into the first j of `b`. Row
  // and column 0 stand for the empty word, hence the extra one in each size.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty word each letter has to be dropped, or in the next loop added.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // In order: a letter of `a` dropped, a letter of `b` added, a letter kept (cost 0) or
      // changed (cost 1).
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped count as one edit. For "lsit" and "list", at i = j = 3 the pairs
      // "si" and "is" cross, so d[3][3] = d[1][1] + 1 = 1; without this step it would be 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

// Works in two passes: words that `word` begins, then, only if there are none, words near it by
// edits. Case is ignored in comparing, but the words come back as `known` spells them, each once
// even when `known` repeats it.
std::vector<std::string> nearest_words(const std::string& word,
                                       const std::vector<std::string>& known) {
  std::vector<std::string> found;
  const std::string typed = lower(word);
  // "ex" gives extract, expand and export. A single letter would fit too many words to help, so it
  // goes straight to the edits.
  if (typed.size() >= 2)
    for (const std::string& k : known)
      if (k.size() > typed.size() && lower(k).compare(0, typed.size(), typed) == 0 &&
          std::find(found.begin(), found.end(), k) == found.end())
        found.push_back(k);
  if (!found.empty()) return found;
  // Whole division: up to five letters allow 1 edit, six to eight allow 2.
  size_t most = std::max<size_t>(1, typed.size() / 3);
  // One past the limit, so the first word within it becomes the best so far.
  size_t best = most + 1;
  for (const std::string& k : known) {
    size_t edits = edits_between(typed, lower(k));
    // The second test drops words that share nothing with the typed one: "z" is one edit from "a",
    // but that edit replaces all of it. Zero edits pass, as for a word typed in the wrong case.
    if (edits > most || (edits != 0 && edits >= typed.size())) continue;
    // A nearer word throws out those found before it; words equally near are gathered side by
    // side.
    if (edits < best) {
      best = edits;
      found.clear();
    }
    if (edits == best && std::find(found.begin(), found.end(), k) == found.end())
      found.push_back(k);
  }
  return found;
}

std::string did_you_mean(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string text = "; did you mean ";
  for (size_t i = 0; i < words.size(); ++i) {
    // The last word is joined by " or ", those between by a comma: "; did you mean 'extract',
    // 'expand' or 'export'?".
    if (i != 0) text += i + 1 == words.size() ? " or " : ", ";
    text += "'" + words[i] + "'";
  }
  return text + "?";
}

// `dir` and `force` are written during the parse; without the options they keep what the caller
// put in them.
void add_output_options(CLI::App& command, std::string& dir, bool& force) {
  command.add_option("-C", dir,
                     "Write into DIR, made when missing (default: the current folder)")
      ->type_name("DIR");
  command.add_flag("-f", force, "Replace files that are there");
}

// -a and --text don't add up: one of each leaves count at 1 and value at "true", which is kText.
// Only a second -a or "all" gives kAll, and "all" wins whatever the count.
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
  // Types without a conversion to steer are an error rather than silently ignored.
  if (option.count == 0 && option.value.empty()) return "needs -a or --text";
  // `type` is changed in place, so the option's list ends up holding keys. The search in `other`
  // below relies on that: it compares key with key.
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

// The order in which these four options are added matters, since the type checks read what the
// earlier ones have stored. The checks hold `option` by reference, so it must live until the parse
// is over.
void add_text_option(CLI::App& command, TextOption& option) {
  // Bound to an int, the flag counts: -aa, or -a given twice, makes 2.
  command.add_flag("-a", option.count,
                   "Text members as Linux text: cut at the filler, line ends made LF, "
                   "WordStar made plain; binary members untouched (-aa: every member)");
  // A flag given without a value holds "true".
  command.add_flag("--text", option.value, "The same as -a; --text=all as -aa")
      ->type_name("[=all]")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // To CLI11 an empty string from a check means the value is accepted; any other text is
            // the error.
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
            // No list to compare with: --binary-types is processed after this one, so a type named
            // by both is caught there.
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
            // The text types are complete by now, so a type in both lists is refused here,
            // whichever option was typed first.
            return check_text_type(type, option, &option.text_types, "--text-types");
          },
          "", "binary types"));
}

void add_keep_both_option(CLI::App& command, bool& keep_both) {
  command.add_flag("-k,--keep-both", keep_both,
                   "An output whose name is taken (a file there, or one written "
                   "in this run) is written under a numbered name: NAME~1.EXT");
}

// The callbacks set the verbosity straight in the tool; with neither option it stays as it was.
void add_verbosity_options(CLI::App& command, Tool& tool, const std::string& each) {
  CLI::Option* quiet = command.add_flag_callback(
      "-q,--quiet", [&tool] { tool.verbosity = Verbosity::kQuiet; },
      "Tell only errors: no notes, no report, no progress line");
  CLI::Option* verbose = command.add_flag_callback(
      "-v,--verbose", [&tool] { tool.verbosity = Verbosity::kVerbose; }, each);
  // Giving both is a usage error, so which came last never has to decide.
  quiet->excludes(verbose);
}

CLI::Validator not_standard_input() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // Only the bare dash is refused; "./-" passes and names a real file.
        if (value != "-") return "";
        return "'-' is not a file: standard input cannot be added as a member "
               "(a file named - is ./-)";
      },
      "", "not standard input");
}

// The choice is made while the command is set up, from its table row. A command that isn't in the
// table gets the check that lets everything through, like one that changes no library.
CLI::Validator standard_input_check(const CLI::App& command) {
  const Subcommand* row = find_subcommand(command.get_name());
  if (row == nullptr || !row->changes_libraries)
    return CLI::Validator([](std::string&) { return std::string(); }, "", "any file");
  // A copy for the check to hold, which is run later, during the parse.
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
  // Output still buffered goes out first, so the message comes after it.
  tool.console.flush();
  // Written directly instead of through problem(), which builds strings; the - 1 leaves out the
  // closing NUL.
  tool.console.write_error(kOutOfMemory, sizeof kOutOfMemory - 1);
  // Returned only: tool.status is not changed, so the caller must pass this value on.
  return kProblem;
}

// Goes out beside a problem already told, so it isn't counted or recorded as another.
void usage_hint(Tool& tool, const std::string& command) {
  std::string hint = "Try '" + command + " --help' for more information.\n";
  tool.console.write_error(hint.data(), hint.size());
}

namespace {

bool starts_with(const std::string& text, const std::string& head) {
  // A text shorter than `head` simply compares unequal, so no length test is needed.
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
      // Runs of blanks yield no empty words, so callers may look at a word's first character.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The options a command (or lbr itself) takes, as they are typed.
std::vector<std::string> option_names(const CLI::App& command) {
  std::vector<std::string> names;
  // Positional arguments such as LIBRARY have neither long nor short names and so add nothing.
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// "unknown option '--jsn'; did you mean '--json'?": the nearest of the
// command's options, the dashes and a value after '=' left out of the
// likeness.
std::string unknown_option_text(const std::string& word, const CLI::App& command) {
  // "--jsn=3" becomes "jsn", so neither dashes nor a value count as edits.
  auto bare = [](const std::string& name) {
    std::string text = name.substr(0, name.find('='));
    // In a word of dashes alone nothing is found and npos comes back; substr would throw on that,
    // so it is capped to the size, which gives an empty word.
    return text.substr(std::min(text.find_first_not_of('-'), text.size()));
  };
  std::vector<std::string> names = option_names(command);
  std::vector<std::string> bare_names;
  // Kept in step with `names`: the same index leads from a bare word back to the option as it is
  // typed.
  for (const std::string& name : names) bare_names.push_back(bare(name));
  std::vector<std::string> near;
  for (const std::string& found : nearest_words(bare(word), bare_names))
    for (size_t i = 0; i < names.size(); ++i)
      if (bare_names[i] == found && names[i] != word.substr(0, word.find('=')))
        near.push_back(names[i]);
  return "unknown option '" + word + "'" + did_you_mean(near);
}

// CLI11's own texts in lbr's words; `command` is the one being parsed.
std::string parse_error_text(const CLI::ParseError& e, const CLI::App& command) {
  // CLI11's messages are recognised by their wording. A text that fits none of the patterns below,
  // or only part of one, falls through and is returned unchanged.
  std::string text = e.what();
  // One message can list several leftover arguments; each gets its own words, joined by "; ".
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::string out;
    for (const std::string& word : words_after_colon(text)) {
      if (!out.empty()) out += "; ";
      out += word[0] == '-' ? unknown_option_text(word, command)
                            : "unexpected argument '" + word + "'";
    }
    if (!out.empty()) return out;
  }
  // "OPT: Value X not in range A to B"
  size_t value = text.find(": Value ");
  size_t range = text.find(" not in range ");
  // "--n: Value 9 not in range 1 to 5" becomes "--n: '9' is not a whole number from 1 to 5". The 8
  // and 14 below are the lengths of ": Value " and " not in range ". The new wording suits
  // whole-number ranges only, so a range of fractions would need another.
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
  // The size is tested first because size() - 8 would wrap around for a shorter text.
  if (colon != std::string::npos && text.size() > 8 &&
      text.compare(text.size() - 8, 8, " missing") == 0) {
    std::vector<std::string> words = words_after_colon(text);
    // Exactly "1", "required", TYPE, "missing": "--n: 1 required INT missing" becomes "--n needs a
    // value (INT)". A type name with a blank in it makes more words and keeps CLI11's text.
    if (words.size() == 4 && words[1] == "required")
      return text.substr(0, colon) + " needs a value (" + words[2] + ")";
  }
  if (colon != std::string::npos && starts_with(text.substr(colon + 2), "At Most 1 required"))
    return text.substr(0, colon) + ": given more than once";
  return text;
}

}  // namespace

namespace {

// The names and short names of the table, in its order.
std::vector<std::string> subcommand_names() {
  // All full names come before the short ones, and suggestions keep that order.
  std::vector<std::string> names;
  for (const Subcommand& row : kSubcommands) names.push_back(row.name);
  for (const Subcommand& row : kSubcommands)
    if (row.short_name[0] != '\0') names.push_back(row.short_name);
  return names;
}

}  // namespace

// Usage errors return kUsage directly, since problem() has by then set tool.status to kProblem.
// Otherwise the status comes from what the command told through the tool.
int run(int argc, char** argv, Tool& tool) {
  CLI::App app{"lbr: list, test, extract and make LBR libraries", "lbr"};
  // Only the command asked for is set up (setting up all of them costs a
  // start as long as pamu's whole run); the help sets up every one.
  const std::string first = argc > 1 ? argv[1] : "";
  // Null for no argument, for --help and for an unknown word, and null makes add_subcommands set
  // up every row; that is how the help comes to list them all.
  const Subcommand* named = find_subcommand(first);
  if (first == "--version")
    add_subcommands(app, tool, kNone);
  else
    add_subcommands(app, tool, named);
  // What comes before the command is told apart by hand: CLI11 would only
  // say that a subcommand is required.
  if (argc > 1) {
    // With no argument at all this is skipped and the error is left to parse(). An empty first
    // argument does arrive here and is reported as an unknown subcommand.
    bool known = named != nullptr || first == "-h" || first == "--help" || first == "--version";
    if (!known) {
      tool.problem(first[0] == '-' ? unknown_option_text(first, app)
                                   : "unknown subcommand '" + first + "'" +
                                         did_you_mean(nearest_words(first, subcommand_names())));
      usage_hint(tool, "lbr");
      return kUsage;
    }
  }
  try {
    // The subcommand's callback runs inside this call, so the handlers below also see what the
    // command itself throws, running out of memory included.
    app.parse(argc, argv);
  } catch (const std::bad_alloc&) {
    return tell_out_of_memory(tool);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp and CallForVersion are kinds of ParseError, so they have to be caught ahead of
    // it.
    tool.out(app.help());
    return kSuccess;
  } catch (const CLI::CallForVersion& e) {
    tool.out(std::string(e.what()) + "\n");
    return kSuccess;
  } catch (const CLI::ParseError& e) {
    // No subcommand is listed when the parse failed before reaching one; the error then belongs to
    // lbr itself.
    const CLI::App* sub = app.get_subcommands().empty() ? &app : app.get_subcommands()[0];
    // A subcommand's own --help arrives here as a CallForHelp of its own.
    if (e.get_exit_code() == 0) {
      tool.out(sub->help());
      return kSuccess;
    }
    tool.problem(parse_error_text(e, *sub));
    usage_hint(tool, sub == &app ? "lbr" : "lbr " + sub->get_name());
    return kUsage;
  }
  // Flushed before the error is asked for: a write that fails only now, on a full disk for
  // instance, still turns a successful run into status 1.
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
  // The tool keeps references to these three, so they are declared before it and outlive it.
  Tool tool{files, console, clock};
  // Both flags are false by default, so a Tool made without these two lines draws no progress
  // line.
  tool.terminal = platform::standard_error_is_terminal();
  tool.output_terminal = platform::standard_output_is_terminal();
  try {
    // run() handles bad_alloc only around its parse; one thrown while the parser is built, or by
    // the code after the parse, ends up below. The tool is declared outside the try so that the
    // handler can still use its console.
    return run(argc, argv, tool);
  } catch (const std::bad_alloc&) {  // while the commands were being set up
    return tell_out_of_memory(tool);
  }
}

}  // namespace lbr_tool
