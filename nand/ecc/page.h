// Single pages in the normal layout: each 512-byte step's 7 parity bytes in the spare area,
// step i at parity_offset + 7 i. Boot-area pages go through the boot format instead.
#pragma once

#include <cstdint>

// Programs data (pagesize bytes) with its parity placed in spare, which is written in place
// and then sent whole. Returns status bit 0: 0 success, 1 failure.
[[nodiscard]] int nand_program_page_ecc(const std::uint8_t* data, std::uint8_t* spare,
                                        std::uint32_t page, std::int32_t parity_offset);
// Reads and corrects a page; boot-area pages are read in the boot format. Always 0: damage is
// reported by messages. spare holds max(oobsize, parity_offset + 7 x steps) bytes: the read
// sets them to 0xFF before the transfer, so parity the chip does not deliver reads as erased.
int nand_read_page_ecc(std::uint8_t* data, std::uint8_t* spare, std::uint32_t page,
                       std::int32_t parity_offset);
