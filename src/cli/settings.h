// What tells the two programs apart: texts and one limit, fixed per build.
#pragma once

namespace cli {

struct BuildSettings {
  const char* banner_format;    // "PAMU Ver%s, %s; "
  const char* version;          // " 5.00"
  const char* date;             // "25 May 85"
  const char* program_name;     // in the usage line and the front-end messages
  const char* stamp_not_found;  // stamp's text for a library it cannot open
  int name_slot_bytes;          // width of a NameList slot, terminator included
};

// The settings of the run in progress.
const BuildSettings& settings();

const BuildSettings& pamu_settings();
const BuildSettings& pemi_settings();

}  // namespace cli
