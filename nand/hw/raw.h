// Transfers without error correction: chip ID, a page's main area as stored, the start of
// its spare area, and a hex dump for a person.
#pragma once

#include <cstdint>

// The ID bytes the chip sends after 0x90 (reset first), `count` of them, without a message
// (but a ready-wait message of the reset).
inline constexpr std::int32_t kIdBytes = 5;
void nand_read_id_bytes(std::uint8_t* id, std::int32_t count);
// Prints the ID line; returns maker code x 0x100 + device code.
std::int32_t nand_read_id();
// `pagesize` main-area bytes of `page` into buf.
int nand_read_page_raw(std::uint8_t* buf, std::uint32_t page);
// `len` bytes from the start of the page's spare area into buf.
int nand_read_spare(std::uint8_t* buf, std::int32_t len, std::uint32_t page);
void dump_hex(const std::uint8_t* buf, std::int32_t len);
