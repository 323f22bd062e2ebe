// The older program.
#include "cli/front.h"

namespace {
const cli::BuildSettings kPemi = {
    "PEMI Ver%s, %s; ",
    " 4.01",
    "10 Sep 84",
    "pemi",
    "Libray not found.\n",
    128,
};
}  // namespace

int main(int argc, char** argv) { return cli::run(argc, argv, kPemi); }
