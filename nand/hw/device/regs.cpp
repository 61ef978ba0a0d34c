// Device backend of the register seam: one volatile access of the stated width, in program
// order, never merged or widened.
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
