// The command line of vandrel-campaign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/campaign_run.h"

namespace vc {

struct Options {
  std::uint32_t runs = 1000;
  std::uint32_t first = 0;  // index of the first run: one run of a table can be run again
  std::uint64_t seed = 1;
  int jobs = 0;
  std::vector<FaultKind> kinds;
};

// Numbers by the command line's one rule; false with `error` set to one line for a person.
bool parse_campaign_options(int argc, char** argv, Options& o, std::string& error);

}  // namespace vc
