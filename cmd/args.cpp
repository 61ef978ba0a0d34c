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

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f');
}

}  // namespace

bool number_text(const char* text) {
  if (has_hex_prefix(text)) {
    int digits = 0;
    for (const char* c = text + 2; *c != '\0'; ++c, ++digits) {
      if (!is_hex_digit(*c) || digits == 8) return false;
    }
    return digits > 0;
  }
  while (is_space(*text)) ++text;
  if (*text == '+' || *text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!is_decimal_digit(*text)) return false;
  }
  return true;
}

bool read_number(const char* text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!number_text(text)) return false;
  std::int64_t value = 0;
  if (has_hex_prefix(text)) {
    value = static_cast<std::uint32_t>(parse_hex(text));
  } else {
    while (is_space(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    // Past 2^62 no range a caller can ask for holds the value; the test comes before the
    // multiplication, which would overflow past 2^63 / 10.
    constexpr std::int64_t kCeiling = std::int64_t{1} << 62;
    for (; *text != '\0'; ++text) {
      if (value > kCeiling / 10) return false;
      value = value * 10 + (*text - '0');
      if (value > kCeiling) return false;
    }
    if (negative) value = -value;
  }
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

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

void print_quoted(std::FILE* to, const char* text) {
  std::fputc('"', to);
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') {
      std::fprintf(to, "\\%c", *c);
    } else if (*c < 0x20 || *c >= 0x7F) {
      std::fprintf(to, "\\x%02x", *c);
    } else {
      std::fputc(*c, to);
    }
  }
  std::fputc('"', to);
}
