// The names lbr gives what it writes, in one place for every command that
// writes members or compressed files out: the file name a member or a
// compressed file is written under, the numbered name that keeps both of
// two outputs that want one name (-k), the names a MEMBER argument is
// matched against, and the attribute bits CP/M keeps in a name.
#pragma once

#include <map>
#include <string>

#include "core/library.h"
#include "decode/decode.h"
#include "lbr_tool/tool.h"
#include "members/claims.h"

namespace lbr_tool {

// The file name an output is written under, and why it is not the name
// the member holds ("" when it is).
struct OutputName {
  std::string file;
  std::string why;
};

// The name a member is written under: with `header` (a compressed member
// expanded), the original name it holds, else the directory name, made
// safe as a file name; lower case with `lower`.
OutputName member_output_name(const core::DirectoryEntry& e, const decode::Header* header,
                              bool lower);

// The name a compressed file's header gives it: its original name made a
// file name (bit 7 cleared, made safe); "" when it gives none, and `why`
// then says so. `made_safe` as core::file_name_from_original.
OutputName original_output_name(const decode::Header& header);

// A compressed header's original name as lbr shows it everywhere: the
// name extract writes, else (when it gives no file name) the stored bytes
// escaped.
std::string shown_original_name(const std::string& stored);

// CP/M's attributes: bit 7 of the type's three letters (the first letter
// after the dot of a NAME.EXT name, or of bytes 8 to 10 of an 11-byte
// directory field).
struct Attributes {
  bool read_only = false;
  bool system = false;
  bool archived = false;
};
Attributes attributes_of_type(const uint8_t type[3]);
// Of a compressed header's original name, "NAME.EXT" with bits set.
Attributes attributes_of_original(const std::string& stored);

// The one numbering scheme (members/claims.h).
using members::numbered_name;

// The names lbr export's archives and tree take, each with the member or
// file it came from, and the rule for a name that is taken: kept for
// export until it writes through members::DiskWriter, whose claims every
// other command's outputs take.
class Claims {
 public:
  // `on_disk`: the names are paths of files (an archive's names are not,
  // and only the run's own outputs take them).
  explicit Claims(bool on_disk = true) : on_disk_(on_disk) {}
  enum class Claim {
    kFree,      // write it there
    kNumbered,  // -k: `target` changed to a numbered name that is free
    kTaken,     // written from earlier_source(target) in this run
  };
  // Looks at the name `target`. With `keep_both`, a name written in this
  // run, or there on disk (unless `replace`: -f replaces files that were
  // there before), gives way to the first numbered name free in this run
  // and, unless `replace` (which replaces the numbered name a run before
  // gave), on disk. Without, a name written in this run is kTaken.
  Claim claim(Tool& tool, std::string& target, bool keep_both, bool replace) const;
  // "TARGET is written from EARLIER in this run; not replaced (-k keeps
  // both)" for a kTaken name.
  std::string taken_text(const std::string& target) const;
  // The output is written (or would be, with -n).
  void record(const std::string& target, const std::string& source) {
    sources_[target] = source;
  }
  bool written(const std::string& target) const { return sources_.count(target) != 0; }

 private:
  bool there(Tool& tool, const std::string& target) const;
  std::map<std::string, std::string> sources_;
  bool on_disk_;
};

// True when a MEMBER argument (a name or a pattern, any case) names the
// member: by its name as lbr shows it, or by the name it expands to
// ("" for a member that is not compressed).
bool member_named(const std::string& argument, const std::string& shown_name,
                  const std::string& expanded_name);

}  // namespace lbr_tool
