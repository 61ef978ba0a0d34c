#include "sim/emc.h"

#include "sim/warnings.h"

namespace sim {

std::uint32_t Emc::read(std::uint32_t offset, int width) {
  if (width != 4) return bad_access(warnings, "read", offset, width);
  switch (offset) {
    case kChipEnable:
      return chip_enable_;
    case kPn:
      return pn_;
    default:
      return 0;  // the rest of the register file reads as reset
  }
}

void Emc::write(std::uint32_t offset, int width, std::uint32_t value) {
  if (width != 4) {
    bad_access(warnings, "write", offset, width);
    return;
  }
  switch (offset) {
    case kChipEnable:
      chip_enable_ = value;
      return;
    case kPn:
      pn_ = value;
      if (value == kPnOn) lfsr_ = kSeed;  // every switch-on restarts the sequence
      return;
    default:
      return;  // timing registers: accepted, no effect on the model
  }
}

}  // namespace sim
