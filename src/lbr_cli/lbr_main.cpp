/*
 * Hands the command line to main_entry and makes its result the process's exit status.
 */
#include "lbr_cli/tool.h"

int main(int argc, char** argv) { return lbr_cli::main_entry(argc, argv); }
