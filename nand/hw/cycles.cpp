#include "nand/hw/cycles.h"

#include <cstdio>
#include <iterator>

#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/regmap.h"

WaitStats nand_wait_stats{};
bool nand_check_ready_bit = false;
bool nand_read_last = false;

namespace {

// tWB, tRR, tWHR, tADL, tRHW of the asynchronous modes 0 to 5; tCCS mode 0's unless stated.
constexpr NandTimings kModeTimings[] = {
    {200, 40, 120, 200, 200, 500}, {100, 20, 80, 100, 100, 500}, {100, 20, 80, 100, 100, 500},
    {100, 20, 60, 100, 100, 500},  {100, 20, 60, 70, 100, 500},  {100, 20, 60, 70, 100, 500},
};

}  // namespace

NandTimings nand_timings = kModeTimings[0];

void nand_take_timing_modes(std::uint16_t modes, std::uint16_t tccs_ns) {
  std::int32_t fastest = 0;
  for (std::int32_t m = 0; m < static_cast<std::int32_t>(std::size(kModeTimings)); ++m) {
    if ((modes >> m & 1) != 0) fastest = m;
  }
  nand_timings = kModeTimings[fastest];
  if (tccs_ns != 0) nand_timings.tccs = tccs_ns;
}

int nand_select() {
  write32(emc_base, kEmcChipEnable, read32(emc_base, kEmcChipEnable) | kEmcChipEnableBits);
  return 0;
}

int nand_deselect() {
  write32(emc_base, kEmcChipEnable, read32(emc_base, kEmcChipEnable) & ~kEmcChipEnableBits);
  return 0;
}

void nand_cmd(std::uint8_t command) {
  if (nand_read_last) {
    nand_read_last = false;
    delay_ns(nand_timings.trhw);
  }
  write8(cmdport, kPort, command);
}

void nand_addr(std::uint8_t address) {
  write8(addrport, kPort, address);
}

void nand_column(std::uint32_t column) {
  nand_addr(static_cast<std::uint8_t>(column));
  if (!nand_small_page()) nand_addr(static_cast<std::uint8_t>(column >> 8));
}

std::uint32_t nand_spare_column() {
  const std::int32_t pagesize = nand_geometry.pagesize;
  return static_cast<std::uint32_t>(nand_geometry.bus == 8 ? pagesize : pagesize / 2);
}

void nand_row(std::uint32_t page) {
  // Cycles beyond the page number's four bytes carry zeros; past eight (more than any chip
  // takes) they are not sent, so a wild row count cannot keep the bus busy for minutes.
  const std::int32_t cycles = nand_geometry.row < kMaxRowCycles ? nand_geometry.row : kMaxRowCycles;
  for (std::int32_t i = 0; i < cycles; ++i) {
    nand_addr(static_cast<std::uint8_t>(page));
    page >>= 8;
  }
}

void nand_read_cycles(std::uint8_t first, std::uint32_t column, std::uint32_t page) {
  nand_cmd(first);
  nand_column(column);
  nand_row(page);
  if (!nand_small_page()) nand_cmd(kCmdReadStart);
}

void nand_program_begin(std::uint8_t pointer, std::uint32_t column, std::uint32_t page) {
  if (nand_small_page()) nand_cmd(pointer);
  nand_cmd(kCmdSeqIn);
  nand_column(column);
  nand_row(page);
  delay_ns(nand_timings.tadl);
}

namespace {

// Phase 2: the line must come back; a chip that never does is given up on.
bool wait_until_ready() {
  if (poll32(gpio_base, kGpioPins, kGpioReadyBit, kGpioReadyBit, kReadyPollLimit) > 0) return true;
  ++nand_wait_stats.timeouts;
  std::puts("--nand ready timeout!!");
  return false;
}

// Phase 1: give the chip 1001 polls to turn busy. True when it went busy.
bool wait_until_busy() {
  return poll32(gpio_base, kGpioPins, kGpioReadyBit, 0, kBusyPollLimit) > 0;
}

}  // namespace

bool nand_wait_ready() {
  delay_ns(nand_timings.twb);
  const bool saw_busy = wait_until_busy();
  const bool ready = wait_until_ready();
  if (!saw_busy) std::puts("--nand sync timout!!");
  delay_ns(nand_timings.trr);
  return ready;
}

bool nand_wait_ready_quiet() {
  delay_ns(nand_timings.twb);
  wait_until_busy();
  const bool ready = wait_until_ready();
  delay_ns(nand_timings.trr);
  return ready;
}

bool nand_wait_idle() {
  return wait_until_ready();
}

std::uint8_t nand_read_status() {
  nand_cmd(kCmdStatus);
  delay_ns(nand_timings.twhr);
  nand_read_last = true;
  return read8(dataport, kPort);
}

bool nand_status_agrees(bool line_ready, std::uint8_t status) {
  if (!nand_check_ready_bit) return true;
  if (line_ready && (status & kStatusReady) == 0) {
    ++nand_wait_stats.line_faults;
    return false;
  }
  if (line_ready && (status & kStatusNotProtected) == 0) {
    ++nand_wait_stats.write_protected;
    return false;
  }
  return true;
}

bool nand_program_end() {
  nand_cmd(kCmdPageProg);
  const bool ready = nand_wait_ready();
  const std::uint8_t status = nand_read_status();
  return nand_status_agrees(ready, status) && ready && (status & kStatusFail) == 0;
}

int nand_erase_block(std::int32_t block) {
  nand_select();
  nand_cmd(kCmdErase1);
  nand_row(static_cast<std::uint32_t>(block) * static_cast<std::uint32_t>(nand_geometry.ppb));
  nand_cmd(kCmdErase2);
  const bool ready = nand_wait_ready();
  const std::uint8_t status = nand_read_status();
  // A line at fault says nothing about the block: no message that it is bad.
  if (!nand_status_agrees(ready, status)) return 1;
  if (ready && (status & kStatusFail) == 0) return 0;
  std::printf("--Mark one BadBlock: %d\n", block);
  return 1;
}
