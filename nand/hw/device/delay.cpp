// Device backend of the delay call: a spin on the monotonic clock. The gaps are a few hundred
// nanoseconds, far below what a sleep could give back.
#include <ctime>

#include "nand/hw/regs.h"

namespace {

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

void delay_ns(std::uint32_t ns) {
  if (ns == 0) return;
  const std::uint64_t start = now_ns();
  while (now_ns() - start < ns) {
  }
}
