// vandrel-nand, the board operations tool: the driver's operations for a person at the board.
// The same function runs on the board and, through vandrel-sim --nand, on the simulated SoC.
#pragma once

// Returns the process exit status: 0 done, 1 failed, 2 refused.
int vandrel_nand_main(int argc, char** argv);
