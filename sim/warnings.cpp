/*
 * Words the device models' complaints and gathers them into one list. bad_access counts a refusal
 * before it passes the text to warn, so the process-wide total goes on rising after a device's
 * list is full.
 */
#include "sim/warnings.h"

#include <cstdio>

#include "sim/soc.h"

namespace sim {

namespace {

std::uint64_t refused = 0;

}  // namespace

void warn(std::vector<std::string>& warnings, std::string_view what) {
  if (warnings.size() < 1000) warnings.emplace_back(what);
}

std::uint32_t bad_access(std::vector<std::string>& warnings, const char* what, std::uint32_t offset,
                         int width) {
  ++refused;
  char text[80];
  std::snprintf(text, sizeof text, "%s of +0x%x (width %d) is not modelled", what, offset, width);
  warn(warnings, text);
  return 0;
}

std::uint64_t bad_accesses() {
  return refused;
}

// Copies the lists device by device, so the result is grouped by device and not ordered by time.
std::vector<std::string> warnings_of(const Soc& soc, bool chip) {
  std::vector<std::string> out;
  const auto add = [&](const char* device, const std::vector<std::string>& list) {
    for (const std::string& w : list) out.push_back(std::string(device) + ": " + w);
  };
  if (chip) add("chip", soc.chip.warnings);
  add("BCH", soc.bch.warnings);
  add("EMC", soc.emc.warnings);
  add("GPIO", soc.gpio.warnings);
  return out;
}

}  // namespace sim
