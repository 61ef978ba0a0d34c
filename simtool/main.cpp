/*
 * Passes the process's arguments to vandrel_sim_main and returns its result as the exit status.
 */
#include "simtool/tool.h"

int main(int argc, char** argv) {
  return vandrel_sim_main(argc, argv);
}
