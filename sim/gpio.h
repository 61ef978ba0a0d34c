// The GPIO block: pin-function registers (recorded), and the chip's ready/busy line on pin 20.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class NandChip;

class Gpio {
 public:
  // Reads: the pin levels only, where bit 20 is the chip's ready/busy line (1 ready). Writes:
  // any register of the window, recorded. 32-bit accesses only.
  static constexpr std::uint32_t kPins = 0x00;
  static constexpr std::uint32_t kReadyBit = 0x100000;
  static constexpr std::uint32_t kWindowSize = 0x1000;

  explicit Gpio(NandChip& chip) : chip_(chip) {}
  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value);
  // Last value written to each pin-function register.
  const std::map<std::uint32_t, std::uint32_t>& registers() const { return regs_; }
  // Reads of another register, writes past the window, accesses of another width.
  std::vector<std::string> warnings;

 private:
  NandChip& chip_;
  std::map<std::uint32_t, std::uint32_t> regs_;
};

}  // namespace sim
