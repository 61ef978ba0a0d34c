// A map of the simulated chip for a person: one character a block.
#pragma once

#include <cstdio>

#include "sim/nand_chip.h"

namespace sim {

enum class BlockState : char {
  erased = '.',
  data = 'd',
  bad = 'B',               // marker bytes of the first or last page not 0xFF
  programmed_twice = '!',  // a page programmed more than once since the block's erase
};

BlockState block_state(NandChip& chip, std::uint32_t block);
void write_map(std::FILE* out, NandChip& chip);

}  // namespace sim
