// Binary BCH codec behind the simulated BCH engine: GF(2^13), systematic, parity in the
// common software layout (data MSB first, remainder left-justified in the parity bytes).
#pragma once

#include <cstdint>

namespace sim {

enum class BchCode { t4_512, t24_256 };

struct BchParams {
  int data_bytes;
  int parity_bytes;
  int t;            // bit errors corrected per step
  int parity_bits;  // used bits of the parity, from the top of byte 0
};

// Enough room for the positions of any code's decode.
inline constexpr int kBchMaxT = 24;
inline constexpr int kBchUncorrectable = -1;

[[nodiscard]] constexpr BchParams bch_params(BchCode code) {
  return code == BchCode::t4_512 ? BchParams{512, 7, 4, 52} : BchParams{256, 39, 24, 312};
}

// Raw parity of one step. Unused low bits of the last parity byte are written as 0.
void bch_encode(BchCode code, const std::uint8_t* data, std::uint8_t* parity);

// Checks one step as read. Returns the number of bit errors (0..t) and writes their
// positions (room for t of them), ascending, to positions[0..n): 1-based over the step as fed,
// data bytes then parity bytes, bit 0 = least significant bit of a byte. Returns
// kBchUncorrectable when the step has more errors than the code can locate. Unused parity
// bits are ignored. Nothing is corrected here.
[[nodiscard]] int bch_decode(BchCode code, const std::uint8_t* data, const std::uint8_t* parity,
                             std::uint32_t* positions);

}  // namespace sim
