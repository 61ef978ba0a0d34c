#include "nand/badblock/badblock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nand/hw/regmap.h"

namespace {

constexpr std::uint8_t kGood = 0xFF;

bool spare_fits(const char* who) {
  if (nand_geometry.oobsize <= kSpareBufferSize) return true;
  std::printf("%s: oobsize %d does not fit the %d-byte spare buffer\n", who, nand_geometry.oobsize,
              kSpareBufferSize);
  return false;
}

std::uint32_t first_page(std::int32_t block) {
  return static_cast<std::uint32_t>(block) * static_cast<std::uint32_t>(nand_geometry.ppb);
}

// Zero bits in the two marker bytes.
int marker_zero_bits(const std::uint8_t* spare) {
  return 16 - std::popcount(spare[0]) - std::popcount(spare[1]);
}

bool full_mark(const std::uint8_t* spare) {
  return spare[0] == 0x00 && spare[1] == 0x00;
}

// One marker page by the tolerant rule: true when it reads bad twice. The reading records
// what was found.
bool tolerant_page_bad(std::uint8_t* spare, std::uint32_t page, MarkerReading& r) {
  nand_read_spare(spare, nand_geometry.oobsize, page);
  int zeros = marker_zero_bits(spare);
  if (zeros < 2) {
    r.zero_bits = static_cast<std::uint8_t>(r.zero_bits + zeros);
    return false;
  }
  bool full = full_mark(spare);
  r.reread = true;
  nand_read_spare(spare, nand_geometry.oobsize, page);
  zeros = marker_zero_bits(spare);
  if (zeros < 2) {
    r.zero_bits = static_cast<std::uint8_t>(r.zero_bits + zeros);
    return false;
  }
  r.full_mark = full || full_mark(spare);
  return true;
}

// The strict rule: any marker byte but 0xFF is bad.
bool strict_page_bad(std::uint8_t* spare, std::uint32_t page, MarkerReading& r) {
  nand_read_spare(spare, nand_geometry.oobsize, page);
  if (spare[0] == kGood && spare[1] == kGood) return false;
  r.full_mark = full_mark(spare);
  return true;
}

int judged(MarkerReading& r, bool bad) {
  r.bad = bad;
  nand_marker_reading = r;
  return bad ? 1 : 0;
}

}  // namespace

bool nand_tolerant_markers = false;
MarkerReading nand_marker_reading{};

int nand_is_bad_block(std::int32_t block) {
  MarkerReading r{};
  r.block = block;
  // A block that cannot be judged is not written to.
  if (!spare_fits("nand_is_bad_block")) return judged(r, true);
  // Zeroed, so marker bytes that a short read does not deliver count as bad.
  std::array<std::uint8_t, kSpareBufferSize> spare{};
  const auto page_bad = nand_tolerant_markers ? tolerant_page_bad : strict_page_bad;
  const std::uint32_t first = first_page(block);
  // The last page is read only when the first passes.
  if (page_bad(spare.data(), first, r)) return judged(r, true);
  const std::uint32_t last = first + static_cast<std::uint32_t>(nand_geometry.ppb) - 1;
  return judged(r, page_bad(spare.data(), last, r));
}

int nand_mark_page_bad(std::uint32_t page) {
  if (!spare_fits("nand_mark_page_bad")) return 1;
  std::array<std::uint8_t, kSpareBufferSize> zeros{};
  nand_select();
  if (nand_small_page()) {
    nand_program_begin(kCmdReadOob, 0, page);
  } else {
    nand_program_begin(kCmdRead0, nand_spare_column(), page);
  }
  write_buf(zeros.data(), nand_geometry.oobsize);
  return nand_program_end() ? 0 : 1;
}

bool mark_page_untested() {
  const NandGeometry& g = nand_geometry;
  return g.badblockpos >= 1 && g.badblockpos <= std::int64_t{g.ppb} - 2;
}

std::uint32_t nand_mark_block_bad(std::int32_t block) {
  const std::uint32_t first = first_page(block);
  const std::uint32_t ppb = static_cast<std::uint32_t>(nand_geometry.ppb);
  // A negative position would name a page of an earlier block.
  if (nand_geometry.badblockpos >= 0 && nand_geometry.badblockpos < nand_geometry.ppb) {
    const std::uint32_t page = first + static_cast<std::uint32_t>(nand_geometry.badblockpos);
    // Nothing better can be done for a mark that fails: the caller retires the block anyway.
    (void)nand_mark_page_bad(page);
    return page;
  }
  // Both pages that the test reads, and their neighbours; every mark is issued whatever the
  // earlier ones returned. Each page once and inside the block: a block of fewer than four
  // pages has fewer, and a second program of a page without an erase is not allowed.
  const std::array<std::uint32_t, 4> offsets{0, 1, ppb - 2, ppb - 1};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const bool repeated =
        std::find(offsets.begin(), offsets.begin() + i, offsets[i]) != offsets.begin() + i;
    if (offsets[i] < ppb && !repeated) (void)nand_mark_page_bad(first + offsets[i]);
  }
  return first + ppb - 1;
}
