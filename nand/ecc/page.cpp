#include "nand/ecc/page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nand/hw/regmap.h"

namespace {

std::int32_t normal_steps() {
  return nand_geometry.pagesize / kNormalStepBytes;
}

// A negative offset would put parity before the caller's spare buffer, or take it from there.
bool offset_fits(const char* who, std::int32_t parity_offset) {
  if (parity_offset >= 0) return true;
  std::printf("%s: parity offset %d lies before the spare area\n", who, parity_offset);
  return false;
}

constexpr StepMessages kMessages{
    .status = nullptr, .uncorrectable = "Uncorrectable ECC error occurred\n", .corrected = nullptr};

}  // namespace

int nand_program_page_ecc(const std::uint8_t* data, std::uint8_t* spare, std::uint32_t page,
                          std::int32_t parity_offset) {
  if (!offset_fits("nand_program_page_ecc", parity_offset)) return 1;
  nand_select();
  nand_program_begin(kCmdRead0, 0, page);
  std::array<std::uint8_t, 512> staged;
  for (std::int32_t i = 0; i < normal_steps(); ++i) {
    const std::uint8_t* step = data + kNormalStepBytes * i;
    bch_encode_step(BchStep::normal, step, true, staged.data());
    std::memcpy(spare + parity_offset + kNormalParityBytes * i, staged.data(), kNormalParityBytes);
    if (parity_offset > 0) std::memset(spare, 0xFF, static_cast<std::size_t>(parity_offset));
    write_buf(step, kNormalStepBytes);
  }
  write_buf(spare, nand_geometry.oobsize);
  const bool programmed = nand_program_end();
  nand_deselect();
  return programmed ? 0 : 1;
}

int nand_read_page_ecc(std::uint8_t* data, std::uint8_t* spare, std::uint32_t page,
                       std::int32_t parity_offset) {
  if (nand_geometry.pagesize == 0) {
    std::puts("nand_read_page_ecc: pagesize 0 has no pages to read");
    return 0;
  }
  if (!offset_fits("nand_read_page_ecc", parity_offset)) return 0;
  const std::uint32_t boot_pages =
      static_cast<std::uint32_t>(kBootAreaPageBytes / nand_geometry.pagesize);
  if (page < boot_pages) {
    if (page % 2 != 0) {
      std::puts("Odd pages store ecc, please read even page!");
      return 0;
    }
    (void)read_nand_spl_page(data, page);
    return 0;
  }

  // Parity bytes the chip does not deliver (past oobsize, or the odd last byte on a 16-bit
  // bus) are decoded as erased, not as whatever the caller's buffer held.
  const std::int64_t used = std::max<std::int64_t>(
      nand_geometry.oobsize, std::int64_t{parity_offset} + kNormalParityBytes * normal_steps());
  if (used > 0) std::memset(spare, 0xFF, static_cast<std::size_t>(used));
  nand_read_spare(spare, nand_geometry.oobsize, page);
  // A pause between the spare read and the page read, counted in memory.
  volatile std::int32_t pause = 1000;
  while (pause >= 0) pause = pause - 1;
  nand_select();
  // 0x00 also moves the pointer of 512-byte pages back from the spare area.
  nand_read_cycles(kCmdRead0, 0, page);
  nand_wait_ready();
  // Asking whether the page is erased takes all its steps first; else each is decoded as read.
  const bool ask = nand_erased_as_erased;
  const std::uint8_t* parity = spare + parity_offset;
  auto decode = [&](std::int32_t i) {
    bch_decode_and_correct(BchStep::normal, data + kNormalStepBytes * i,
                           parity + kNormalParityBytes * i, true, kMessages, page);
  };
  const std::uint32_t uncorrectable = nand_ecc_stats.uncorrectable_steps;
  for (std::int32_t i = 0; i < normal_steps(); ++i) {
    read_buf(data + kNormalStepBytes * i, kNormalStepBytes);
    if (!ask) decode(i);
  }
  if (ask && !bch_erased_page(BchStep::normal, normal_steps(), data, parity)) {
    for (std::int32_t i = 0; i < normal_steps(); ++i) decode(i);
  }
  ecc_count_page(page, uncorrectable);
  nand_deselect();
  return 0;
}
