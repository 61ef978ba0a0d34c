/*
 * Checks how typed numbers and byte counts are read, how they are written back, and whether an
 * offset or a range may be used on a chip. The larger tests are tables whose rows hold an input
 * with the exact value or reason expected, so a changed message needs a changed row. Results and
 * buffers are often filled with marker values first, which shows what a refusal wrote. The place
 * and range checks get the chip's sizes as a ChipBytes value; chip_bytes, which makes such values,
 * is tested against the global nand_geometry.
 */
#include "front/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nand/geometry.h"

namespace {

// Long digit strings are refused, never overflowed on the way (the erase-command fuzzer found
// a 20-digit text that overflowed the accumulator).
TEST(ReadNumber, LongDecimalTextsAreRefusedWithoutOverflow) {
  struct Case {
    const char* text;
    bool read;
    std::int64_t value;
  };
  // The range passed to the reader is the widest there is, so a refusal here comes from the
  // reader's own limit. That limit is on magnitude, not length: a long run of zeros before 42
  // still reads, and 2^62 is accepted while the next number up is refused. INT64_MAX is refused
  // too, although the range would allow it.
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
    // A refusal must leave the caller's value alone; no row expects -7, so it also shows a success
    // that stored nothing.
    std::int64_t out = -7;
    EXPECT_EQ(read_number(c.text, INT64_MIN, INT64_MAX, out), c.read);
    EXPECT_EQ(out, c.read ? c.value : -7);
  }
}

// Hex needs a lowercase prefix and lowercase digits and stops at 32 bits: 0xffffffff reads as
// 4294967295, not -1, while 0x123456789 needs 33 bits and is refused.
TEST(ReadNumber, HexTextsAreUnsigned32BitValues) {
  struct Case {
    const char* text;
    bool read;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0x0", true, 0},
      {"0xffffffff", true, 4294967295},
      {"0xdeadbeef", true, 0xdeadbeef},
      {"0x00000010", true, 16},
      {"0x123456789", false, 0},
      {"0xFF", false, 0},
      {"0XFF", false, 0},
      {"0x", false, 0},
      {"0x1g", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t out = -7;
    EXPECT_EQ(read_number(c.text, INT64_MIN, INT64_MAX, out), c.read);
    EXPECT_EQ(out, c.read ? c.value : -7);
  }
}

// The byte rule, accepted forms: decimal (a leading zero is still decimal), lowercase 0x hex,
// and one suffix of either case, up to the last value 64 bits hold.
TEST(ReadBytes, AcceptedForms) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  // The suffix multiplies by a power of 1024 in hex as well: 0x10k is 16 * 1024 = 16384. The
  // product is what must fit: 17179869183g is (2^34 - 1) * 2^30, which is 2^64 - 2^30, the largest
  // whole count of g.
  const Case cases[] = {
      {"0", 0},
      {"2048", 2048},
      {"010", 10},
      {"0x0", 0},
      {"0x440000", 0x440000},
      {"0xdeadbeef00", 0xdeadbeef00},
      {"0x0000000000000000000001", 1},
      {"4k", 4096},
      {"4K", 4096},
      {"128k", 128 * 1024},
      {"4m", 4 << 20},
      {"4M", 4 << 20},
      {"1g", std::uint64_t{1} << 30},
      {"8G", std::uint64_t{8} << 30},
      {"0x10k", 16 * 1024},
      {"0x1m", 1 << 20},
      {"0xab", 0xab},  // b is a digit here, not a suffix
      {"4294967296", std::uint64_t{1} << 32},
      {"17179869183g", ((std::uint64_t{1} << 34) - 1) << 30},
      {"18446744073709551615", UINT64_MAX},
      {"0xffffffffffffffff", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t out = 7;
    char why[200] = "";
    EXPECT_TRUE(read_bytes(c.text, out, why, sizeof why)) << why;
    EXPECT_EQ(out, c.value);
  }
}

TEST(ReadBytes, RefusedFormsSayWhy) {
  const std::string not_bytes =
      " is not a number of bytes: decimal or 0x hex, with an optional "
      "k, m or g";
  const std::string beyond = " is beyond 64 bits";
  struct Case {
    const char* text;
    std::string why;
  };
  // The reason quotes the text as typed, with a newline shown as \x0a so that it stays on one
  // line. A sign or a leading blank is refused, not skipped as strtoull would do. 17179869184g has
  // the right form but is 2^34 * 2^30 = 2^64, one past the last value.
  const Case cases[] = {
      {"", "\"\"" + not_bytes},
      {"0X10", "\"0X10\"" + not_bytes},
      {"0xFF", "\"0xFF\"" + not_bytes},
      {"4.5m", "\"4.5m\"" + not_bytes},
      {"4mb", "\"4mb\"" + not_bytes},
      {"4kk", "\"4kk\"" + not_bytes},
      {"-4m", "\"-4m\"" + not_bytes},
      {"+4", "\"+4\"" + not_bytes},
      {" 4", "\" 4\"" + not_bytes},
      {"4\n", "\"4\\x0a\"" + not_bytes},
      {"4t", "\"4t\"" + not_bytes},
      {"1e6", "\"1e6\"" + not_bytes},
      {"k", "\"k\"" + not_bytes},
      {"0x", "\"0x\"" + not_bytes},
      {"0xk", "\"0xk\"" + not_bytes},
      {"kernel", "\"kernel\"" + not_bytes},
      {"18446744073709551616", "\"18446744073709551616\"" + beyond},
      {"0x10000000000000000", "\"0x10000000000000000\"" + beyond},
      {"17179869184g", "\"17179869184g\"" + beyond},
      {"99999999999999999999999999", "\"99999999999999999999999999\"" + beyond},
      // A long text is quoted in part, so the line stays readable.
      {"123456789012345678901234567890123456789012345",
       "\"1234567890123456789012345678901234567890\"..." + beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t out = 7;
    char why[200];
    // With this fill, a reason that was never written differs from the expected one. The zero in
    // the last byte keeps the comparison inside the buffer even then.
    std::memset(why, '#', sizeof why);
    why[sizeof why - 1] = '\0';
    EXPECT_FALSE(read_bytes(c.text, out, why, sizeof why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(out, 7u);
  }
}

// A number inside a longer text is read to its length, never past it.
TEST(ReadBytes, ReadsOnlyTheGivenLength) {
  // The length ends the number, whatever follows it in memory: two characters of the first text
  // give 4m, eight of the second give 0x100000. With a length of 3 the @ belongs to the number,
  // and the reason quotes 4m@ without the 0 after it.
  std::uint64_t out = 0;
  char why[200];
  EXPECT_TRUE(read_bytes("4m@0x100000(kernel)", 2, out, why, sizeof why));
  EXPECT_EQ(out, 4u << 20);
  EXPECT_TRUE(read_bytes("0x100000(kernel)", 8, out, why, sizeof why));
  EXPECT_EQ(out, 0x100000u);
  EXPECT_FALSE(read_bytes("4m@0", 3, out, why, sizeof why));
  EXPECT_STREQ(why,
               "\"4m@\" is not a number of bytes: decimal or 0x hex, with an optional k, m or g");
}

// A size takes the largest suffix that divides it without remainder. 0x440000 is 4.25m, so it
// falls back to 4352k; 1536 is 1.5k and stays in bytes. Rounding would break the way back through
// read_bytes, which takes no fraction.
TEST(ByteText, OffsetsInHexSizesInTheShortestExactForm) {
  struct Case {
    std::uint64_t bytes;
    const char* offset;
    const char* size;
  };
  const Case cases[] = {
      {0, "0x0", "0"},
      {2112, "0x840", "2112"},
      {1536, "0x600", "1536"},
      {128 * 1024, "0x20000", "128k"},
      {0x440000, "0x440000", "4352k"},
      {4 << 20, "0x400000", "4m"},
      {std::uint64_t{1} << 30, "0x40000000", "1g"},
      {std::uint64_t{3} << 32, "0x300000000", "12g"},
      {UINT64_MAX, "0xffffffffffffffff", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(offset_text(c.bytes).text, c.offset);
    EXPECT_STREQ(size_text(c.bytes).text, c.size);
    // What size_text writes, read_bytes takes back.
    std::uint64_t back = 0;
    char why[200];
    EXPECT_TRUE(read_bytes(size_text(c.bytes).text, back, why, sizeof why));
    EXPECT_EQ(back, c.bytes);
  }
}

// The limit of 40 counts bytes before escaping, so 40 bytes of 0x7f become 160 characters between
// the quotes, and the result needs room for that. Dots mark a cut at this limit; a text ended by
// the length given, like ab, gets none.
TEST(ByteText, QuotedTextEscapesAndCuts) {
  EXPECT_STREQ(quoted_text("a\"b\\c\x01", 6).text, "\"a\\\"b\\\\c\\x01\"");
  EXPECT_STREQ(quoted_text("abc", 2).text, "\"ab\"");
  const std::string all_escaped(60, '\x7f');
  std::string want = "\"";
  for (int i = 0; i < 40; ++i) want += "\\x7f";
  want += "\"...";
  EXPECT_STREQ(quoted_text(all_escaped.data(), all_escaped.size()).text, want.c_str());
}

TEST(ChipBytes, FromTheGeometry) {
  // chip_bytes reads the page size and pages a block from the global nand_geometry, so the test
  // starts from the defaults and puts them back at the end.
  set_default_geometry();
  nand_geometry.pagesize = 2048;
  nand_geometry.ppb = 64;
  const ChipBytes known = chip_bytes(1024);
  EXPECT_EQ(known.page, 2048u);
  EXPECT_EQ(known.block, 128u * 1024);
  EXPECT_EQ(known.chip, 128u << 20);
  // A block count of zero or less gives a chip size of 0, which the place and range checks take as
  // not known, not as an empty chip.
  EXPECT_EQ(chip_bytes(-1).chip, 0u);
  EXPECT_EQ(chip_bytes(0).chip, 0u);
  nand_geometry.pagesize = 4096;
  nand_geometry.ppb = 256;
  EXPECT_EQ(chip_bytes(4096).chip, std::uint64_t{4} << 30);  // past 32 bits
  set_default_geometry();
}

// 2 KiB pages, 128 KiB blocks, 1024 blocks (128 MiB), unless a case says otherwise.
constexpr ChipBytes kChip{2048, 128 * 1024, 128u << 20};
// With a chip size of 0 there is no end to run past; boundaries and 64-bit overflow are still
// checked.
constexpr ChipBytes kSizeUnknown{2048, 128 * 1024, 0};
constexpr ChipBytes kSmallPages{512, 16 * 1024, 64u << 20};

// One question to refuse_place. The text is the offset as typed: it opens the reason and decides
// whether the number might have meant a page or a block. When it is null, the reason names the
// offset in hex.
struct PlaceCase {
  std::uint64_t offset;
  const char* text;
  Boundary need;
  ChipBytes chip;
  const char* why;  // "" when the place is taken
};

// Folds the answer and the reason into one string, empty when the place is taken. A refusal that
// wrote nothing comes back as a run of # and matches no row.
std::string place_reason(const PlaceCase& c) {
  char why[300];
  std::memset(why, '#', sizeof why);
  why[sizeof why - 1] = '\0';
  return refuse_place(c.offset, c.text, c.need, c.chip, why, sizeof why) ? std::string(why)
                                                                         : std::string();
}

TEST(RefusePlace, BoundariesAndWhatTheNumberProbablyMeant) {
  // A bare number may have meant a page or a block, and a reading is named when it lies on the
  // chip and on the boundary asked for. For 100, page 100 would be at 100 * 2048 = 0x32000, inside
  // a block, so the reason names block 100 at 100 * 0x20000 = 0xc80000. A nearest boundary at the
  // chip's end or past 64 bits is left out, as nothing could be placed there.
  const PlaceCase cases[] = {
      {0, "0", Boundary::block, kChip, ""},
      {0x20000, "128k", Boundary::block, kChip, ""},
      {0x7fe0000, "0x7fe0000", Boundary::block, kChip, ""},
      {0x800, "2k", Boundary::page, kChip, ""},
      {4097, "4097", Boundary::byte, kChip, ""},
      // A bare number that is a page on the chip (block 2048 is past its end).
      {2048, "2048", Boundary::block, kChip,
       "2048 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page 2048 "
       "is at 0x400000 (4m)"},
      {0x800, "0x800", Boundary::block, kChip,
       "0x800 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page "
       "2048 is at 0x400000 (4m)"},
      // Both readings on the chip.
      {128, "128", Boundary::block, kChip,
       "128 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page 128 "
       "is at 0x40000 (256k), block 128 at 0x1000000 (16m)"},
      // Page 100 is inside a block: only the block reading starts one.
      {100, "100", Boundary::block, kChip,
       "100 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); block 100 "
       "is at 0xc80000 (12800k)"},
      // A suffix says bytes were meant: no reading as pages or blocks.
      {2048, "2k", Boundary::block, kChip,
       "2k is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000)"},
      {0x1000, nullptr, Boundary::block, kChip,
       "0x1000 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000)"},
      // The boundary above is the chip's end, and as a page or block the number is past it.
      {0x7fe0800, "0x7fe0800", Boundary::block, kChip,
       "0x7fe0800 is not on a block boundary (blocks are 128 KiB; nearest 0x7fe0000)"},
      {5000, "5000", Boundary::page, kChip,
       "5000 is not on a page boundary (pages are 2 KiB; nearest 0x1000 and 0x1800); page 5000 is "
       "at 0x9c4000 (10000k)"},
      {1000, "1000", Boundary::page, kChip,
       "1000 is not on a page boundary (pages are 2 KiB; nearest 0x0 and 0x800); page 1000 is at "
       "0x1f4000 (2000k), block 1000 at 0x7d00000 (125m)"},
      {0x8000000, "128m", Boundary::block, kChip,
       "128m is past the chip's end at 0x8000000 (128m)"},
      {0x8000000, "134217728", Boundary::byte, kChip,
       "134217728 is past the chip's end at 0x8000000 (128m)"},
      // Off the chip and off the boundary: the end is what matters.
      {0x8000800, "0x8000800", Boundary::block, kChip,
       "0x8000800 is past the chip's end at 0x8000000 (128m)"},
      // Its size not known: every reading that fits 64 bits is offered.
      {2048, "2048", Boundary::block, kSizeUnknown,
       "2048 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page 2048 "
       "is at 0x400000 (4m), block 2048 at 0x10000000 (256m)"},
      {UINT64_MAX, "18446744073709551615", Boundary::block, kSizeUnknown,
       "18446744073709551615 is not on a block boundary (blocks are 128 KiB; nearest "
       "0xfffffffffffe0000)"},
      {UINT64_MAX, "18446744073709551615", Boundary::byte, kSizeUnknown, ""},
      {512, "512", Boundary::block, kSmallPages,
       "512 is not on a block boundary (blocks are 16 KiB; nearest 0x0 and 0x4000); page 512 is "
       "at 0x40000 (256k), block 512 at 0x800000 (8m)"},
      {100, "100", Boundary::page, kSmallPages,
       "100 is not on a page boundary (pages are 512 bytes; nearest 0x0 and 0x200); page 100 is "
       "at 0xc800 (50k), block 100 at 0x190000 (1600k)"},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(no text)");
    EXPECT_EQ(place_reason(c), c.why);
  }
}

// A reason longer than the buffer is cut, never written past it.
TEST(RefusePlace, ReasonIsCutToTheBuffer) {
  // The call is told of 20 of the 32 bytes: 19 characters and the terminator fit, and byte 20 is
  // the first that must keep its fill.
  char why[32];
  std::memset(why, '#', sizeof why);
  EXPECT_TRUE(refuse_place(128, "128", Boundary::block, kChip, why, 20));
  EXPECT_STREQ(why, "128 is not on a blo");
  EXPECT_EQ(why[20], '#');
}

// The offsets in the table lie on the boundary asked for, so what gets refused is the end, offset
// plus length. An end equal to the chip's end is allowed, unlike an offset there: 0x7fe0000 +
// 0x20000 is 0x8000000. One byte more, as in 0x7fff800 + 0x801, is refused.
TEST(RefuseRange, EndsOnTheBoundaryAndOnTheChip) {
  struct Case {
    std::uint64_t offset, length;
    Boundary need;
    ChipBytes chip;
    const char* why;
  };
  // The sum must be checked for wrapping: 0x20000 plus UINT64_MAX would come round to 0x1ffff, so
  // it is refused even when the chip's size is not known.
  const Case cases[] = {
      {0, 0x20000, Boundary::block, kChip, ""},
      {0x7fe0000, 0x20000, Boundary::block, kChip, ""},  // to the chip's last byte
      {0, 0x8000000, Boundary::block, kChip, ""},
      {0x800, 1000, Boundary::byte, kChip, ""},
      {0x800, 4096, Boundary::page, kChip, ""},
      {0x20000, 0, Boundary::block, kChip, ""},
      {0, 1000, Boundary::block, kChip,
       "1000 from 0x0 ends at 0x3e8, not on a block boundary (blocks are 128 KiB; nearest 0x0 and "
       "0x20000)"},
      {0x7fc0000, 0x30000, Boundary::block, kChip,
       "192k from 0x7fc0000 ends at 0x7ff0000, not on a block boundary (blocks are 128 KiB; "
       "nearest 0x7fe0000)"},
      {0x800, 1000, Boundary::page, kChip,
       "1000 from 0x800 ends at 0xbe8, not on a page boundary (pages are 2 KiB; nearest 0x800 and "
       "0x1000)"},
      {0x7fe0000, 0x40000, Boundary::block, kChip,
       "256k from 0x7fe0000 runs past the chip's end at 0x8000000 (128m)"},
      {0x7fff800, 0x801, Boundary::byte, kChip,
       "2049 from 0x7fff800 runs past the chip's end at 0x8000000 (128m)"},
      {0x20000, UINT64_MAX, Boundary::block, kSizeUnknown,
       "18446744073709551615 from 0x20000 runs past 64 bits"},
      {0x20000, std::uint64_t{1} << 40, Boundary::block, kSizeUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
    char why[300] = "";
    const bool refused = refuse_range(c.offset, c.length, c.need, c.chip, why, sizeof why);
    EXPECT_EQ(refused ? std::string(why) : std::string(), c.why);
  }
}

}  // namespace
