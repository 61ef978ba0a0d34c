// The argument readers against a reference written from the conversion rules alone, with
// character tables and 64-bit arithmetic: any text, the two readers, one answer each.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cmd/args.h"

namespace {

constexpr std::int8_t kNone = -1;

struct Tables {
  std::array<std::int8_t, 256> decimal;  // digit value, or kNone
  std::array<std::int8_t, 256> hex;      // lowercase hexadecimal digit value, or kNone
  std::array<bool, 256> space;           // space, \t \n \v \f \r
  Tables() {
    decimal.fill(kNone);
    hex.fill(kNone);
    space.fill(false);
    const char* digits = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
      const auto c = static_cast<unsigned char>(digits[v]);
      hex[c] = static_cast<std::int8_t>(v);
      if (v < 10) decimal[c] = static_cast<std::int8_t>(v);
    }
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) space[c] = true;
  }
};

const Tables kTables;

unsigned char at(const char* text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Two's complement reading of the low 32 bits.
std::int32_t as_int32(std::int64_t v) {
  v &= 0xFFFFFFFFLL;
  if (v >= 0x80000000LL) v -= 0x100000000LL;
  return static_cast<std::int32_t>(v);
}

std::int32_t reference_hex(const char* text) {
  if (!(at(text, 0) == '0' && at(text, 1) == 'x')) return 0;
  std::int64_t value = 0;
  for (std::size_t k = 2; k < 10 && at(text, k) != 0; ++k) {
    value = (value * 16) % 0x100000000LL;
    const std::int8_t d = kTables.hex[at(text, k)];
    if (d == kNone) break;
    value += d;
  }
  return as_int32(value);
}

std::int32_t reference_number(const char* text) {
  if (at(text, 0) == '0' && at(text, 1) == 'x') return reference_hex(text);
  std::size_t k = 0;
  while (kTables.space[at(text, k)]) ++k;
  std::int64_t sign = 1;
  if (at(text, k) == '+' || at(text, k) == '-') sign = at(text, k++) == '-' ? -1 : 1;
  // Magnitudes beyond 2^31 all saturate alike: stop growing there.
  std::int64_t magnitude = 0;
  for (; kTables.decimal[at(text, k)] != kNone; ++k) {
    magnitude = magnitude * 10 + kTables.decimal[at(text, k)];
    if (magnitude > 0x80000000LL) magnitude = 0x80000000LL;
  }
  const std::int64_t v = sign * magnitude;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

[[noreturn]] void mismatch(const char* reader, const char* text, std::int32_t got,
                           std::int32_t want) {
  std::fprintf(stderr, "%s(\"", reader);
  for (const char* c = text; *c != 0; ++c) std::fprintf(stderr, "\\x%02x", at(c, 0));
  std::fprintf(stderr, "\") = %d, the rules give %d\n", got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the text and its terminator, so a reader that looks past the end is caught.
  auto text = std::make_unique<char[]>(size + 1);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  const std::int32_t number = parse_number(text.get());
  const std::int32_t want_number = reference_number(text.get());
  if (number != want_number) mismatch("parse_number", text.get(), number, want_number);
  const std::int32_t hex = parse_hex(text.get());
  const std::int32_t want_hex = reference_hex(text.get());
  if (hex != want_hex) mismatch("parse_hex", text.get(), hex, want_hex);
  return 0;
}
