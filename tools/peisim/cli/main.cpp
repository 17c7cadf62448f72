/*
 * Hands the command line to peisim::Main and returns its result.
 */
#include "tools/peisim/cli/Cli.h"

int main(int argc, char **argv) { return peisim::Main(argc, argv); }
