/*
 * Hands the command line to vandrel_nand_main and returns its status.
 */
#include "nandtool/nand_main.h"

int main(int argc, char** argv) {
  return vandrel_nand_main(argc, argv);
}
