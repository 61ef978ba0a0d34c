/*
 * Runs the bad-block test and mark routines against a simulated NAND chip and compares their
 * results, their bus cycles and what the chip stores afterwards. boot() sets up the chip and the
 * driver's geometry, page contents or failures are then planted straight in soc->chip, and the
 * routine under test runs after that. Block 3, used in most cases, covers pages 192 to 255 when a
 * block has 64 pages.
 */
#include "nand/badblock/badblock.h"

#include <gtest/gtest.h>

#include <vector>

#include "nand/hw/cycles.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class BadBlock : public SimTest {
 protected:
  // Writes the page image straight into the chip, not through the driver: main area 0xFF, b0 and
  // b1 as the first two spare bytes, rest in the spare bytes after them.
  void set_markers(std::uint32_t page, std::uint8_t b0, std::uint8_t b1, std::uint8_t rest = 0xFF) {
    const auto& g = soc->chip.geometry();
    std::vector<std::uint8_t> bytes(g.page_bytes(), 0xFF);
    bytes[g.pagesize] = b0;
    bytes[g.pagesize + 1] = b1;
    for (std::uint32_t i = g.pagesize + 2; i < g.page_bytes(); ++i) bytes[i] = rest;
    soc->chip.put_page(page, bytes);
  }
  // A large-page read is confirmed by one 0x30 command, so counting those counts the pages read.
  int spare_reads() const {
    int n = 0;
    for (const Cycle& c : cycles()) n += c == cmd(0x30);
    return n;
  }
};

TEST_F(BadBlock, JudgesTheMarkerBytesOfFirstAndLastPage) {
  struct Case {
    const char* name;
    std::uint8_t first0, first1, last0, last1, first_rest;
    int bad;
    int reads;
  };
  // A marker byte other than 0xFF makes the block bad, even with one bit cleared as in 0x7F or
  // 0xFE. The search ends at the first bad page, so a bad first page costs one read and the other
  // cases two.
  const Case cases[] = {
      {"erased", 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2},
      {"first page byte 0", 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1},  // the last page is not read
      {"first page byte 1", 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 1, 1},
      {"last page byte 1", 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 1, 2},
      {"last page byte 0", 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 1, 2},
      {"bytes from 2 on do not matter", 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 2},
  };
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(c.name);
    set_markers(3 * 64, c.first0, c.first1, c.first_rest);
    set_markers(3 * 64 + 63, c.last0, c.last1);
    EXPECT_EQ(nand_is_bad_block(3), c.bad) << c.name;
    EXPECT_EQ(spare_reads(), c.reads) << c.name;
  }
}

TEST_F(BadBlock, ErasedBlockTestsGoodAfterTwoSpareReads) {
  boot();
  EXPECT_EQ(nand_is_bad_block(3), 0);
  // Column 0x0400 counts 16-bit words: 1024 words are 2048 bytes, where the spare area starts.
  // Rows 0xC0 and 0xFF are pages 192 and 255.
  expect_cycles(seq(select(), cmd(0x00), addr({0x00, 0x04, 0xC0, 0x00, 0x00}), cmd(0x30), wait(),
                    data_in(64, 2), select(), cmd(0x00), addr({0x00, 0x04, 0xFF, 0x00, 0x00}),
                    cmd(0x30), wait(), data_in(64, 2)));
}

TEST_F(BadBlock, FactoryBadBlocksTestBad) {
  boot();
  soc->chip.set_factory_bad(9);
  EXPECT_EQ(nand_is_bad_block(9), 1);
  EXPECT_EQ(nand_is_bad_block(8), 0);
  EXPECT_EQ(nand_is_bad_block(10), 0);
}

TEST_F(BadBlock, MarkColumnsByPageSizeAndBus) {
  struct Case {
    sim::ChipGeometry chip;
    std::int32_t pagesize, bus, oobsize;
    Cycles head;  // up to the data
    Cycle data;
  };
  // The column is the page size in bus units: 2048 bytes are 0x0800 on 8 bits but 0x0400 on 16. A
  // 512-byte page selects its spare area with 0x50 and sends one column byte, 0; its row is 3 * 32
  // = 0x60.
  const Case cases[] = {
      {{.pagesize = 512, .oobsize = 16, .ppb = 32, .bus = 16},
       512,
       16,
       16,
       seq(cmd(0x50), cmd(0x80), addr({0x00, 0x60, 0x00, 0x00})),
       data_out(8, 2)},
      {{.bus = 8},
       2048,
       8,
       128,
       seq(cmd(0x80), addr({0x00, 0x08, 0xC0, 0x00, 0x00})),
       data_out(128, 1)},
      {{.bus = 16},
       2048,
       16,
       128,
       seq(cmd(0x80), addr({0x00, 0x04, 0xC0, 0x00, 0x00})),
       data_out(64, 2)},
      {{.pagesize = 4096, .oobsize = 224, .bus = 8},
       4096,
       8,
       224,
       seq(cmd(0x80), addr({0x00, 0x10, 0xC0, 0x00, 0x00})),
       data_out(224, 1)},
  };
  for (const Case& c : cases) {
    boot(c.chip, [&](NandGeometry& g) {
      g.pagesize = c.pagesize, g.bus = c.bus, g.oobsize = c.oobsize, g.ppb = c.chip.ppb;
      SCOPED_TRACE("case " + std::to_string(&c - cases));
    });
    const std::uint32_t page = 3 * c.chip.ppb;
    EXPECT_EQ(nand_mark_block_bad(3), page);
    expect_cycles(seq(select(), c.head, c.data, cmd(0x10), wait(), status_read()));
    // What the chip then holds: the whole spare area zeroed, the main area untouched.
    const std::vector<std::uint8_t> stored = soc->chip.page(page);
    for (std::uint32_t i = 0; i < c.chip.page_bytes(); ++i) {
      ASSERT_EQ(stored[i], i < c.chip.pagesize ? 0xFF : 0x00) << "byte " << i;
    }
    EXPECT_EQ(soc->chip.program_count(page), 1u);
    soc->trace.clear();
    EXPECT_EQ(nand_is_bad_block(3), 1);
  }
}

TEST_F(BadBlock, MarkThenTestThenEraseThenTest) {
  for (int bus : {16, 8}) {
    boot({.bus = bus}, [&](NandGeometry& g) { g.bus = bus; });
    SCOPED_TRACE("bus " + std::to_string(bus));
    EXPECT_EQ(nand_is_bad_block(5), 0);
    EXPECT_EQ(nand_mark_block_bad(5), 5u * 64);
    EXPECT_EQ(nand_is_bad_block(5), 1) << "bus " << bus;
    // Erasing a marked block is accepted and wipes the mark with the rest of the spare area, so
    // the block tests good again.
    EXPECT_EQ(nand_erase_block(5), 0);
    EXPECT_EQ(nand_is_bad_block(5), 0);
    EXPECT_EQ(soc->chip.max_program_count(), 1u);
  }
}

TEST_F(BadBlock, FourPageMarkWhenBadBlockPosIsBeyondTheBlock) {
  // Offsets in the block end at 63, so 64 selects the form that marks offsets 0, 1, 62 and 63.
  boot({}, [](NandGeometry& g) { g.badblockpos = 64; });
  soc->chip.fail_spare_program = {193};  // one mark fails: the others are still issued
  // The failed mark does not show in the result, which is the last page of the block.
  EXPECT_EQ(nand_mark_block_bad(3), 255u);
  Cycles expected;
  for (std::uint8_t row : {192, 193, 254, 255}) {
    append(expected, seq(select(), cmd(0x80), addr({0x00, 0x04, row, 0x00, 0x00}), data_out(64, 2),
                         cmd(0x10), wait(), status_read()));
  }
  expect_cycles(expected);
  for (std::uint32_t page : {192u, 254u, 255u}) EXPECT_EQ(soc->chip.page(page)[2048], 0x00);
  EXPECT_EQ(soc->chip.page(193)[2048], 0xFF);
  EXPECT_EQ(nand_is_bad_block(3), 1);
}

TEST_F(BadBlock, MarkPageResults) {
  boot();
  EXPECT_EQ(nand_mark_page_bad(200), 0);
  soc->chip.fail_spare_program = {201};
  EXPECT_EQ(nand_mark_page_bad(201), 1);
  // A chip that stays busy gives the same result as a failed program; the printed line tells them
  // apart.
  soc->chip.busy.mode = sim::BusySchedule::Mode::Stuck;
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_mark_page_bad(202); }), "--nand ready timeout!!\n");
  EXPECT_EQ(result, 1);
}

TEST_F(BadBlock, SpareAreasBeyondTheBufferAreRefused) {
  // Chip and driver agree on 640 spare bytes, so the buffer size alone causes the refusal. A
  // refused test answers 1, as for a bad block.
  boot({.oobsize = 640}, [](NandGeometry& g) { g.oobsize = 640; });
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_is_bad_block(3); }),
            "nand_is_bad_block: oobsize 640 does not fit the 512-byte spare buffer\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(stdout_of([&] { result = nand_mark_page_bad(192); }),
            "nand_mark_page_bad: oobsize 640 does not fit the 512-byte spare buffer\n");
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(cycles().empty());
  EXPECT_EQ(soc->chip.max_program_count(), 0u);
}

}  // namespace
