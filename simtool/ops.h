// One driver operation from vandrel-sim's command line, run on the attached simulated chip.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "simtool/options.h"

namespace sim {

// An operation whose arguments have been read; its output file, if any, is written when it
// goes out of scope after it ran.
struct PreparedOperation {
  PreparedOperation() = default;
  PreparedOperation(const PreparedOperation&) = delete;
  PreparedOperation& operator=(const PreparedOperation&) = delete;
  ~PreparedOperation();

  std::function<long long()> call;
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> bytes;
  bool ran = false;
};

// Sets the driver geometry and reads the operation's arguments against it and the chip,
// before the chip exists: false with `error` set on a refusal.
bool prepare_operation(const SimOptions& opt, PreparedOperation& op, std::string& error);
// Opens the driver on the attached SoC, runs the operation and prints "result: N". Returns
// the exit status.
int run_operation(PreparedOperation& op);

}  // namespace sim
