// The timing model of the simulated SoC: what each bus access takes by its kind, the
// simulated time those add up to, and what the time went to. The CPU's own time between
// accesses is not modelled: time passes only on the bus. An untimed SoC keeps no time.
#pragma once

#include <cstdint>
#include <string>

#include "sim/nand_chip.h"

namespace sim {

// Nanoseconds an access takes, by kind, and the engine's work on a step.
struct AccessTimes {
  // A command or address cycle and a data cycle (8 or 16 bits): the shortest that keep timing
  // mode 0's cycle times (tWC, tRC 100 ns; the strobe low half of it, tWP, tRP 50 ns).
  std::uint32_t cmd_addr_ns = 100;
  std::uint32_t data_ns = 100;
  // A GPIO read, that is a poll of the ready line; the other GPIO and EMC register accesses,
  // registers of the same peripheral bus, take it too.
  std::uint32_t gpio_ns = 40;
  std::uint32_t bch_ns = 20;  // a BCH engine register access, a fed byte among them
  // From a 512-byte step's last byte to its done bit; a 256-byte step takes half.
  std::uint32_t bch_step_ns = 10000;
};

// Simulated time as the devices see it.
struct Clock {
  std::uint64_t now_ns = 0;   // when the access under way begins
  std::uint32_t unit_ns = 0;  // what it takes (in a burst: each of its units)
  std::uint32_t poll_ns = 0;  // a poll of the ready line, for settings counted in polls
};

// Where the time went: polls that find the chip busy are the chip's, the engine's register
// accesses (its feed and its done polls among them) the engine's, every other access the
// bus's. The three add up to the time elapsed.
struct TimeSpent {
  std::uint64_t chip_busy_ns = 0;
  std::uint64_t bus_ns = 0;
  std::uint64_t engine_ns = 0;
  std::uint64_t total_ns() const { return chip_busy_ns + bus_ns + engine_ns; }
};

// The least time a job's chip operations take on this chip: each one's busy time, and for
// each program and read the page's stored bytes (main and spare area) moved once, in data
// cycles of the bus's width.
std::uint64_t chip_floor_ns(const NandChip::Operations& ops, const ChipGeometry& geometry,
                            const ChipParameters& params, const AccessTimes& times);

// "12.4 s (chip busy 8.9 s, bus 3.1 s, engine 0.4 s); chip-bound floor 9.3 s": every figure in
// the largest unit that shows the total as 10 or more (s, ms, us), one decimal, the parts
// rounded so that they add up to the total shown.
std::string board_time_text(const TimeSpent& spent, std::uint64_t floor_ns);

}  // namespace sim
