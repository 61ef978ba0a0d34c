// Pages as stored (main area, then spare area, no ECC), as the raw operations and the block
// test move them: their sizes, and how a page read back is judged against what it should hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nandtool {

inline constexpr std::uint8_t kErased = 0xFF;

// Bytes of a page as stored, and of a block.
std::size_t stored();
std::size_t block_stored();
// On a 16-bit bus with an odd stored page the last byte never moves: a raw read leaves it 0xFF
// and a raw program does not send it, so it takes no part in a comparison.
std::size_t moved();

// How the page's bits are grouped, each group allowed the flips a code would correct in it.
// data: a page of data as the ECC lays it out (each 512-byte step with its parity at eccpos, or
// in the boot area each 256-byte boot step, or the parity page's 39 bytes of one, at the boot
// step's strength); pattern: the block test's, which has no parity (each 512 bytes of the main
// area). Either way the rest of the spare area is one more group, and on the pages the
// bad-block test reads the marker bytes are a group that allows none.
enum class Grouping { data, pattern };

struct Judgement {
  std::uint32_t bits = 0;   // bits that differ in all
  std::uint32_t worst = 0;  // in the group that holds most
  std::size_t first = 0;    // the first byte that differs, when any does
  bool within = true;       // no group over what it allows: the chip's own bit errors
  bool reread = false;      // over on the first read: the bits wrong on both reads judged
};

// Steps a page holds at most: 8192 bytes of 256-byte boot steps.
inline constexpr std::size_t kMostSteps = 32;
// The bits wrong in each step's group of a page.
struct StepBits {
  std::uint32_t bits[kMostSteps] = {};
};

// Reads `page` raw into `read` and judges it against `want`; a page over what its groups allow
// is read once more into `again`, and only the bits wrong on both reads count (a flip of one
// read does not repeat): `read` then holds what both reads agree differs. `steps`, when given,
// gets the bits wrong in each step's group; `carried`, when given, adds such bits to them (a
// boot data page judged with its parity page's).
Judgement read_judged(std::uint64_t page, const std::uint8_t* want, std::uint8_t* read,
                      std::uint8_t* again, Grouping grouping, const StepBits* carried = nullptr,
                      StepBits* steps = nullptr);

// "byte 2050 of the page as stored (spare byte 2)"
void byte_text(std::size_t at, char* out, std::size_t size);

// Zero bits among a page's two marker bytes (spare bytes 0 and 1), given from the first.
int marker_bytes_zero_bits(const std::uint8_t* markers);
// A block's copy reads bad by the marker rule: two or more zero bits among the marker bytes of
// its first or of its last page.
bool copy_marked_bad(const std::uint8_t* block);

bool all_erased(const std::uint8_t* p, std::size_t n);

}  // namespace nandtool
