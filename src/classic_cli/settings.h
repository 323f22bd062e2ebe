// What tells the two programs apart: texts and one limit, fixed per build.
#pragma once

#include "classic_commands/run.h"

namespace classic_cli {

struct BuildSettings {
  const char* banner_format;     // "PAMU Ver%s, %s; "
  const char* version;           // " 5.00"
  const char* date;              // "25 May 85"
  classic_commands::ProgramTexts texts;  // the program's name and stamp's text
  int name_slot_bytes;           // width of a NameList slot, terminator included
};

const BuildSettings& pamu_settings();
const BuildSettings& pemi_settings();

}  // namespace classic_cli
