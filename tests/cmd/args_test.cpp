#include "cmd/args.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Conversion {
  const char* text;
  std::int32_t number;  // parse_number
};

// The readers never fail: malformed text converts to what the rules give.
TEST(ParseNumber, ConvertsByTheRules) {
  const Conversion cases[] = {
      {"10", 10},
      {" 7", 7},
      {"+7", 7},
      {"-3", -3},
      {"abc", 0},
      {"", 0},
      {"12abc", 12},
      {"0X1F", 0},  // uppercase prefix: decimal, stops at the X
      {"0x10", 16},
      {"0xff", 255},
      {"0xFF", 0},  // an uppercase digit ends the conversion at once
      {"0x1A", 0x10},
      {"0x7g", 0x70},
      {"0xffffffff", -1},
      {"0x80000000", INT32_MIN},
      {"0x123456789", 0x12345678},  // a ninth digit is ignored
      {"0x", 0},
      {"99999999999", INT32_MAX},  // saturates, also where long is 32 bits
      {"-99999999999", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"00012", 12},
      {"\t\n 42", 42},
      {"- 5", 0},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.number) << "text '" << c.text << "'";
  }
}

TEST(ParseHex, NeedsTheLowercasePrefix) {
  EXPECT_EQ(parse_hex("ff"), 0);
  EXPECT_EQ(parse_hex("0Xff"), 0);
  EXPECT_EQ(parse_hex("1x5"), 0);
  EXPECT_EQ(parse_hex("0xdeadbeef"), static_cast<std::int32_t>(0xdeadbeefu));
  EXPECT_EQ(parse_hex("0x00000001"), 1);
  EXPECT_EQ(parse_hex("0x12 "), 0x120);  // the space counts as a zero digit
}

// Long digit strings are refused, never overflowed on the way (the erase-command fuzzer found
// a 20-digit text that overflowed the accumulator).
TEST(ReadNumber, LongDecimalTextsAreRefusedWithoutOverflow) {
  struct Case {
    const char* text;
    bool read;
    std::int64_t value;
  };
  const Case cases[] = {
      {"30000070000000000000", false, 0},
      {"-99999999999999999999999999", false, 0},
      {"00000000000000000000000000000042", true, 42},
      {"4611686018427387904", true, std::int64_t{1} << 62},
      {"4611686018427387905", false, 0},
      {"46116860184273879040", false, 0},
      {"9223372036854775807", false, 0},
      {"-2147483648", true, INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t out = -7;
    EXPECT_EQ(read_number(c.text, INT64_MIN, INT64_MAX, out), c.read);
    EXPECT_EQ(out, c.read ? c.value : -7);
  }
}

}  // namespace
