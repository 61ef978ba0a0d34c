#include "sim/emc.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr std::uint32_t kChipEnable = 0x50;
constexpr std::uint32_t kPn = 0x100;

[[noreturn]] void bad_access(const char* what, std::uint32_t offset, int width) {
  std::fprintf(stderr, "sim: EMC %s of +0x%x (width %d) is not modelled\n", what, offset, width);
  std::abort();
}

}  // namespace

std::uint32_t Emc::read(std::uint32_t offset, int width) {
  if (width != 4) bad_access("read", offset, width);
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
  if (width != 4) bad_access("write", offset, width);
  switch (offset) {
    case kChipEnable:
      chip_enable_ = value;
      return;
    case kPn:
      pn_ = value;
      if (value == 3) lfsr_ = kSeed;  // every switch-on restarts the sequence
      return;
    default:
      return;  // timing registers: accepted, no effect on the model
  }
}

}  // namespace sim
