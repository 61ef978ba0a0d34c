#include "cmd/args.h"

namespace {

bool has_hex_prefix(const char* text) {
  return text[0] == '0' && text[1] == 'x';
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal as the C library reads it, but saturating at the 32-bit range on every target
// (strtol's range is 32 bits on the board and 64 on a PC).
std::int32_t parse_decimal(const char* text) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::int32_t parse_number(const char* text) {
  return has_hex_prefix(text) ? parse_hex(text) : parse_decimal(text);
}

std::int32_t parse_hex(const char* text) {
  if (!has_hex_prefix(text)) return 0;
  std::uint32_t value = 0;
  const char* digits = text + 2;
  for (int i = 0; i < 8 && digits[i] != '\0'; ++i) {
    // The shift comes first, so a character that ends the conversion counts as a zero digit.
    value <<= 4;
    const char c = digits[i];
    if (c >= '0' && c <= '9') {
      value += static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value += static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      break;
    }
  }
  return static_cast<std::int32_t>(value);
}
