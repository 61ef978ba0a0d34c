// Register windows, bus set-up and the data-port transfer routines.
#pragma once

#include <cstdint>

#include "regs.h"

// Null until nand_open succeeds; then fixed until the process ends.
extern Window bch_base;
extern Window emc_base;
extern Window gpio_base;
extern Window dataport;
extern Window cmdport;
extern Window addrport;
extern Window auxport;  // mapped and kept, never accessed

using ReadBufFn = int (*)(std::uint8_t* buf, std::int32_t len);
using WriteBufFn = int (*)(const std::uint8_t* buf, std::int32_t len);

// Chosen by nand_gpio_setup for the bus width.
extern ReadBufFn read_buf;
extern WriteBufFn write_buf;

// Maps the seven windows, sets up the bus pins: 0, or -1 with a message (/dev/mem closed
// either way).
[[nodiscard]] int nand_open();
// Chooses the transfer routines for nand_geometry.bus, prints the set-up line and writes the
// pins. nand_open calls it; nand_set_bus calls it again.
int nand_gpio_setup();
// Sets nand_geometry.bus and, when that changes the routines in use (the chip turned out to
// have the other width), runs nand_gpio_setup again: its line then prints a second time.
// The 8-bit set-up writes no pin of data lines 8-15: after a 16-bit one they stay as it left
// them. Before nand_open it only sets the geometry.
int nand_set_bus(std::int32_t bus);

int read_buf8(std::uint8_t* buf, std::int32_t len);
int read_buf16(std::uint8_t* buf, std::int32_t len);
int write_buf8(const std::uint8_t* buf, std::int32_t len);
int write_buf16(const std::uint8_t* buf, std::int32_t len);
