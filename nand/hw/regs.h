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

// A wait: reads the 32-bit register until its `mask` bits read `want`, at most `max_polls`
// reads, one a poll. The polls taken, or -1 when the bits never read so (all polls made).
[[nodiscard]] std::int32_t poll32(Window w, std::uint32_t offset, std::uint32_t mask,
                                  std::uint32_t want, std::int32_t max_polls);

// A delay of at least `ns` nanoseconds for the gaps a chip's timing needs between cycles.
// It is no register access: nothing on the bus shows it.
void delay_ns(std::uint32_t ns);
