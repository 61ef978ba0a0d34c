// Transfers without error correction: chip ID, a page's main area as stored, the start of
// its spare area, a whole page as stored (main then spare) both ways, and a hex dump for a
// person.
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
// Bytes of a page as stored: main area then spare area, pagesize + oobsize.
[[nodiscard]] std::int32_t nand_stored_page_bytes();
// Programs `stored` (nand_stored_page_bytes() bytes: main then spare) into `page` as it is, no
// ECC, in one program. 0 when the chip reported success, 1 on failure or when it never became
// ready. On a 16-bit bus with an odd oobsize the last byte is not sent: the chip keeps it as it
// was (0xFF after an erase).
[[nodiscard]] int nand_program_raw_page(std::uint32_t page, const std::uint8_t* stored);
// Reads `page` as stored, main then spare in one pass, into `stored` (nand_stored_page_bytes()
// bytes). On a 16-bit bus with an odd oobsize the last byte is not moved and is left 0xFF.
void nand_read_raw_page(std::uint32_t page, std::uint8_t* stored);
void dump_hex(const std::uint8_t* buf, std::int32_t len);
