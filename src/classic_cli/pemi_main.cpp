// The older program.
#include "classic_cli/entry.h"

int main(int argc, char** argv) {
  return classic_cli::main_entry(argc, argv, classic_cli::pemi_settings());
}
