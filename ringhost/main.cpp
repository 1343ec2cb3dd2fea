/*
 * Passes the command line to ringhost_main and exits with its result.
 */
#include "ringhost/HostEntry.h"

int main(int argc, char** argv) { return vestari::ringhost_main(argc, argv); }
