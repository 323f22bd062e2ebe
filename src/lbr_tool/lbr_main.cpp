/*
 * Hands the command line to lbr_tool::main_entry and returns its status.
 */
#include "lbr_tool/tool.h"

int main(int argc, char** argv) { return lbr_tool::main_entry(argc, argv); }
