// Runs of pages across blocks: the boot area first for runs that start in it, bad blocks
// passed over at their first page, every other page in the normal layout with its parity at
// `eccpos`.
#pragma once

#include <cstdint>

// Reads `count` main areas into destination, packed. Always 0: damage is reported by messages.
int nand_read_pages(std::uint8_t* destination, std::uint32_t start, std::uint32_t count);
// Programs `count` pages from source, packed; a block that fails to program is erased, marked
// bad and passed over. Returns the page after the last one programmed.
std::uint32_t nand_program_pages(const std::uint8_t* source, std::uint32_t start,
                                 std::uint32_t count);

// Blocks one call retires before it gives up on the chip.
inline constexpr int kMaxRetiredBlocks = 16;
