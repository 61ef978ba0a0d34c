// The boot area: the first 16 KiB of page space (kBootAreaPageBytes). Even pages hold data in
// 256-byte boot steps (39 parity bytes each, 24 bit errors corrected); the odd page after each
// holds its parity. Data goes through the EMC's "pn" treatment, except step 0 of a page whose
// number is a multiple of 64.
#pragma once

#include <cstdint>

// Data bytes of the boot area: its data pages are the even pages 0, 2, ... up to these bytes.
inline constexpr std::int32_t kBootAreaBytes = 8192;
// Bytes of page space the boot area spans: each data page and the parity page after it.
inline constexpr std::int32_t kBootAreaPageBytes = 2 * kBootAreaBytes;

// Data pages of the boot area for the geometry's page size (kBootAreaBytes / pagesize); 0 when
// the page size is not positive. The boot area is pages 0 to twice this less one.
[[nodiscard]] std::int32_t boot_data_pages();
// True for pages 1 to 2 x boot_data_pages() - 1: inside the boot area, which holds the boot
// format, but not its first page, from which alone a run writes it.
[[nodiscard]] bool boot_area_inner_page(std::uint32_t page);

// Boot steps whose parity the 2048-byte parity buffer holds: 52 x 39 = 2028 bytes.
inline constexpr std::int32_t kParityBufferSize = 2048;
inline constexpr std::int32_t kMaxBootSteps = kParityBufferSize / 39;

// Reads and corrects data page pageaddr (its parity from pageaddr + 1). 0, or -1 when the
// parity buffer cannot be had or the page size does not fit the format (nothing touched).
int read_nand_spl_page(std::uint8_t* buf, std::uint32_t pageaddr);
// Programs data page pageaddr, then its parity into pageaddr + 1 (not after a data page that
// failed). 0, or 1 when either failed or nothing could be programmed.
[[nodiscard]] int program_nand_spl_page(const std::uint8_t* buf, std::uint32_t pageaddr);
