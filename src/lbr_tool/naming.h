// The names and dates extract and expand give the files they write, and
// what keeps a member from being written: export names, dates and leaves
// out members by the same rules.
#pragma once

#include <optional>
#include <string>

#include "core/library.h"
#include "decode/decode.h"
#include "lbr_tool/member_data.h"
#include "lbr_tool/output.h"
#include "lbr_tool/tool.h"

namespace lbr_tool {

// The file name a member is written under, and why it is not the name
// the member holds ("" when it is).
struct OutputName {
  std::string file;
  std::string why;
};

// A member's: its stored name made safe, or with `expand` the original
// name its compressed header holds; lower case with `lower`.
OutputName output_name(const MemberData& data, bool expand, bool lower);
// A standalone compressed file's: the original name its header holds, or
// when that gives none, the file's own name with ".out".
OutputName standalone_name(const decode::Header& header, const std::string& path);

// The member's change date, else its creation date, else what its
// compressed header says.
std::optional<LocalTime> output_time(const MemberData& data);
// The file's own modification time (to the two seconds a DOS stamp holds).
std::optional<LocalTime> file_time(Tool& tool, platform::Handle h);

// Tells what keeps a member read through from being written; false when
// nothing does. Only a member whose stored bytes are sound but do not
// decode can be had with --raw.
bool tell_not_written(Tool& tool, const std::string& path, lbr::Library& lib,
                      const MemberData& data);

// The last part of a path, after its last "/".
std::string last_part(const std::string& path);

}  // namespace lbr_tool
