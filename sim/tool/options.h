// The command line of vandrel-sim: the simulated chip's options, then the tool's own
// arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/nand_chip.h"

namespace sim {

struct SimOptions {
  ChipGeometry chip;
  std::string image;
  std::string trace;
  std::vector<std::uint32_t> bad;           // blocks
  std::vector<std::uint32_t> fail_erase;    // blocks
  std::vector<std::uint32_t> fail_program;  // pages
  BusySchedule::Mode busy = BusySchedule::Mode::Normal;
  bool help = false;
  std::vector<std::string> args;  // handed to the tool after its program name
};

// Parses argv[1..]; false with `error` set to one line for a person.
bool parse_options(int argc, char** argv, SimOptions& out, std::string& error);
// Comma-separated numbers and ranges A-B, each below `limit`.
bool parse_list(const std::string& text, std::uint64_t limit, std::vector<std::uint32_t>& out,
                std::string& error);

extern const char* const kSimHelp;

}  // namespace sim
