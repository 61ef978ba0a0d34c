// Register access seam: the only way driver code touches a mapped window.
//
// Two backends are linked in at build time: the device backend makes one volatile access of
// the stated width; the simulator backend routes the access to a simulated SoC.
#pragma once

#include <cstdint>

using Window = std::uint8_t*;

[[nodiscard]] std::uint8_t read8(Window w, std::uint32_t offset);
[[nodiscard]] std::uint16_t read16(Window w, std::uint32_t offset);
[[nodiscard]] std::uint32_t read32(Window w, std::uint32_t offset);
void write8(Window w, std::uint32_t offset, std::uint8_t value);
void write16(Window w, std::uint32_t offset, std::uint16_t value);
void write32(Window w, std::uint32_t offset, std::uint32_t value);
