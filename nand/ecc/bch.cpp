/*
 * Runs the BCH engine through its registers, one step at a time. An encode sets the mode and
 * length, feeds the data, waits for the done bit and reads the parity back; a decode feeds data
 * and parity, waits, and returns the status word. That word then decides whether the reported bits
 * are flipped in the caller's buffer, which must happen before the next step overwrites the
 * reports. Decodes add to the shared nand_ecc_stats, from which a page read learns whether one of
 * its steps failed. Erased pages are recognised by counting zero bits, without the engine.
 */
#include "nand/ecc/bch.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "nand/hw/bus.h"
#include "nand/hw/regmap.h"

namespace {

void feed(const std::uint8_t* bytes, std::int32_t n) {
  write8_rep(bch_base, kBchFeed, bytes, n);
}

// The done bits are polled without limit: the engine always finishes a fed step.
void poll(std::uint32_t bit) {
  while ((read32(bch_base, kBchStatus) & bit) == 0) {
  }
}

// Bits 16-26 only: the encode length in the low half stays as it was.
void set_decode_length(std::uint32_t half_bytes) {
  // The old length is cleared first, because OR alone would mix its bits into the new one.
  write32(bch_base, kBchCount, read32(bch_base, kBchCount) & ~kBchDecodeLengthField);
  write32(bch_base, kBchCount, read32(bch_base, kBchCount) | (half_bytes << kBchDecodeLengthShift));
}

// Counts what a decode found; it changes nothing the caller sees.
void count_decode(std::uint32_t status) {
  if ((status & kBchErrors) == 0) return;
  if ((status & kBchUncorrectable) != 0) {
    ++nand_ecc_stats.uncorrectable_steps;
    return;
  }
  const std::uint32_t n = status >> kBchCountShift;
  // A count above what the reports can carry is left out of the sum, matching bch_correct_step,
  // which corrects nothing for it.
  if (n <= kMaxReported) nand_ecc_stats.corrected_bits += n;
}

// Zero bits in n bytes, counted only until they pass `limit`.
std::int32_t zero_bits(const std::uint8_t* bytes, std::int32_t n, std::int32_t limit) {
  std::int32_t zeros = 0;
  for (std::int32_t i = 0; i < n && zeros <= limit; ++i) {
    zeros += 8 - std::popcount(bytes[i]);
  }
  return zeros;
}

}  // namespace

EccStats nand_ecc_stats{};
bool nand_erased_as_erased = false;

void ecc_count_page(std::uint32_t page, std::uint32_t steps_before) {
  if (nand_ecc_stats.uncorrectable_steps == steps_before) return;
  // Only the first 32 pages are named, but the count goes on, so it can exceed the entries filled
  // in bad_pages.
  if (nand_ecc_stats.uncorrectable_pages < static_cast<std::uint32_t>(kEccRecordPages)) {
    nand_ecc_stats.bad_pages[nand_ecc_stats.uncorrectable_pages] = page;
  }
  ++nand_ecc_stats.uncorrectable_pages;
}

void bch_encode_step(BchStep kind, const std::uint8_t* data, bool switch_off,
                     std::uint8_t* parity) {
  // Clears the last step's done bits; a stale one would end the poll before this step's parity is
  // ready.
  write32(bch_base, kBchStatus, kBchStatusClear);
  if (kind == BchStep::normal) {
    constexpr std::uint32_t bits = kBchEnable | kBchAlwaysSet | kBchEncode;
    write32(bch_base, kBchCtrlSet, bits);
    // Setting the wanted bits and clearing all others leaves just this mode, whatever the previous
    // step used. The boot branch clears kBchAlwaysSet that way too, so it sets it again
    // afterwards.
    write32(bch_base, kBchCtrlClear, ~bits);
    write32(bch_base, kBchCount, kBchNormalEncodeLength);  // the whole word: decode length 0
  } else {
    constexpr std::uint32_t bits = kBchEnable | kBchEncode | kBchBootBits;
    write32(bch_base, kBchCtrlSet, bits);
    write32(bch_base, kBchCtrlClear, ~bits);
    write32(bch_base, kBchCtrlSet, kBchAlwaysSet);
    write32(bch_base, kBchCount, kBchBootEncodeLength);
  }
  feed(data, step_bytes(kind));
  poll(kBchEncodeDone);
  if (switch_off) write32(bch_base, kBchCtrlClear, kBchEnable);
  for (std::int32_t j = 0; j < parity_bytes(kind); ++j) {
    parity[j] = read8(bch_base, kBchParity + static_cast<std::uint32_t>(j));
  }
}

std::uint32_t bch_decode_step(BchStep kind, const std::uint8_t* data, const std::uint8_t* parity,
                              bool switch_off) {
  bch_decode_begin(kind, data, parity);
  return bch_decode_end(switch_off);
}

void bch_decode_begin(BchStep kind, const std::uint8_t* data, const std::uint8_t* parity) {
  if (kind == BchStep::normal) {
    write32(bch_base, kBchStatus, kBchStatusClear);
    write32(bch_base, kBchCtrlSet, kBchEnable);
    write32(bch_base, kBchCtrlClear, ~kBchEnable);
    write32(bch_base, kBchCtrlSet, kBchAlwaysSet);
    set_decode_length(kBchNormalDecodeLength);
  } else {
    // The boot decode sets its length before the engine is enabled, the normal decode after; the
    // two sequences are not interchangeable copies.
    set_decode_length(kBchBootDecodeLength);
    write32(bch_base, kBchStatus, kBchStatusClear);
    constexpr std::uint32_t bits = kBchEnable | kBchAlwaysSet | kBchBootBits;
    write32(bch_base, kBchCtrlSet, bits);
    write32(bch_base, kBchCtrlClear, ~bits);
  }
  feed(data, step_bytes(kind));
  feed(parity, parity_bytes(kind));
}

std::uint32_t bch_decode_end(bool switch_off) {
  poll(kBchDecodeDone);
  if (switch_off) write32(bch_base, kBchCtrlClear, kBchEnable);
  // Read after the optional switch-off, and bch_correct_step reads the reports later still, so
  // both must outlast the clearing of the enable bit.
  const std::uint32_t status = read32(bch_base, kBchStatus);
  count_decode(status);
  return status;
}

void bch_correct_step(BchStep kind, std::uint8_t* data, std::uint32_t status) {
  if ((status & kBchErrors) == 0 || (status & kBchUncorrectable) != 0) return;
  const std::uint32_t n = status >> kBchCountShift;
  // A larger count would read past the report fields, so the data stays as it was read.
  if (n == 0 || n > kMaxReported) return;
  for (std::uint32_t f = 0; f < n; ++f) {
    // Field f+1: word f/2, low field for odd field numbers, high field for even ones.
    const std::uint32_t word = read32(bch_base, kBchReports + 4 * (f / 2));
    const std::uint32_t p = (f % 2 == 0 ? word : word >> kBchReportHighShift) & kBchReportField;
    bch_flip_bit(data, step_bytes(kind), p);
  }
}

void bch_decode_and_correct(BchStep kind, std::uint8_t* data, const std::uint8_t* parity,
                            bool switch_off, const StepMessages& messages, std::uint32_t page) {
  bch_report_and_correct(kind, data, bch_decode_step(kind, data, parity, switch_off), messages,
                         page);
}

void bch_report_and_correct(BchStep kind, std::uint8_t* data, std::uint32_t status,
                            const StepMessages& messages, std::uint32_t page) {
  if (messages.status != nullptr) std::printf(messages.status, status);
  if ((status & kBchErrors) == 0) return;
  if ((status & kBchUncorrectable) != 0) {
    if (messages.uncorrectable != nullptr)
      std::printf(messages.uncorrectable, static_cast<int>(page));
    return;
  }
  if (messages.corrected != nullptr)
    std::printf(messages.corrected, static_cast<int>(status >> kBchCountShift));
  bch_correct_step(kind, data, status);
}

void bch_flip_bit(std::uint8_t* data, std::int32_t length, std::uint32_t p) {
  if (p == 0) return;
  // Positions count from 1: p = 10 is byte 1, bit 1. In a 512-byte step p = 4097 gives byte 512,
  // the first parity byte, and is ignored.
  const std::uint32_t byte = (p - 1) / 8;
  if (length <= 0 || byte >= static_cast<std::uint32_t>(length)) return;  // parity, or beyond
  data[byte] ^= static_cast<std::uint8_t>(1u << ((p - 1) % 8));
}

bool bch_erased_page(BchStep kind, std::int32_t steps, std::uint8_t* data,
                     const std::uint8_t* parity) {
  const std::int32_t strength = step_strength(kind);
  std::int32_t flips = 0;
  for (std::int32_t s = 0; s < steps; ++s) {
    std::int32_t zeros = zero_bits(data + step_bytes(kind) * s, step_bytes(kind), strength);
    // The parity gets what the data left of the allowance. If the data alone used 6 of 4, the
    // limit is -2, the call adds 0, and the sum still fails the test below.
    zeros += zero_bits(parity + parity_bytes(kind) * s, parity_bytes(kind), strength - zeros);
    if (zeros > strength) return false;
    flips += zeros;
  }
  // Reached only after every step has passed, so a page refused at its last step keeps its data
  // and the statistics unchanged.
  if (steps > 0) std::memset(data, 0xFF, static_cast<std::size_t>(step_bytes(kind) * steps));
  nand_ecc_stats.corrected_bits += static_cast<std::uint32_t>(flips);
  return true;
}
