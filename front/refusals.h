// Geometry and page choices that the command-line tools refuse before they touch anything.
//
// The driver runs whatever it is told (its limits are its own buffers); these say, for a tool
// about to call it, where the chip would keep data that no read gets back as written. Each
// reads nand_geometry, prints nothing, and returns true when the tool must refuse, with a
// one-line reason (no program prefix, no newline) in why, cut to size bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The normal layout's parity does not fit in the spare bytes that actually move: eccpos
// negative, or eccpos + 7 x steps beyond oobsize (rounded down to even on a 16-bit bus).
[[nodiscard]] bool refuse_parity_layout(char* why, std::size_t size);

// badblockpos 1 to ppb - 2: a mark on a page the bad-block test never reads.
[[nodiscard]] bool refuse_mark_position(char* why, std::size_t size);

// A start page (or a single ECC page) inside the boot area other than page 0: pages 1 to
// 2 x boot pages - 1 hold the boot format, which only a run from page 0 writes.
[[nodiscard]] bool refuse_boot_start(std::uint32_t start, char* why, std::size_t size);

// One page programmed in the normal layout inside the boot area, page 0 included: every ECC
// read there decodes the boot format.
[[nodiscard]] bool refuse_boot_page(std::uint32_t page, char* why, std::size_t size);
