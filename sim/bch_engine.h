// The BCH engine's register model.
#pragma once

#include <cstdint>

namespace sim {

class BchEngine {
 public:
  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value);
};

}  // namespace sim
