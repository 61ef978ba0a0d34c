#include "front/refusals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "nand/geometry.h"

namespace {

class Refusals : public ::testing::Test {
 protected:
  void SetUp() override { set_default_geometry(); }
  void TearDown() override { set_default_geometry(); }

  // The reason, or "" when the call does not refuse; the buffer is poisoned first so that a
  // reason written on an accepted geometry shows.
  template <typename Call>
  static std::string reason(Call call) {
    char why[200];
    std::memset(why, '#', sizeof why);
    why[sizeof why - 1] = '\0';
    return call(why, sizeof why) ? std::string(why) : std::string();
  }
};

// Parity fits when eccpos + 7 x steps stays within the spare bytes a page transfer moves:
// oobsize, less its odd last byte on a 16-bit bus.
TEST_F(Refusals, ParityThatDoesNotFitTheSpareBytesThatMove) {
  struct Case {
    std::int32_t pagesize, oobsize, bus, eccpos;
    const char* why;  // "" for a layout that fits
  };
  const Case cases[] = {
      {2048, 128, 16, 24, ""},
      {2048, 128, 16, 100, ""},  // exactly to the last spare byte
      {2048, 128, 16, 101, "eccpos 101 and 28 parity bytes do not fit in oobsize 128"},
      {2048, 128, 16, 110, "eccpos 110 and 28 parity bytes do not fit in oobsize 128"},
      {2048, 127, 8, 99, ""},
      {2048, 127, 16, 99,
       "eccpos 99 and 28 parity bytes do not fit in the 126 spare bytes that a 16-bit bus moves "
       "of oobsize 127"},
      {2048, 127, 16, 98, ""},
      {512, 16, 16, 9, ""},
      {512, 16, 16, 10, "eccpos 10 and 7 parity bytes do not fit in oobsize 16"},
      {4096, 224, 8, 168, ""},
      {4096, 224, 8, 169, "eccpos 169 and 56 parity bytes do not fit in oobsize 224"},
      {2048, 128, 16, -1,
       "eccpos -1 is negative: the 28 parity bytes would lie before the spare area of oobsize 128"},
      {2048, 128, 16, INT32_MIN,
       "eccpos -2147483648 is negative: the 28 parity bytes would lie before the spare area of "
       "oobsize 128"},
      {2048, 0, 16, 0, "eccpos 0 and 28 parity bytes do not fit in oobsize 0"},
      {2048, 128, 16, INT32_MAX, "eccpos 2147483647 and 28 parity bytes do not fit in oobsize 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pagesize) + "/" + std::to_string(c.oobsize) + " bus " +
                 std::to_string(c.bus) + " eccpos " + std::to_string(c.eccpos));
    nand_geometry.pagesize = c.pagesize;
    nand_geometry.oobsize = c.oobsize;
    nand_geometry.bus = c.bus;
    nand_geometry.eccpos = c.eccpos;
    EXPECT_EQ(reason(refuse_parity_layout), c.why);
  }
}

// The bad-block test reads a block's first and last page: a single mark anywhere between is
// never seen.
TEST_F(Refusals, AMarkOnAPageTheTestNeverReads) {
  struct Case {
    std::int32_t ppb, badblockpos;
    const char* why;
  };
  const Case cases[] = {
      {64, 0, ""},
      {64, 1,
       "badblockpos 1 with ppb 64 marks a page the bad-block test never reads (it reads pages 0 "
       "and 63 of a block)"},
      {64, 62,
       "badblockpos 62 with ppb 64 marks a page the bad-block test never reads (it reads pages "
       "0 and 63 of a block)"},
      {64, 63, ""},  // the last page: read by the test
      {64, 64, ""},  // the four-page form
      {64, -1, ""},  // the four-page form too
      {3, 1,
       "badblockpos 1 with ppb 3 marks a page the bad-block test never reads (it reads pages 0 "
       "and 2 of a block)"},
      {2, 1, ""},
      {1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ppb " + std::to_string(c.ppb) + " badblockpos " + std::to_string(c.badblockpos));
    nand_geometry.ppb = c.ppb;
    nand_geometry.badblockpos = c.badblockpos;
    EXPECT_EQ(reason(refuse_mark_position), c.why);
  }
}

// Only page 0 of the boot area starts a run that writes it in the boot format.
TEST_F(Refusals, AStartInsideTheBootAreaButNotItsFirstPage) {
  struct Case {
    std::int32_t pagesize;
    std::uint32_t start;
    const char* why;
  };
  const Case cases[] = {
      {2048, 0, ""},
      {2048, 1,
       "page 1 at 0x800 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {2048, 7,
       "page 7 at 0x3800 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {2048, 8, ""},
      {512, 31,
       "page 31 at 0x3e00 is inside the boot area (pages 0 to 31, 0x0 up to 0x4000), which holds "
       "the boot format: only a run "
       "from page 0 writes it"},
      {512, 32, ""},
      {4096, 3,
       "page 3 at 0x3000 is inside the boot area (pages 0 to 3, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {4096, 4, ""},
      {16384, 1, ""},  // pages above 8 KiB have no boot area
      {0, 1, ""},
      {2048, UINT32_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pagesize) + " start " + std::to_string(c.start));
    nand_geometry.pagesize = c.pagesize;
    EXPECT_EQ(
        reason([&](char* why, std::size_t size) { return refuse_boot_start(c.start, why, size); }),
        c.why);
  }
}

// One page in the normal layout may not go anywhere in the boot area, its first page included:
// the ECC reads there decode the boot format.
TEST_F(Refusals, OneEccPageInsideTheBootAreaPageZeroIncluded) {
  struct Case {
    std::int32_t pagesize;
    std::uint32_t page;
    const char* why;
  };
  const Case cases[] = {
      {2048, 0,
       "page 0 at 0x0 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {2048, 7,
       "page 7 at 0x3800 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {2048, 8, ""},
      {512, 0,
       "page 0 at 0x0 is inside the boot area (pages 0 to 31, 0x0 up to 0x4000), which holds the "
       "boot format: only a run "
       "from page 0 writes it"},
      {512, 32, ""},
      {16384, 0, ""},  // no boot area
      {0, 0, ""},
      {2048, UINT32_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pagesize) + " page " + std::to_string(c.page));
    nand_geometry.pagesize = c.pagesize;
    EXPECT_EQ(
        reason([&](char* why, std::size_t size) { return refuse_boot_page(c.page, why, size); }),
        c.why);
  }
}

// A short buffer gets as much of the reason as fits, terminated.
TEST_F(Refusals, TheReasonIsCutToTheBuffer) {
  nand_geometry.eccpos = 110;
  char why[9];
  std::memset(why, '#', sizeof why);
  EXPECT_TRUE(refuse_parity_layout(why, sizeof why));
  EXPECT_STREQ(why, "eccpos 1");
  EXPECT_TRUE(refuse_boot_start(3, nullptr, 0));
}

}  // namespace
