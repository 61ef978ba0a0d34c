// Device backend of the register seam: one volatile access of the stated width, in program
// order, never merged or widened. A burst is a loop of such accesses, one a bus cycle; the
// board build checks the object code for that (cmake/access_width.cmake).
#include "nand/hw/regs.h"

namespace {

template <typename T>
volatile T* at(Window w, std::uint32_t offset) {
  return reinterpret_cast<volatile T*>(w + offset);
}

}  // namespace

std::uint8_t read8(Window w, std::uint32_t offset) {
  return *at<std::uint8_t>(w, offset);
}
std::uint16_t read16(Window w, std::uint32_t offset) {
  return *at<std::uint16_t>(w, offset);
}
std::uint32_t read32(Window w, std::uint32_t offset) {
  return *at<std::uint32_t>(w, offset);
}
void write8(Window w, std::uint32_t offset, std::uint8_t value) {
  *at<std::uint8_t>(w, offset) = value;
}
void write16(Window w, std::uint32_t offset, std::uint16_t value) {
  *at<std::uint16_t>(w, offset) = value;
}
void write32(Window w, std::uint32_t offset, std::uint32_t value) {
  *at<std::uint32_t>(w, offset) = value;
}

void read8_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n) {
  volatile std::uint8_t* reg = at<std::uint8_t>(w, offset);
  for (std::int32_t i = 0; i < n; ++i) bytes[i] = *reg;
}
void read16_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n) {
  volatile std::uint16_t* reg = at<std::uint16_t>(w, offset);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint16_t v = *reg;
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}
void write8_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n) {
  volatile std::uint8_t* reg = at<std::uint8_t>(w, offset);
  for (std::int32_t i = 0; i < n; ++i) *reg = bytes[i];
}
void write16_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n) {
  volatile std::uint16_t* reg = at<std::uint16_t>(w, offset);
  for (std::int32_t i = 0; i < n; ++i) {
    *reg = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
}

std::int32_t poll32(Window w, std::uint32_t offset, std::uint32_t mask, std::uint32_t want,
                    std::int32_t max_polls) {
  volatile std::uint32_t* reg = at<std::uint32_t>(w, offset);
  // The count lives in memory, as the driver's own loop kept it: a poll costs what it cost.
  volatile std::int32_t polls = 1;
  while (polls <= max_polls) {
    if ((*reg & mask) == want) return polls;
    polls = polls + 1;
  }
  return -1;
}
