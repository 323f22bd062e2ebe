// Wildcard arguments and "!" exclusions: expand_wildcards and its pieces,
// open to tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/file_ops.h"

namespace classic_cli {

// Room for this many arguments after the program in the expanded vector.
constexpr int kMaxExpandedArgs = 511;
// The longest search pattern, leaving out a directory part.
constexpr size_t kSearchPatternMax = 15;

// True when the text holds "*" or "?".
bool has_wildcard(const std::string& text);

// The search pattern of a wildcard argument: "*" becomes "?" up to the end
// of its field (8 name positions, then 4 more after each "."), at most 15
// characters. A drive prefix ("x:") counts toward the fields and has its
// letter upper-cased in the argument itself (a to z only). A directory part
// (up to the last "\" or "/") is copied unchanged and counts for nothing.
std::string to_search_pattern(std::string& argument);

// The search record made from a pattern, and the directory it covers.
struct SearchRecord {
  uint8_t fcb[platform::kSearchRecordBytes] = {};
  std::string directory;  // the pattern's directory part, "" for none
};

// Builds the record: drive byte (0 for the current drive, 1 = A ... 16 = P),
// upper-case name and type fields, blank-padded, bit 7 cleared. False for a
// drive letter outside A to P or a character below "!" in the name or type.
bool build_search_record(const std::string& pattern, SearchRecord& record);

// The NAME.EXT text of an entry the search delivered: a drive byte, then the
// 8 name and 3 type characters. Bit 7 of every character is cleared.
std::string search_entry_to_name(const uint8_t entry[12]);

// True when the name matches the exclusion pattern: letter case counts,
// "?" is any character but ".", "*" skips to just past the next "." (or to
// the end) in both. A drive prefix on one side only must name the saved
// drive (0 = A); prefixes on both sides are compared as text.
bool match_pattern(const std::string& pattern, const std::string& name,
                   int drive);

// What wildcard expansion learned besides the words.
struct ExpansionNotes {
  // For each word of the expanded vector: a name a pattern found.
  std::vector<bool> found;
  // The files that a pattern would have found but for a name that does
  // not fit the DOS form (judged by the name reduced to the directory
  // form, exclusions applied to it too): the pattern's folder part and the
  // host name, each once, in the order met.
  std::vector<std::string> passed_over;
};

// Replaces wildcard arguments by the names of matching files and removes
// what "!" exclusions match. Entry 0 is neither read nor changed.
// 0 on success, -1 with the vector left as it was (and no notes).
int expand_wildcards(std::vector<std::string>& args, platform::FileOps& files,
                     ExpansionNotes* notes = nullptr);

}  // namespace classic_cli
