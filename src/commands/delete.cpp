// Delete: the named members are marked deleted and the directory is
// written back; their data stays until the library is reorganized.
#include "cli/front.h"
#include "commands/commands.h"
#include "lbr/library.h"
#include "lbr/names.h"
#include "platform/console.h"
#include "platform/exit.h"

namespace commands {

void delete_members() {
  lbr::LibraryState& lib = lbr::library();
  if (lbr::open_library(lbr::Access::kReadWrite) < 0) {
    platform::con_printf("Error: LBR file: %s, not found\n",
                         lib.library_name.c_str());
    platform::note_failure();
    return;
  }
  const cli::NameList& names = cli::name_list();
  for (int i = 0; i < names.count(); ++i) {
    const char* name = names.name(i);
    if (lbr::find_entry(name) != -1) {
      platform::con_printf("Deleting %s\n", name);
    } else {
      platform::con_printf("%s not in library\n", name);
      platform::note_failure();
    }
    lbr::delete_entry(name);
  }
  lbr::close_library();
}

}  // namespace commands
