#include "sim/gpio.h"

#include <cstdio>
#include <cstdlib>

#include "sim/nand_chip.h"

namespace sim {

namespace {

constexpr std::uint32_t kPins = 0x00;
constexpr std::uint32_t kReadyBit = 0x100000;

[[noreturn]] void bad_access(const char* what, std::uint32_t offset, int width) {
  std::fprintf(stderr, "sim: GPIO %s of +0x%x (width %d) is not modelled\n", what, offset, width);
  std::abort();
}

}  // namespace

std::uint32_t Gpio::read(std::uint32_t offset, int width) {
  if (width != 4 || offset != kPins) bad_access("read", offset, width);
  return chip_.poll_ready() ? kReadyBit : 0;
}

void Gpio::write(std::uint32_t offset, int width, std::uint32_t value) {
  if (width != 4 || offset >= 0x1000) bad_access("write", offset, width);
  regs_[offset] = value;
}

}  // namespace sim
