// Delete: the named members are marked deleted and the directory is
// written back; their data stays until the library is reorganized.
#include "classic_commands/commands.h"
#include "core/names.h"
#include "core/writeback.h"

namespace classic_commands {

void delete_members(Run& run) {
  core::Library lib(run.files, run.clock);
  if (!open_or_say_not_found(run, lib, core::Access::kReadWrite)) return;
  for (const std::string& name : run.names) {
    if (core::find_entry(lib, name.c_str()) != -1) {
      run.say.say("Deleting %s\n", name.c_str());
    } else {
      run.say.say("%s not in library\n", name.c_str());
      run.fail();
    }
    core::delete_entry(lib, name.c_str());
  }
  if (core::write_back_and_close(lib) != 0) {
    run.say.close_error();
    run.fail();
  }
}

}  // namespace classic_commands
