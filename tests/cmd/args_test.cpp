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

}  // namespace
