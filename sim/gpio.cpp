/*
 * Answers pin reads by polling the chip, so a read may advance its busy period, and records each
 * accepted write as the register's latest value.
 */
#include "sim/gpio.h"

#include "sim/nand_chip.h"
#include "sim/warnings.h"

namespace sim {

std::uint32_t Gpio::read(std::uint32_t offset, int width) {
  if (width != 4 || offset != kPins) return bad_access(warnings, "read", offset, width);
  return chip_.poll_ready() ? kReadyBit : 0;
}

void Gpio::write(std::uint32_t offset, int width, std::uint32_t value) {
  if (width != 4 || offset >= kWindowSize) {
    bad_access(warnings, "write", offset, width);
    return;
  }
  regs_[offset] = value;
}

}  // namespace sim
