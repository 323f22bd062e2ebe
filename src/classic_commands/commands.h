// One function per command; each works on the run it is given and
// composes the library core's operations with the front end's messages.
#pragma once

#include "classic_commands/run.h"

namespace classic_commands {

void list_library(Run& run);
void extract_all(Run& run);
void extract_named(Run& run);
void add_or_update(Run& run);
void delete_members(Run& run);
void reorganize(Run& run);
void stamp_library(Run& run);

}  // namespace classic_commands
