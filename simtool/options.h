// The command line of vandrel-sim: the simulated chip's options, then the tool's own
// arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/nand_chip.h"

namespace sim {

// What the driver is told, where it differs from its defaults.
struct DriverOptions {
  std::optional<std::int32_t> pagesize, ppb, oobsize, row, bus, eccpos, badblockpos;
};

struct SimOptions {
  ChipGeometry chip;
  std::string image;
  std::string trace;
  std::vector<std::uint32_t> bad;           // blocks
  std::vector<std::uint32_t> fail_erase;    // blocks
  std::vector<std::uint32_t> fail_program;  // pages
  BusySchedule::Mode busy = BusySchedule::Mode::Normal;
  std::vector<BitFlip> flips;
  std::uint32_t random_flips = 0;
  std::uint64_t seed = 1;
  std::string map;
  DriverOptions driver;
  bool help = false;
  std::string operation;          // --do: one driver operation instead of the erase command
  std::vector<std::string> args;  // the operation's arguments, or the erase command's
};

// Parses argv[1..]; false with `error` set to one line for a person.
bool parse_options(int argc, char** argv, SimOptions& out, std::string& error);
// Comma-separated numbers and ranges A-B, each below `limit`.
bool parse_list(const std::string& text, std::uint64_t limit, std::vector<std::uint32_t>& out,
                std::string& error);

// A whole number, decimal or 0x hexadecimal, within [lo, hi].
bool parse_int(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out);

extern const char* const kSimHelp;

}  // namespace sim
