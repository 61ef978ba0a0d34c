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

// A burst: n accesses of the stated width to one register, in buffer order, exactly what n
// single accesses would make. The 16-bit forms move n units of two buffer bytes each, little
// endian (byte 2i on data lines 0-7). An n of 0 or less makes no access.
void read8_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n);
void read16_rep(Window w, std::uint32_t offset, std::uint8_t* bytes, std::int32_t n);
void write8_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n);
void write16_rep(Window w, std::uint32_t offset, const std::uint8_t* bytes, std::int32_t n);
