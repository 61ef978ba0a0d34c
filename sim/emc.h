// The static-memory controller: the chip enable and the "pn" data treatment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Each byte with its bit order reversed.
inline constexpr std::array<std::uint8_t, 256> kBitReversed = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t[i] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

class Emc {
 public:
  // The registers the model gives a meaning; the rest of the register file reads as reset
  // and takes writes without effect. All take 32-bit accesses only.
  static constexpr std::uint32_t kChipEnable = 0x50;  // bits 0-1: the chip is selected
  static constexpr std::uint32_t kChipEnableBits = 3;
  static constexpr std::uint32_t kPn = 0x100;  // kPnOn: the "pn" treatment on, restarted
  static constexpr std::uint32_t kPnOn = 3;

  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value);

  bool chip_enabled() const { return (chip_enable_ & kChipEnableBits) != 0; }
  bool pn_on() const { return pn_ == kPnOn; }
  // The next byte of the pseudo-noise sequence that data bytes are XORed with while on.
  std::uint8_t pn_next() {
    // 16-bit Fibonacci LFSR, taps 16, 14, 13, 11, eight steps a byte. Within eight steps the
    // taps read only bits that were already there, so the eight new bits are the taps' XOR
    // taken a byte wide, and the bytes shifted out are state bits 1 to 8, first one highest.
    const std::uint16_t s = lfsr_;
    const std::uint16_t fresh =
        static_cast<std::uint16_t>((s ^ (s >> 2) ^ (s >> 3) ^ (s >> 5)) & 0xFF);
    lfsr_ = static_cast<std::uint16_t>((s >> 8) | (fresh << 8));
    return kBitReversed[(s >> 1) & 0xFF];
  }
  // Accesses of a width the registers do not take, and port accesses no latch takes.
  std::vector<std::string> warnings;

 private:
  std::uint32_t chip_enable_ = 0;  // +0x50
  std::uint32_t pn_ = 0;           // +0x100
  std::uint16_t lfsr_ = kSeed;
  static constexpr std::uint16_t kSeed = 0x5A3C;
};

}  // namespace sim
