// The newer program.
#include "classic_cli/entry.h"

int main(int argc, char** argv) {
  return cli::main_entry(argc, argv, cli::pamu_settings());
}
