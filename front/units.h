// The one number rule of the front ends, and places and sizes in bytes.
//
// Counts and register-sized values (an ID byte, a geometry value, the erase command's
// arguments) are read by number_text and read_number. Places and amounts on the chip are read
// in bytes by read_bytes, in 64 bits on every target (size_t is 32 bits on the board, chips
// reach 4 GiB and more). The checks below say, for a place or a range a tool is about to use,
// why it must refuse; each prints nothing and returns true when the tool must refuse, with a
// one-line reason (no program prefix, no newline) in `why`, cut to `size` bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The rule for a number's text: optional leading white space, an optional sign, then one or
// more decimal digits to the end; or "0x" and one to eight digits 0-9/a-f to the end.
[[nodiscard]] bool number_text(const char* text);

// A number by the rule above, within [lo, hi]: decimal texts are read whole (no saturation),
// hexadecimal ones as unsigned 32-bit values (0xffffffff is 4294967295). False, out untouched,
// for any other text or a value outside the range.
[[nodiscard]] bool read_number(const char* text, std::int64_t lo, std::int64_t hi,
                               std::int64_t& out);

// Prints the text between double quotes, with what would break the line or hide a character
// escaped (\" \\ \xNN), so that a message quoting a user's text stays one line.
void print_quoted(std::FILE* to, const char* text);

// The same quoting into a fixed buffer, for a message built in memory: the first
// kQuotedBytes bytes of the `length` at `text`, then "..." after the closing quote when cut.
inline constexpr std::size_t kQuotedBytes = 40;
struct QuotedText {
  char text[2 + 4 * kQuotedBytes + 4];
};
[[nodiscard]] QuotedText quoted_text(const char* text, std::size_t length);

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

// A place or a size in bytes: decimal digits (a leading zero is decimal: 010 is ten), or "0x"
// and hexadecimal digits 0-9/a-f, then at most one suffix k, m or g (either case: KiB, MiB,
// GiB). Nothing else: no sign, no white space, no fraction, no uppercase 0X. False with `why`
// (quoting the text) for any other text or a value beyond 64 bits; out untouched then.
[[nodiscard]] bool read_bytes(const char* text, std::uint64_t& out, char* why, std::size_t size);
// The same for the `length` bytes at `text` (a number inside a longer text).
[[nodiscard]] bool read_bytes(const char* text, std::size_t length, std::uint64_t& out, char* why,
                              std::size_t size);

// A byte count as a person reads it in a message, in a fixed buffer that lives as long as the
// full expression: printf("%s", offset_text(x).text).
struct ByteText {
  char text[24];
};
// "0x440000" (lowercase hexadecimal; 0 is "0x0").
[[nodiscard]] ByteText offset_text(std::uint64_t bytes);
// The shortest exact form read_bytes takes back: "4m", "128k", "1g", else decimal ("2112").
[[nodiscard]] ByteText size_text(std::uint64_t bytes);

// The sizes a place is checked against, in bytes; chip 0 when the chip's size is not known.
struct ChipBytes {
  std::uint64_t page = 0;
  std::uint64_t block = 0;
  std::uint64_t chip = 0;
};
// From nand_geometry (pagesize, ppb, both checked positive by the caller) and the chip's
// block count (negative when not known).
[[nodiscard]] ChipBytes chip_bytes(std::int64_t blocks);

// What a place must sit on: any byte, a page's start or a block's start.
enum class Boundary { byte, page, block };

// A place an operation starts at: on the boundary `need` asks for, and before the chip's end
// when that is known. Off the boundary, the reason names the nearest boundaries and, when
// `text` (the user's text for the place; may be null) is a bare number that would be a page or
// block number on the chip, the byte offset that page or block starts at:
//   2048 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page 2048
//   is at 0x400000 (4m)
[[nodiscard]] bool refuse_place(std::uint64_t offset, const char* text, Boundary need,
                                const ChipBytes& chip, char* why, std::size_t size);

// A range of `length` bytes from `offset` (itself checked with refuse_place): its end on the
// boundary `need` asks for, within 64 bits, and not past the chip's end when that is known.
// Off a block boundary, a `text` (the user's, may be null) that is a bare number of blocks that
// fit from `offset` gets their size: "; 4 blocks are 512k".
[[nodiscard]] bool refuse_range(std::uint64_t offset, std::uint64_t length, Boundary need,
                                const ChipBytes& chip, char* why, std::size_t size,
                                const char* text = nullptr);
