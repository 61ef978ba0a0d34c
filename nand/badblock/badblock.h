// The bad-block convention on the chip: a block is good when spare bytes 0 and 1 of its first
// and its last page hold 0xFF; a block is marked bad by programming zeros into the spare area
// of its marker page(s).
#pragma once

#include <cstdint>

// The spare areas go through a buffer of this size: larger spare areas are refused.
inline constexpr std::int32_t kSpareBufferSize = 512;

// 0 good, 1 bad (also when the geometry cannot be judged).
[[nodiscard]] int nand_is_bad_block(std::int32_t block);

// Off by default: a block is bad on any marker byte that is not 0xFF, as the erase command and
// the driver's own runs judge it. On (the board tools): a marker page is bad when its two
// marker bytes hold two or more zero bits between them, so that one bit that flips as the
// page is read (one on each page at once) costs no good block; a marker page that reads bad
// is read once more, and is bad only when that read says so too, since a flip of one read
// does not repeat. A mark (0x00 bytes) and a factory marker read bad either way.
extern bool nand_tolerant_markers;

// What the last nand_is_bad_block read, whichever rule judged: the tools' lines name it.
struct MarkerReading {
  std::int32_t block;
  bool bad;
  // A marker page read 0x00, 0x00: a mark or a factory marker, never a flip. A block that
  // tests bad without one may be a good block whose marker read wrong.
  bool full_mark;
  // The zero bits of the marker bytes of the pages that were judged good: 1 or 2 (one on each
  // page) on a good block that the tolerant rule let pass.
  std::uint8_t zero_bits;
  bool reread;  // a marker page read bad once and was read again
};
extern MarkerReading nand_marker_reading;
// Bit 0 of the status after the program: 0 success, 1 failure (also when refused or when the
// chip never became ready).
[[nodiscard]] int nand_mark_page_bad(std::uint32_t page);
// Marks the block's marker page(s); returns the last page marked.
std::uint32_t nand_mark_block_bad(std::int32_t block);
// True when badblockpos is 1 to ppb - 2: the mark would land on a page that nand_is_bad_block
// never reads, and a retired block would still test good.
[[nodiscard]] bool mark_page_untested();
