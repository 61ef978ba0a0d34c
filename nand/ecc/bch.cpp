#include "nand/ecc/bch.h"

#include "nand/hw/bus.h"
#include "nand/hw/regmap.h"

namespace {

void feed(const std::uint8_t* bytes, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) write8(bch_base, kBchFeed, bytes[i]);
}

// The done bits are polled without limit: the engine always finishes a fed step.
void poll(std::uint32_t bit) {
  while ((read32(bch_base, kBchStatus) & bit) == 0) {
  }
}

void set_decode_length(std::uint32_t length_bits) {
  write32(bch_base, kBchCount, read32(bch_base, kBchCount) & 0xf800ffff);
  write32(bch_base, kBchCount, read32(bch_base, kBchCount) | length_bits);
}

// Counts what a decode found; it changes nothing the caller sees.
void count_decode(std::uint32_t status) {
  if ((status & kBchErrors) == 0) return;
  if ((status & kBchUncorrectable) != 0) {
    ++nand_ecc_stats.uncorrectable_steps;
    return;
  }
  const std::uint32_t n = status >> kBchCountShift;
  if (n <= kMaxReported) nand_ecc_stats.corrected_bits += n;
}

}  // namespace

EccStats nand_ecc_stats{};

void bch_encode_step(BchStep kind, const std::uint8_t* data, bool switch_off,
                     std::uint8_t* parity) {
  write32(bch_base, kBchStatus, kBchStatusClear);
  if (kind == BchStep::normal) {
    write32(bch_base, kBchCtrlSet, 0x7);
    write32(bch_base, kBchCtrlClear, 0xfffffff8);
    write32(bch_base, kBchCount, 0x400);  // 512 bytes in half-bytes; clears the decode length
  } else {
    write32(bch_base, kBchCtrlSet, 0x2d);
    write32(bch_base, kBchCtrlClear, 0xffffffd2);
    write32(bch_base, kBchCtrlSet, 0x2);
    write32(bch_base, kBchCount, 0x200);
  }
  feed(data, step_bytes(kind));
  poll(kBchEncodeDone);
  if (switch_off) write32(bch_base, kBchCtrlClear, 0x1);
  for (std::int32_t j = 0; j < parity_bytes(kind); ++j) {
    parity[j] = read8(bch_base, kBchParity + static_cast<std::uint32_t>(j));
  }
}

std::uint32_t bch_decode_step(BchStep kind, const std::uint8_t* data, const std::uint8_t* parity,
                              bool switch_off) {
  if (kind == BchStep::normal) {
    write32(bch_base, kBchStatus, kBchStatusClear);
    write32(bch_base, kBchCtrlSet, 0x1);
    write32(bch_base, kBchCtrlClear, 0xfffffffe);
    write32(bch_base, kBchCtrlSet, 0x2);
    set_decode_length(0x040d0000);  // 1037 half-bytes: 512 data bytes and 52 parity bits
  } else {
    set_decode_length(0x024e0000);  // 590 half-bytes: 256 data bytes and 312 parity bits
    write32(bch_base, kBchStatus, kBchStatusClear);
    write32(bch_base, kBchCtrlSet, 0x2b);
    write32(bch_base, kBchCtrlClear, 0xffffffd4);
  }
  feed(data, step_bytes(kind));
  feed(parity, parity_bytes(kind));
  poll(kBchDecodeDone);
  if (switch_off) write32(bch_base, kBchCtrlClear, 0x1);
  const std::uint32_t status = read32(bch_base, kBchStatus);
  count_decode(status);
  return status;
}

void bch_correct_step(BchStep kind, std::uint8_t* data, std::uint32_t status) {
  if ((status & kBchErrors) == 0 || (status & kBchUncorrectable) != 0) return;
  const std::uint32_t n = status >> kBchCountShift;
  if (n == 0 || n > kMaxReported) return;
  for (std::uint32_t f = 0; f < n; ++f) {
    // Field f+1: word f/2, low field for odd field numbers, high field for even ones.
    const std::uint32_t word = read32(bch_base, kBchReports + 4 * (f / 2));
    const std::uint32_t p = (f % 2 == 0 ? word : word >> 16) & 0x1FFF;
    bch_flip_bit(data, step_bytes(kind), p);
  }
}

void bch_flip_bit(std::uint8_t* data, std::int32_t length, std::uint32_t p) {
  if (p == 0) return;
  const std::uint32_t byte = (p - 1) / 8;
  if (length <= 0 || byte >= static_cast<std::uint32_t>(length)) return;  // parity, or beyond
  data[byte] ^= static_cast<std::uint8_t>(1u << ((p - 1) % 8));
}
