// The process-wide NAND geometry that every driver operation reads when it runs.
#pragma once

#include <cstdint>

struct NandGeometry {
  std::int32_t pagesize;     // main-area bytes a page; 512 selects the small-page command forms
  std::int32_t ppb;          // pages a block
  std::int32_t oobsize;      // spare-area bytes a page
  std::int32_t row;          // row-address cycles sent for a page number
  std::int32_t bus;          // data bus width: 8, or anything else for 16
  std::int32_t eccpos;       // spare offset of the first parity byte of the normal layout
  std::int32_t badblockpos;  // which page(s) of a block receive the bad-block mark
};

// Changed only before the first NAND operation (by the command line or a caller of the
// driver); read by every operation.
extern NandGeometry nand_geometry;

// 512-byte pages take the small-page command forms: one column cycle, the 0x00/0x50 area
// pointers, no 0x30 read start.
inline bool nand_small_page() {
  return nand_geometry.pagesize == 512;
}

// The built-in geometry that the erase command, the board tool and the simulator start from.
void set_default_geometry();
