// Number readers for the command line. Both never fail: malformed text converts to what the
// rules give (see the .cpp), and the results are the same on 32- and 64-bit targets.
#pragma once

#include <cstdint>

// "0x..." (lowercase x) through parse_hex, otherwise decimal with saturation.
[[nodiscard]] std::int32_t parse_number(const char* text);
// At most eight hexadecimal digits after "0x"; lowercase only. 0 without the prefix.
[[nodiscard]] std::int32_t parse_hex(const char* text);
