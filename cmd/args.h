// The erase command's own number readers.
//
// parse_number and parse_hex never fail: malformed text converts to what their rules give (see
// the .cpp), and the results are the same on 32- and 64-bit targets. Before either is trusted
// with a user's text, number_text (front/units.h, the one rule every front end reads numbers
// by) says whether the text is wholly one number.
#pragma once

#include <cstdint>

// "0x..." (lowercase x) through parse_hex, otherwise decimal with saturation.
[[nodiscard]] std::int32_t parse_number(const char* text);
// At most eight hexadecimal digits after "0x"; lowercase only. 0 without the prefix.
[[nodiscard]] std::int32_t parse_hex(const char* text);
