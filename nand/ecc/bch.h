// The BCH engine, one step at a time: encode, decode, and applying reported positions.
#pragma once

#include <cstdint>

enum class BchStep {
  normal,  // 512 data bytes, 7 parity bytes, 4 bit errors corrected
  boot,    // 256 data bytes, 39 parity bytes, 24 bit errors corrected
};

inline constexpr std::int32_t kNormalStepBytes = 512;
inline constexpr std::int32_t kNormalParityBytes = 7;
inline constexpr std::int32_t kBootStepBytes = 256;
inline constexpr std::int32_t kBootParityBytes = 39;
inline constexpr std::int32_t kNormalStepStrength = 4;  // bit errors a step corrects
inline constexpr std::int32_t kBootStepStrength = 24;
// Report fields that a step can carry: the strongest code's strength.
inline constexpr std::uint32_t kMaxReported = kBootStepStrength;

constexpr std::int32_t step_bytes(BchStep kind) {
  return kind == BchStep::normal ? kNormalStepBytes : kBootStepBytes;
}
constexpr std::int32_t parity_bytes(BchStep kind) {
  return kind == BchStep::normal ? kNormalParityBytes : kBootParityBytes;
}
// Bit errors a step's code corrects.
constexpr std::int32_t step_strength(BchStep kind) {
  return kind == BchStep::normal ? kNormalStepStrength : kBootStepStrength;
}

// Pages with a step past correction that EccStats names.
inline constexpr std::int32_t kEccRecordPages = 32;

// What the decodes found, summed over every decoded step (normal and boot) since a tool last
// reset it: the bits the engine reported for correction and the steps it could not correct;
// and over every page read (a page read twice counts twice), those with such a step.
struct EccStats {
  std::uint32_t corrected_bits;
  std::uint32_t uncorrectable_steps;
  std::uint32_t uncorrectable_pages;
  std::uint32_t bad_pages[kEccRecordPages];  // the first of those pages, in order
};
extern EccStats nand_ecc_stats;
// A page read's end: counts `page` among the uncorrectable pages when uncorrectable_steps
// grew past `steps_before`, its value when the page's decodes began.
void ecc_count_page(std::uint32_t page, std::uint32_t steps_before);

// Writes the step's parity (7 or 39 bytes). With switch_off the engine is switched off after.
void bch_encode_step(BchStep kind, const std::uint8_t* data, bool switch_off, std::uint8_t* parity);
// Checks the step against its parity; returns the engine's status word. The same as
// bch_decode_begin then bch_decode_end, cycle for cycle.
[[nodiscard]] std::uint32_t bch_decode_step(BchStep kind, const std::uint8_t* data,
                                            const std::uint8_t* parity, bool switch_off);
// A decode in two halves, so the bus can do other work while the engine decodes: the begin
// sets the engine up and feeds the step's data and parity; the end polls the done bit and
// returns the status word (counted as bch_decode_step counts it). Nothing else may use the
// engine in between, and the step's reports hold only until the next begin.
void bch_decode_begin(BchStep kind, const std::uint8_t* data, const std::uint8_t* parity);
[[nodiscard]] std::uint32_t bch_decode_end(bool switch_off);
// Flips the bits that the decode reported; call before any other use of the engine.
void bch_correct_step(BchStep kind, std::uint8_t* data, std::uint32_t status);
// What a caller prints about one decoded step: printf formats, nullptr for no line.
struct StepMessages {
  const char* status;         // after every decode, with the status word (%x)
  const char* uncorrectable;  // for a step past correction, with the page number (%d)
  const char* corrected;      // before a correction, with the bits to flip (%d)
};
// Decodes the step, says what the caller's messages say for the page, and corrects what the
// engine can.
void bch_decode_and_correct(BchStep kind, std::uint8_t* data, const std::uint8_t* parity,
                            bool switch_off, const StepMessages& messages, std::uint32_t page);
// The second half of bch_decode_and_correct, for a decode's status word: the messages and
// the correction.
void bch_report_and_correct(BchStep kind, std::uint8_t* data, std::uint32_t status,
                            const StepMessages& messages, std::uint32_t page);
// Flips 1-based bit position p of the step, when it lies in its data bytes.
void bch_flip_bit(std::uint8_t* data, std::int32_t length, std::uint32_t p);

// Off by default: the reads decode every page as they always did. On: the ECC page read, the
// boot-area page read and the run read first ask bch_erased_page of the page as stored, and
// return an erased page as 0xFF rather than as an uncorrectable one (an erased boot-area page
// never decodes: it is stored scrambled).
extern bool nand_erased_as_erased;
// True when each of `steps` steps (step_bytes(kind) of data at data, parity_bytes(kind) of
// parity at parity, one step after the other) holds at most step_strength(kind) zero bits:
// the page is erased. The data is then set to 0xFF and the zero bits are counted as corrected.
// False, nothing changed, otherwise.
[[nodiscard]] bool bch_erased_page(BchStep kind, std::int32_t steps, std::uint8_t* data,
                                   const std::uint8_t* parity);
