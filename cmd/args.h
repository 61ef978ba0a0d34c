// Number readers for the command line.
//
// parse_number and parse_hex never fail: malformed text converts to what their rules give (see
// the .cpp), and the results are the same on 32- and 64-bit targets. Before either is trusted
// with a user's text, number_text says whether the text is wholly one number; every front end
// reads numbers by that one rule.
#pragma once

#include <cstdint>
#include <cstdio>

// "0x..." (lowercase x) through parse_hex, otherwise decimal with saturation.
[[nodiscard]] std::int32_t parse_number(const char* text);
// At most eight hexadecimal digits after "0x"; lowercase only. 0 without the prefix.
[[nodiscard]] std::int32_t parse_hex(const char* text);

// The one rule for a number's text: optional leading white space, an optional sign, then one
// or more decimal digits to the end; or "0x" and one to eight digits 0-9/a-f to the end.
[[nodiscard]] bool number_text(const char* text);

// A number by the one rule, within [lo, hi]: decimal texts are read whole (no saturation),
// hexadecimal ones as unsigned 32-bit values (0xffffffff is 4294967295). False, out untouched,
// for any other text or a value outside the range.
[[nodiscard]] bool read_number(const char* text, std::int64_t lo, std::int64_t hi,
                               std::int64_t& out);

// Prints the text between double quotes, with what would break the line or hide a character
// escaped (\" \\ \xNN), so that a message quoting a user's text stays one line.
void print_quoted(std::FILE* to, const char* text);
