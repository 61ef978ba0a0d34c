// The static-memory controller: the chip enable and the "pn" data treatment.
#pragma once

#include <cstdint>

namespace sim {

class Emc {
 public:
  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value);

  bool chip_enabled() const { return (chip_enable_ & 3) != 0; }
  bool pn_on() const { return pn_ == 3; }
  // The next byte of the pseudo-noise sequence that data bytes are XORed with while on.
  std::uint8_t pn_next();

 private:
  std::uint32_t chip_enable_ = 0;  // +0x50
  std::uint32_t pn_ = 0;           // +0x100
  std::uint16_t lfsr_ = kSeed;
  static constexpr std::uint16_t kSeed = 0x5A3C;
};

}  // namespace sim
