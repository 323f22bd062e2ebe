// Not built yet: says so and fails.
#include "commands/commands.h"
#include "cli/settings.h"
#include "platform/console.h"
#include "platform/exit.h"

namespace commands {

void extract_all() {
  platform::con_printf("%s: this command is not available yet.\n", cli::settings().program_name);
  platform::end_run(1);
}

void extract_named() {
  platform::con_printf("%s: this command is not available yet.\n", cli::settings().program_name);
  platform::end_run(1);
}

}  // namespace commands
