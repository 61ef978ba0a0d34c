#include "nand/ecc/boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nand/ecc/bch.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/regmap.h"

namespace {

std::int32_t boot_steps() {
  return nand_geometry.pagesize / kBootStepBytes;
}

// Step 0 of a page whose number is a multiple of 64 goes without the treatment.
bool pn_exempt(std::uint32_t pageaddr, std::int32_t step) {
  return (pageaddr & 63) == 0 && step == 0;
}

void pn(std::uint32_t value) {
  write32(emc_base, kEmcPn, value);
}

// Before a data step's transfer: the treatment on, or for the exempt step the line that says
// it goes without.
void pn_for_step(std::uint32_t pageaddr, std::int32_t step) {
  if (pn_exempt(pageaddr, step)) {
    std::printf("don't use pn. pageaddr=%d ecccnt=%d\n", static_cast<int>(pageaddr), 0);
  } else {
    pn(kPnOn);
  }
}

// A parity page holds 39 bytes per step; more than 52 steps would overflow the buffer.
bool fits_format(const char* who) {
  if (boot_steps() <= kMaxBootSteps) return true;
  std::printf("%s: pagesize %d has more boot steps than the parity buffer holds\n", who,
              nand_geometry.pagesize);
  return false;
}

void read_start(std::uint32_t page) {
  nand_read_cycles(kCmdRead0, 0, page);
  nand_wait_ready();
}

constexpr StepMessages kReadMessages{
    .status = "=>>>>REG_BCH_INTS=%x\n",
    .uncorrectable = "in read_nand_spl_page:ecc Uncorrectable ECC error occurred!pageaddr=%d\n",
    .corrected = "correct %d error bits.\n"};

void dump_step(const std::uint8_t* buf, std::int32_t step) {
  std::putchar('\n');
  for (std::int32_t j = 0; j < kBootStepBytes; ++j) {
    const std::int32_t index = kBootStepBytes * step + j;
    std::printf("tmpbuf[%d]=%02x,", index, buf[index]);
    if (j % 6 == 5) std::putchar('\n');
  }
}

// The data page and its parity page as stored, before the treatment: erased when
// bch_erased_page says so, the data then 0xFF. Decided before any step's lines, so an erased
// page prints none; a page that is not erased is then read as always, both pages again.
bool read_erased(std::uint8_t* buf, std::uint8_t* parity, std::uint32_t pageaddr) {
  const std::int32_t steps = boot_steps();
  read_start(pageaddr + 1);
  read_buf(parity, kBootParityBytes * steps);
  read_start(pageaddr);
  read_buf(buf, kBootStepBytes * steps);
  if (!bch_erased_page(BchStep::boot, steps, buf, parity)) return false;
  if (pageaddr == 0) {
    for (std::int32_t i = 0; i < steps && i < 2; ++i) dump_step(buf, i);
  }
  return true;
}

}  // namespace

std::int32_t boot_data_pages() {
  return nand_geometry.pagesize > 0 ? kBootAreaBytes / nand_geometry.pagesize : 0;
}

bool boot_area_inner_page(std::uint32_t page) {
  return page != 0 && page < 2 * static_cast<std::uint32_t>(boot_data_pages());
}

int read_nand_spl_page(std::uint8_t* buf, std::uint32_t pageaddr) {
  if (!fits_format("read_nand_spl_page")) return -1;
  auto* parity = static_cast<std::uint8_t*>(std::malloc(kParityBufferSize));
  if (parity == nullptr) {
    std::printf("%s: malloc failed!\n", "read_nand_spl_page");
    return -1;
  }
  std::memset(parity, 0xFF, kParityBufferSize);
  const std::int32_t steps = boot_steps();
  nand_select();
  if (nand_geometry.pagesize > 0)
    std::memset(buf, 0xFF, static_cast<std::size_t>(nand_geometry.pagesize));
  if (nand_erased_as_erased && read_erased(buf, parity, pageaddr)) {
    std::free(parity);
    return 0;
  }

  read_start(pageaddr + 1);
  pn(kPnOn);
  read_buf(parity, kBootParityBytes * steps);
  pn(kPnOff);

  read_start(pageaddr);
  const std::uint32_t uncorrectable = nand_ecc_stats.uncorrectable_steps;
  for (std::int32_t i = 0; i < steps; ++i) {
    std::uint8_t* step = buf + kBootStepBytes * i;
    pn_for_step(pageaddr, i);
    read_buf(step, kBootStepBytes);
    pn(kPnOff);
    if (pageaddr == 0 && i < 2) dump_step(buf, i);
    bch_decode_and_correct(BchStep::boot, step, parity + kBootParityBytes * i, false, kReadMessages,
                           pageaddr);
  }
  ecc_count_page(pageaddr, uncorrectable);
  std::free(parity);
  return 0;
}

int program_nand_spl_page(const std::uint8_t* buf, std::uint32_t pageaddr) {
  if (!fits_format("program_nand_spl_page")) return 1;
  auto* parity = static_cast<std::uint8_t*>(std::malloc(kParityBufferSize));
  if (parity == nullptr) {
    std::printf("%s: malloc failed!\n", "program_nand_spl_page");
    return 1;
  }
  std::memset(parity, 0xFF, kParityBufferSize);
  const std::int32_t steps = boot_steps();
  nand_select();

  nand_program_begin(kCmdRead0, 0, pageaddr);
  for (std::int32_t i = 0; i < steps; ++i) {
    const std::uint8_t* step = buf + kBootStepBytes * i;
    bch_encode_step(BchStep::boot, step, false, parity + kBootParityBytes * i);
    pn_for_step(pageaddr, i);
    write_buf(step, kBootStepBytes);
    pn(kPnOff);
  }
  // A boot loader that did not program must not go unnoticed until the board fails to boot.
  if (!nand_program_end()) {
    std::printf("program_nand_spl_page: data page %d failed to program!\n",
                static_cast<int>(pageaddr));
    std::free(parity);
    return 1;
  }

  nand_program_begin(kCmdRead0, 0, pageaddr + 1);
  pn(kPnOn);
  write_buf(parity, kBootParityBytes * steps);
  pn(kPnOff);
  const bool programmed = nand_program_end();
  if (!programmed) {
    std::printf("program_nand_spl_page: parity page %d failed to program!\n",
                static_cast<int>(pageaddr + 1));
  }
  std::free(parity);
  return programmed ? 0 : 1;
}
