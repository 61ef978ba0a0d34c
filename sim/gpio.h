// The GPIO block: pin-function registers (recorded), and the chip's ready/busy line on pin 20.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

class NandChip;

class Gpio {
 public:
  explicit Gpio(NandChip& chip) : chip_(chip) {}
  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value);
  // Last value written to each pin-function register.
  const std::map<std::uint32_t, std::uint32_t>& registers() const { return regs_; }

 private:
  NandChip& chip_;
  std::map<std::uint32_t, std::uint32_t> regs_;
};

}  // namespace sim
