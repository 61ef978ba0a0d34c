// Runs of pages across blocks: the boot area first for runs that start in it, bad blocks
// passed over at their first page, every other page in the normal layout with its parity at
// `eccpos`.
#pragma once

#include <cstdint>

// The chip's pages, when a tool knows them (its parameter page, or given by hand): the runs
// stop there as they stop where the row bytes end. 0, the default: not known, the row bytes
// alone bound a run.
extern std::uint64_t nand_run_chip_pages;

// Reads `count` main areas into destination, packed. Always 0: damage is reported by messages.
int nand_read_pages(std::uint8_t* destination, std::uint32_t start, std::uint32_t count);

// Called once for each block a run program will program into, after the block passed its
// bad-block test and before its first program; for a run from page 0 also for the blocks the
// boot area's pages lie in, before the first boot page. True when the block is ready to take
// pages (a caller erases it here). False: a block of the run is retired as after a failed
// program; a block of the boot area ends the run with nothing programmed. Not called for the
// block a run begun mid-block starts in: it holds pages before the run.
using RunBlockHook = bool (*)(std::uint32_t block);

// Programs `count` pages from source, packed; a block that fails to program is erased, marked
// bad and passed over. Returns the page after the last one programmed. Without `prepare` the
// run makes exactly the cycles it always made.
[[nodiscard]] std::uint32_t nand_program_pages(const std::uint8_t* source, std::uint32_t start,
                                               std::uint32_t count, RunBlockHook prepare = nullptr);

// What the runs did, summed over every run since a tool last reset it (the runs never do).
struct RunStats {
  // Pages read, or programmed and kept (a retired block's pages are taken back off), the boot
  // area's data pages included.
  std::uint32_t pages;
  std::uint32_t passed_over;  // blocks passed over as bad
  std::uint32_t retired;      // blocks retired after a failed program or preparation
};
extern RunStats nand_run_stats;

// Blocks one call retires before it gives up on the chip.
inline constexpr int kMaxRetiredBlocks = 16;
