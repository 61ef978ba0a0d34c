// One seeded run of a fault campaign: a fresh simulated chip holding an old image, a fault of
// one kind, then what a user does on a board: erase the blocks (the command line), mark the
// blocks the erase reported, program a run of pages, read it back. What it did is judged from
// the chip's record of its work and the driver's own messages.
#pragma once

#include <cstdint>

namespace vc {

enum class FaultKind : std::uint8_t {
  none,
  flips_within,  // bit flips in data and parity, up to the code's strength in every step
  flips_beyond,  // more bit flips in one step than the code corrects, on a few pages
  random_flips,  // 1-4 flips at random in every page read, bad-block markers included
  program_fail,  // pages whose program fails
  erase_fail,    // blocks whose erase fails
  factory_bad,   // blocks marked bad at the factory
  never_busy,    // a ready line that never goes busy
  stuck_busy,    // a ready line stuck busy
  count_,
};

const char* kind_name(FaultKind k);
const char* kind_description(FaultKind k);

struct RunOutcome {
  std::uint32_t index = 0;
  std::uint32_t pages = 0;          // pages programmed and read back
  std::uint32_t blocks = 0;         // blocks erased by the command line
  std::uint32_t faults = 0;         // fault settings made (pages, blocks, flips, a line)
  bool completed = false;           // the program run placed every page, no failure said
  bool intact = false;              // the read returned what was programmed
  bool silent = false;              // completed, not intact, and no step reported uncorrectable
  std::uint32_t uncorrectable = 0;  // steps the read reported uncorrectable
  std::uint32_t retired = 0;        // blocks the program run retired
  std::uint64_t outside = 0;        // programs or erases of pages not asked for
  std::uint64_t doubles = 0;        // pages programmed twice without an erase
  std::uint32_t false_reports = 0;  // messages that do not match what the chip did
  std::uint32_t misjudged = 0;      // good blocks a run passed over as bad (a flipped marker)
  std::uint32_t rules_broken = 0;   // lines of the chip's record of rules the run broke
  bool hang = false;
  char first[120] = {};  // the first finding, for a person
};

RunOutcome campaign_run(FaultKind kind, std::uint64_t seed, std::uint32_t index);

}  // namespace vc
