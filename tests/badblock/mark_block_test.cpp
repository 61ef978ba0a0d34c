// Block marks stay inside the block and program each page once, whatever the geometry's
// marker position and block size: a retired block's marks must not land on its neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class MarkBlock : public SimTest {
 protected:
  std::set<std::uint32_t> programmed_pages() const {
    std::set<std::uint32_t> out;
    for (std::uint32_t p = 0; p < soc->chip.geometry().pages(); ++p) {
      if (soc->chip.program_count(p) > 0) out.insert(p);
    }
    return out;
  }
};

TEST_F(MarkBlock, EachMarkerPageOnceAndOnlyInsideTheBlock) {
  struct Case {
    std::uint32_t ppb;
    std::int32_t badblockpos;
    std::set<std::uint32_t> offsets;  // pages of block 5 that receive the mark
  };
  const Case cases[] = {
      {64, 64, {0, 1, 62, 63}},  // the four-page form, as before
      {4, 4, {0, 1, 2, 3}},
      {3, 3, {0, 1, 2}},         // offsets 1 and ppb - 2 are the same page
      {2, 2, {0, 1}},            // 0 = ppb - 2 and 1 = ppb - 1
      {1, 1, {0}},               // 1 and ppb - 2 lie in the next and the previous block
      {64, -1, {0, 1, 62, 63}},  // a negative position named the last page of block 4
      {64, INT32_MIN, {0, 1, 62, 63}},
      {64, 7, {7}},
  };
  for (const Case& c : cases) {
    boot({.pagesize = 2048, .oobsize = 64, .ppb = c.ppb, .blocks = 16}, [&](NandGeometry& g) {
      g.oobsize = 64;
      SCOPED_TRACE("ppb " + std::to_string(c.ppb) + ", badblockpos " +
                   std::to_string(c.badblockpos));
      g.ppb = static_cast<std::int32_t>(c.ppb);
      g.badblockpos = c.badblockpos;
    });
    (void)nand_mark_block_bad(5);
    std::set<std::uint32_t> expected;
    for (std::uint32_t o : c.offsets) expected.insert(5 * c.ppb + o);
    const std::string label =
        "ppb " + std::to_string(c.ppb) + ", badblockpos " + std::to_string(c.badblockpos);
    EXPECT_EQ(programmed_pages(), expected) << label;
    EXPECT_EQ(soc->chip.max_program_count(), 1u) << label;
    for (std::uint32_t p : expected) EXPECT_EQ(soc->chip.page(p)[2048], 0x00) << label;
    if (c.offsets.count(0) != 0) {
      EXPECT_EQ(nand_is_bad_block(5), 1) << label;
    }
  }
}

// A run on one-page blocks retires the block of a failed program: erased and marked once, the
// pages around it left to the run's data.
TEST_F(MarkBlock, ARetiredOnePageBlockKeepsItsNeighbours) {
  boot({.pagesize = 8192, .oobsize = 128, .ppb = 1, .blocks = 32}, [](NandGeometry& g) {
    g.pagesize = 8192;
    g.oobsize = 128;
    g.ppb = 1;
    g.eccpos = 8;
    g.badblockpos = 1;  // beyond the block: the four-page form
  });
  soc->chip.fail_program = {11};
  std::vector<std::uint8_t> src(3 * 8192);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint32_t result = 0;
  const std::string out = stdout_of([&] { result = nand_program_pages(src.data(), 10, 3); });
  EXPECT_EQ(out, "Program block 10 \nSkip a write fail block: 11\nProgram block 12 \n");
  EXPECT_EQ(result, 14u);
  EXPECT_EQ(programmed_pages(), (std::set<std::uint32_t>{10, 11, 12, 13}));
  EXPECT_EQ(soc->chip.max_program_count(), 1u);
  EXPECT_EQ(nand_is_bad_block(11), 1);
  std::vector<std::uint8_t> back(src.size());
  (void)stdout_of([&] { (void)nand_read_pages(back.data(), 10, 3); });
  EXPECT_EQ(back, src);
}

}  // namespace
