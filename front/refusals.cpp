/*
 * Compares the configured chip geometry, or a page number, with what the normal layout, the
 * bad-block test and the boot area can take. Nothing is kept between calls. Both boot checks share
 * a helper that words the reason and returns true, so that it can end an && chain.
 */
#include "front/refusals.h"

#include <cstdio>

#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"

namespace {

// The spare bytes a page transfer moves: a 16-bit bus carries no odd last byte.
std::int64_t moved_spare_bytes() {
  const std::int64_t oob = nand_geometry.oobsize;
  if (oob <= 0) return 0;
  // Every bus width but 8 rounds down: oobsize 27 moves 26 bytes there, and all 27 on an 8-bit
  // bus.
  return nand_geometry.bus == 8 ? oob : oob - oob % 2;
}

}  // namespace

bool refuse_parity_layout(char* why, std::size_t size) {
  const NandGeometry& g = nand_geometry;
  const std::int64_t steps = g.pagesize > 0 ? g.pagesize / kNormalStepBytes : 0;
  const std::int64_t parity = kNormalParityBytes * steps;
  const std::int64_t moved = moved_spare_bytes();
  // Tested before the sum below, which a negative eccpos would make smaller and so let through.
  if (g.eccpos < 0) {
    std::snprintf(why, size,
                  "eccpos %d is negative: the %lld parity bytes would lie before the spare area of "
                  "oobsize %d",
                  g.eccpos, static_cast<long long>(parity), g.oobsize);
    return true;
  }
  // With four steps of 7 parity bytes and 64 bytes moved, eccpos 36 ends exactly at 64 and fits;
  // 37 would need a 65th byte and is refused.
  if (g.eccpos + parity <= moved) return false;
  if (moved != g.oobsize) {
    std::snprintf(why, size,
                  "eccpos %d and %lld parity bytes do not fit in the %lld spare bytes that a "
                  "16-bit bus moves of oobsize %d",
                  g.eccpos, static_cast<long long>(parity), static_cast<long long>(moved),
                  g.oobsize);
  } else {
    std::snprintf(why, size, "eccpos %d and %lld parity bytes do not fit in oobsize %d", g.eccpos,
                  static_cast<long long>(parity), g.oobsize);
  }
  return true;
}

bool refuse_mark_position(char* why, std::size_t size) {
  const NandGeometry& g = nand_geometry;
  if (!mark_page_untested()) return false;
  std::snprintf(why, size,
                "badblockpos %d with ppb %d marks a page the bad-block test never reads (it "
                "reads pages 0 and %d of a block)",
                g.badblockpos, g.ppb, g.ppb - 1);
  return true;
}

namespace {

bool inside_boot_area(std::uint32_t page, char* why, std::size_t size) {
  const std::uint32_t boot_pages = 2 * static_cast<std::uint32_t>(boot_data_pages());
  // In 64 bits, so that a page number times the page size does not wrap at 32.
  const std::uint64_t page_bytes = static_cast<std::uint64_t>(nand_geometry.pagesize);
  std::snprintf(why, size,
                "page %u at %s is inside the boot area (pages 0 to %u, 0x0 up to %s), which "
                "holds the boot format: only a run from page 0 writes it",
                static_cast<unsigned>(page), offset_text(page * page_bytes).text,
                static_cast<unsigned>(boot_pages - 1), offset_text(boot_pages * page_bytes).text);
  return true;
}

}  // namespace

bool refuse_boot_start(std::uint32_t start, char* why, std::size_t size) {
  return boot_area_inner_page(start) && inside_boot_area(start, why, size);
}

bool refuse_boot_page(std::uint32_t page, char* why, std::size_t size) {
  // The bound is exclusive: with 4 boot data pages, page 7 is refused and page 8 passes.
  return page < 2 * static_cast<std::uint32_t>(boot_data_pages()) &&
         inside_boot_area(page, why, size);
}
