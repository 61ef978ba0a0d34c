// The command line of vandrel-sim: the simulated chip's options, then the tool's own
// arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/nand_chip.h"
#include "sim/timing.h"

namespace sim {

// What the driver is told, where it differs from its defaults.
struct DriverOptions {
  std::optional<std::int32_t> pagesize, ppb, oobsize, row, bus, eccpos, badblockpos;
};

struct SimOptions {
  ChipGeometry chip;
  NandChip::Onfi onfi = NandChip::Onfi::On;       // --chip-onfi
  std::optional<std::array<std::uint8_t, 5>> id;  // --chip-id; else the geometry's own
  // --chip-from: the chip a capture describes, its parameter page served as captured (three
  // copies; none when it had none) and its bad blocks, marked on a new image only.
  std::optional<std::string> chip_from;
  std::vector<std::uint8_t> parameter_pages;
  NumberSet capture_bad;
  ChipParameters params;  // --chip-tprog, --chip-nop, ...
  std::optional<std::string> image;
  std::optional<std::string> trace;
  std::optional<std::string> map;
  bool timing = false;   // --timing, or --vcd
  bool chip_wp = false;  // --chip-wp
  AccessTimes times;     // --time-*
  std::optional<std::string> vcd;
  std::uint64_t vcd_limit = std::uint64_t{1} << 30;  // --vcd-limit: bytes
  // Fault lists, every occurrence of an option adding to its list.
  NumberSet bad;           // blocks
  NumberSet fail_erase;    // blocks
  NumberSet fail_program;  // pages
  BusySchedule::Mode busy = BusySchedule::Mode::Normal;
  std::vector<BitFlip> flips;
  std::uint32_t random_flips = 0;
  std::uint64_t seed = 1;
  std::uint64_t power_cut = 0;  // --power-cut: the chip cycle after which the power goes; 0 none
  DriverOptions driver;
  bool help = false;
  bool version = false;
  std::optional<std::string> operation;  // --do: one driver operation instead of the erase command
  bool nand = false;                     // --nand: the board operations tool instead
  std::vector<std::string> args;  // the operation's arguments, the tool's, or the erase command's
};

// Parses argv[1..]; false with `error` set to one line for a person.
bool parse_options(int argc, char** argv, SimOptions& out, std::string& error);
// Comma-separated numbers and ranges A-B, each below `limit`, added to `out`.
bool parse_list(const std::string& text, std::uint64_t limit, NumberSet& out, std::string& error);

// The long options' names ("--chip-blocks"), for the board tool to recognise one given after
// --nand.
std::vector<const char*> option_names();

extern const char* const kSimHelp;

}  // namespace sim
