#include "sim/bch_engine.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

std::uint32_t BchEngine::read(std::uint32_t offset, int width) {
  std::fprintf(stderr, "sim: BCH read of +0x%x (width %d) is not modelled yet\n", offset, width);
  std::abort();
}

void BchEngine::write(std::uint32_t offset, int width, std::uint32_t value) {
  std::fprintf(stderr, "sim: BCH write of 0x%x to +0x%x (width %d) is not modelled yet\n", value,
               offset, width);
  std::abort();
}

}  // namespace sim
