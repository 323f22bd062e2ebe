// The names lbr gives what it writes beyond a member's own (those are the
// members layer's, members/naming.h): the numbered name that keeps both
// of two outputs that want one name (-k), and the record of the names a
// run has written.
#pragma once

#include <map>
#include <string>

#include "lbr_tool/tool.h"
#include "members/claims.h"

namespace lbr_tool {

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

}  // namespace lbr_tool
