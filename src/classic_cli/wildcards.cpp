// Wildcard arguments and "!" exclusions: every argument holding "*" or "?"
// becomes the names of the files it matches, and every name that an
// exclusion matches is taken out again.

#include <algorithm>
#include <new>
#include <vector>

#include "classic_cli/wildcards.h"
#include "platform/dos.h"
#include "core/names.h"

namespace classic_cli {
namespace {

constexpr size_t kNameField = 8;
constexpr size_t kTypeField = 3;
constexpr size_t kEntryName = 1;  // the name's offset in a found entry
constexpr size_t kEntryType = kEntryName + kNameField;

bool has_drive_prefix(const std::string& text) {
  return text.size() >= 2 && text[1] == ':';
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the file name begins: just past the last separator at or after
// `from`, or `from` itself when there is none.
size_t directory_end(const std::string& text, size_t from) {
  for (size_t i = text.size(); i > from; --i)
    if (is_separator(text[i - 1])) return i;
  return from;
}

// One name or type field of the search record: upper case, bit 7 cleared,
// blank-padded, extra characters dropped. False on a character below "!".
bool fill_field(const std::string& text, uint8_t* field, size_t width) {
  for (size_t i = 0; i < width; ++i) field[i] = ' ';
  for (size_t i = 0; i < text.size(); ++i) {
    char c = core::to_upper(char(uint8_t(text[i]) & 0x7F));
    if (uint8_t(c) < uint8_t('!')) return false;
    if (i < width) field[i] = uint8_t(c);
  }
  return true;
}

// Copies characters of a found entry's field up to the first blank.
void append_field(std::string& out, const uint8_t* field, size_t width) {
  for (size_t i = 0; i < width && field[i] != ' '; ++i)
    out += char(field[i] & 0x7F);
}

// A drive prefix on the name alone, or on the pattern alone, must name the
// saved drive; it is then stepped over.
bool skip_lone_prefix(const std::string& text, size_t& pos, int drive) {
  if (text[0] - 'A' != drive) return false;
  pos = 2;
  return true;
}

// Steps over the text up to and including its next "." (or to its end).
void skip_past_dot(const std::string& text, size_t& pos) {
  while (pos < text.size() && text[pos] != '.') ++pos;
  if (pos < text.size()) ++pos;
}

// A file a pattern passed over because its name does not fit the DOS
// form: the pattern's folder part and the host name, and the name the
// search would have given it, reduced as add reduces a member name, for
// the exclusions to match.
struct PassedOver {
  std::string file;
  std::string as_found;
};

// The new vector, refusing a 512th argument; for each word whether a
// pattern found it.
struct Expansion {
  std::vector<std::string> words;
  std::vector<bool> found;
  std::vector<PassedOver> passed_over;
  bool append(const std::string& word, bool from_pattern) {
    if (words.size() - 1 >= size_t(kMaxExpandedArgs)) return false;
    words.push_back(word);
    found.push_back(from_pattern);
    return true;
  }
};

// Whether the typed pattern (its file name part) finds the host name as
// it stands, without regard to case: "*.TXT" finds toolongname.txt, which
// add would reduce to TOOLONGN.AME.
bool finds_as_typed(const std::string& name_pattern, const std::string& host) {
  if (core::name_matches(name_pattern, host)) return true;
  // "NAME.*" finds a name without a type too.
  const std::string any_type = ".*";
  return name_pattern.size() > any_type.size() &&
         name_pattern.compare(name_pattern.size() - any_type.size(), any_type.size(),
                              any_type) == 0 &&
         host.find('.') == std::string::npos &&
         core::name_matches(name_pattern.substr(0, name_pattern.size() - any_type.size()),
                           host);
}

// Notes a file the search left out when the record finds its name once
// reduced to the directory form, or the typed pattern finds it as it is.
void note_unfit(const std::string& prefix, const std::string& host,
                const std::string& name_pattern, const SearchRecord& record,
                Expansion& expansion) {
  uint8_t field[core::kDirectoryNameBytes];
  core::to_directory_name(host.c_str(), field);
  if (!platform::record_matches(record.fcb, field) && !finds_as_typed(name_pattern, host))
    return;
  char shown[core::kDisplayNameBytes];
  core::to_display_name(field, shown);
  expansion.passed_over.push_back(PassedOver{prefix + host, prefix + shown});
}

// Appends the names a wildcard argument finds. An argument that cannot be
// made into a search record goes in as typed. False when the vector is full.
bool expand_argument(const std::string& argument, Expansion& expansion,
                     int saved_drive, platform::DirectorySearch& search) {
  std::string typed = argument;
  std::string pattern = to_search_pattern(typed);
  SearchRecord record;
  if (!build_search_record(pattern, record))
    return expansion.append(argument, false);
  std::string prefix;
  if (has_drive_prefix(typed)) {
    prefix = typed.substr(0, 2);
    platform::select_drive(typed[0] - 'A');
  }
  prefix += record.directory;
  uint8_t area[128];
  search.set_transfer_area(area);
  search.set_directory(record.directory);
  bool room = true;
  for (int r = search.first(record.fcb); r == 0 && room;
       r = search.next(record.fcb))
    room = expansion.append(prefix + search_entry_to_name(area), true);
  const std::string name_pattern =
      argument.substr(directory_end(argument, has_drive_prefix(argument) ? 2 : 0));
  for (const std::string& host : search.unfit())
    note_unfit(prefix, host, name_pattern, record, expansion);
  platform::select_drive(saved_drive);
  return room;
}

void apply_exclusion(const std::string& pattern, Expansion& expansion,
                     int drive) {
  std::vector<std::string>& words = expansion.words;
  size_t kept = 1;
  for (size_t i = 1; i < words.size(); ++i) {
    if (match_pattern(pattern, words[i], drive)) continue;
    words[kept].swap(words[i]);
    expansion.found[kept++] = expansion.found[i];
  }
  words.resize(kept);
  expansion.found.resize(kept);
  std::vector<PassedOver>& over = expansion.passed_over;
  over.erase(std::remove_if(over.begin(), over.end(),
                            [&](const PassedOver& p) {
                              return match_pattern(pattern, p.as_found, drive);
                            }),
             over.end());
}

// Each file passed over once, where it was first met.
std::vector<std::string> files_passed_over(const std::vector<PassedOver>& over) {
  std::vector<std::string> files;
  for (const PassedOver& p : over)
    if (std::find(files.begin(), files.end(), p.file) == files.end())
      files.push_back(p.file);
  return files;
}

int expand_checked(std::vector<std::string>& args, int saved_drive,
                   platform::DirectorySearch& search, ExpansionNotes* notes) {
  std::vector<std::string> input(args.begin() + 1, args.end());
  std::vector<std::string> exclusions;
  Expansion expansion;
  expansion.words.push_back(args[0]);
  expansion.found.push_back(false);
  for (size_t i = 0; i < input.size(); ++i) {
    std::string argument = input[i];
    if (!argument.empty() && argument[0] == '!') {
      if (i == 0) input.push_back("*.*");
      exclusions.push_back(argument.substr(1));
      continue;
    }
    bool room = has_wildcard(argument)
                    ? expand_argument(argument, expansion, saved_drive, search)
                    : expansion.append(argument, false);
    if (!room) return -1;
  }
  for (const std::string& pattern : exclusions)
    apply_exclusion(pattern, expansion, saved_drive);
  args.swap(expansion.words);
  if (notes != nullptr) {
    notes->found = std::move(expansion.found);
    notes->passed_over = files_passed_over(expansion.passed_over);
  }
  return 0;
}

}  // namespace

bool has_wildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

std::string to_search_pattern(std::string& argument) {
  size_t prefix = 0;
  if (has_drive_prefix(argument)) {
    argument[0] = core::to_upper(argument[0]);
    prefix = 2;
  }
  size_t name_start = directory_end(argument, prefix);
  size_t uncounted = name_start - prefix;  // the directory part
  std::string pattern = argument.substr(0, name_start);
  size_t field_end = prefix + kNameField;
  for (size_t i = name_start; i < argument.size(); ++i) {
    size_t pos = pattern.size() - uncounted;
    if (pos >= kSearchPatternMax) break;
    char c = argument[i];
    if (c == '*') {
      for (; pos < field_end && pos < kSearchPatternMax; ++pos) pattern += '?';
      continue;
    }
    if (c == '.') field_end += kTypeField + 1;
    pattern += c;
  }
  return pattern;
}

bool build_search_record(const std::string& pattern, SearchRecord& record) {
  size_t pos = 0;
  record.fcb[0] = 0;
  if (has_drive_prefix(pattern)) {
    char letter = core::to_upper(pattern[0]);
    if (letter < 'A' || letter > 'P') return false;
    record.fcb[0] = uint8_t(letter - 'A' + 1);
    pos = 2;
  }
  size_t name_start = directory_end(pattern, pos);
  record.directory = pattern.substr(pos, name_start - pos);
  size_t dot = pattern.find('.', name_start);
  std::string name = pattern.substr(name_start, dot - name_start);
  std::string type;
  if (dot != std::string::npos) {
    size_t next = pattern.find('.', dot + 1);
    type = pattern.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
  }
  return fill_field(name, record.fcb + kEntryName, kNameField) &&
         fill_field(type, record.fcb + kEntryType, kTypeField);
}

std::string search_entry_to_name(const uint8_t entry[12]) {
  std::string text;
  append_field(text, entry + kEntryName, kNameField);
  if (entry[kEntryType] != ' ') {
    text += '.';
    append_field(text, entry + kEntryType, kTypeField);
  }
  return text;
}

bool match_pattern(const std::string& pattern, const std::string& name,
                   int drive) {
  size_t p = 0, n = 0;
  bool pattern_drive = has_drive_prefix(pattern);
  bool name_drive = has_drive_prefix(name);
  if (pattern_drive && !name_drive && !skip_lone_prefix(pattern, p, drive))
    return false;
  if (name_drive && !pattern_drive && !skip_lone_prefix(name, n, drive))
    return false;
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      skip_past_dot(pattern, p);
      skip_past_dot(name, n);
      continue;
    }
    if (n >= name.size()) return false;
    if (c == '?' ? name[n] == '.' : name[n] != c) return false;
    ++p;
    ++n;
  }
  return n == name.size();
}

int expand_wildcards(std::vector<std::string>& args, platform::FileOps& files,
                     ExpansionNotes* notes) {
  if (notes != nullptr) *notes = ExpansionNotes{};
  if (args.empty()) return 0;
  int saved_drive = platform::get_current_drive();
  platform::DirectorySearch search(files);
  int result;
  try {
    result = expand_checked(args, saved_drive, search, notes);
  } catch (const std::bad_alloc&) {
    result = -1;
  }
  platform::select_drive(saved_drive);
  return result;
}

}  // namespace classic_cli
