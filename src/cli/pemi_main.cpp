// The older program.
#include "cli/front.h"

int main(int argc, char** argv) {
  return cli::run(argc, argv, cli::pemi_settings());
}
