// The newer program.
#include "cli/front.h"

int main(int argc, char** argv) {
  return cli::main_entry(argc, argv, cli::pamu_settings());
}
