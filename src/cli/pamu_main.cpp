// The newer program.
#include "cli/front.h"

namespace {
const cli::BuildSettings kPamu = {
    "PAMU Ver%s, %s; ",
    " 5.00",
    "25 May 85",
    "pamu",
    "File not found, or not a Library.\n",
    30,
};
}  // namespace

int main(int argc, char** argv) { return cli::run(argc, argv, kPamu); }
