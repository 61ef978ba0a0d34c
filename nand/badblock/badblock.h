// The bad-block convention on the chip: a block is good when spare bytes 0 and 1 of its first
// and its last page hold 0xFF; a block is marked bad by programming zeros into the spare area
// of its marker page(s).
#pragma once

#include <cstdint>

// The spare areas go through a buffer of this size: larger spare areas are refused.
inline constexpr std::int32_t kSpareBufferSize = 512;

// 0 good, 1 bad (also when the geometry cannot be judged).
int nand_is_bad_block(std::int32_t block);
// Bit 0 of the status after the program: 0 success, 1 failure (also when refused or when the
// chip never became ready).
int nand_mark_page_bad(std::uint32_t page);
// Marks the block's marker page(s); returns the last page marked.
std::uint32_t nand_mark_block_bad(std::int32_t block);
// True when badblockpos is 1 to ppb - 2: the mark would land on a page that nand_is_bad_block
// never reads, and a retired block would still test good.
[[nodiscard]] bool mark_page_untested();
