#include "nand/run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/hw/cycles.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr Layout kDefault{2048, 128, 64, 16};

class Run : public SimTest {
 protected:
  void boot_layout(const Layout& l) { SimTest::boot_layout(l, 64); }
  std::uint32_t program(const std::vector<std::uint8_t>& src, std::uint32_t start,
                        std::uint32_t count, std::string* out = nullptr) {
    std::uint32_t result = 0;
    const std::string o = stdout_of([&] { result = nand_program_pages(src.data(), start, count); });
    if (out) *out = o;
    return result;
  }
  std::vector<std::uint8_t> read(std::uint32_t start, std::uint32_t count,
                                 std::string* out = nullptr) {
    std::vector<std::uint8_t> dst(std::size_t{count} * nand_geometry.pagesize, 0xEE);
    int result = -1;
    const std::string o = stdout_of([&] { result = nand_read_pages(dst.data(), start, count); });
    EXPECT_EQ(result, 0);
    if (out) *out = o;
    return dst;
  }
  // Pages whose main area the chip holds as programmed (anything but erased).
  std::vector<std::uint32_t> programmed_pages() {
    std::vector<std::uint32_t> out;
    const auto& g = soc->chip.geometry();
    for (std::uint32_t p = 0; p < g.pages(); ++p) {
      if (soc->chip.program_count(p) > 0) out.push_back(p);
    }
    return out;
  }
  static std::vector<std::uint32_t> range(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p = a; p < b; ++p) out.push_back(p);
    return out;
  }
  // The main area of `page` as stored matches `src` at byte `at`.
  bool holds(std::uint32_t page, const std::vector<std::uint8_t>& src, std::size_t at) {
    const auto stored = soc->chip.page(page);
    return std::equal(stored.begin(), stored.begin() + nand_geometry.pagesize, src.begin() + at);
  }
};

TEST_F(Run, CountZero) {
  boot();
  std::string out;
  EXPECT_EQ(read(130, 0, &out).size(), 0u);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(soc->trace.entries().empty());
  const std::vector<std::uint8_t> src;
  EXPECT_EQ(program(src, 130, 0, &out), 130u);
  EXPECT_EQ(out, "Program block 2 \n");
  EXPECT_TRUE(cycles().empty());
}

TEST_F(Run, FromPageZeroTheBootAreaComesFirst) {
  boot();
  const auto src = random_bytes(10 * 2048, 1);
  std::string out;
  EXPECT_EQ(program(src, 0, 10, &out), 134u);
  EXPECT_EQ(out.substr(0, 16), "Program block 0 ");
  EXPECT_EQ(count_of(out, "*************************\n"), 1);
  EXPECT_EQ(count_of(out, "don't use pn."), 1);
  // Data pages 0, 2, 4, 6 with their parity pages; then pages 128-133.
  std::vector<std::uint32_t> expected = range(0, 8);
  for (std::uint32_t p = 128; p < 134; ++p) expected.push_back(p);
  EXPECT_EQ(programmed_pages(), expected);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(holds(128 + i, src, 8192 + 2048 * i)) << i;

  soc->trace.clear();
  EXPECT_EQ(read(0, 10, &out), src);
  // Blocks 0 and 1 are never tested; block 2 once.
  const Cycles cs = cycles();
  int spare_reads = 0;
  for (std::size_t i = 2; i < cs.size(); ++i) {
    spare_reads += cs[i - 2] == cmd(0x00) && cs[i - 1] == (Cycle{CycleKind::Addr, 0x00}) &&
                   cs[i] == (Cycle{CycleKind::Addr, 0x04});
  }
  EXPECT_EQ(spare_reads, 2);  // first and last page of block 2
}

TEST_F(Run, BootAreaWithCountsBelowItsPageCount) {
  boot();
  const auto src = random_bytes(8192, 2);
  std::string out;
  // The program writes all four data pages whatever the count.
  EXPECT_EQ(program(src, 0, 2, &out), 128u);
  EXPECT_EQ(programmed_pages(), range(0, 8));
  // The read delivers the count: data pages 0 and 2 into slots 0 and 1.
  soc->trace.clear();
  const auto back = read(0, 2, &out);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), src.begin()));
  EXPECT_EQ(count_of(out, "=>>>>REG_BCH_INTS="), 16);
  // A start inside the boot area reads from its first page.
  EXPECT_EQ(read(5, 2), back);
}

// A run that starts inside the boot area after its first page would write normal-layout pages
// where every read decodes the boot format: refused before the first line and any register
// access, also for a count of 0. The boot area is 8 pages of 2048 bytes, 32 of 512.
TEST_F(Run, AStartInsideTheBootAreaIsRefused) {
  struct Case {
    std::uint32_t pagesize, start, count;
    const char* line;  // nullptr: accepted
  };
  const Case cases[] = {
      {2048, 3, 70,
       "nand_program_pages: page 3 is inside the boot area (pages 0 to 7), which a run writes "
       "only from page 0\n"},
      {2048, 1, 1,
       "nand_program_pages: page 1 is inside the boot area (pages 0 to 7), which a run writes "
       "only from page 0\n"},
      {2048, 7, 0,
       "nand_program_pages: page 7 is inside the boot area (pages 0 to 7), which a run writes "
       "only from page 0\n"},
      {512, 31, 2,
       "nand_program_pages: page 31 is inside the boot area (pages 0 to 31), which a run writes "
       "only from page 0\n"},
      {2048, 8, 2, nullptr},
      {512, 32, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    boot_layout({c.pagesize, c.pagesize / 32, 64, 16, 8});
    const auto src = random_bytes(2 * c.pagesize, 3);
    std::string out;
    const std::uint32_t result = program(src, c.start, c.count, &out);
    if (c.line != nullptr) {
      EXPECT_EQ(out, c.line);
      EXPECT_EQ(result, c.start);
      EXPECT_TRUE(soc->trace.entries().empty());
      continue;
    }
    // The first page past the boot area is an ordinary page of block 0.
    EXPECT_EQ(result, c.start + c.count);
    EXPECT_EQ(programmed_pages(), range(c.start, c.start + c.count));
    EXPECT_TRUE(holds(c.start, src, 0));
  }
}

// A mark on a page the bad-block test never reads (badblockpos 1 to ppb - 2) leaves a retired
// block testing good, and a run read then takes its erased pages for data: the run program
// refuses such a geometry before any register access. Positions whose mark the test reads
// retire a block that reads back right.
TEST_F(Run, AMarkPositionTheTestNeverReadsIsRefused) {
  struct Case {
    std::int32_t badblockpos;
    const char* line;  // nullptr: accepted
  };
  const Case cases[] = {
      {1,
       "nand_program_pages: badblockpos 1 with ppb 64 marks a page the bad-block test never "
       "reads: a retired block would still test good\n"},
      {5,
       "nand_program_pages: badblockpos 5 with ppb 64 marks a page the bad-block test never "
       "reads: a retired block would still test good\n"},
      {62,
       "nand_program_pages: badblockpos 62 with ppb 64 marks a page the bad-block test never "
       "reads: a retired block would still test good\n"},
      {0, nullptr},
      {63, nullptr},
      {64, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.badblockpos);
    boot({}, [&](NandGeometry& g) { g.badblockpos = c.badblockpos; });
    soc->chip.fail_program = {130};
    const auto src = random_bytes(70 * 2048, 30);
    std::string out;
    const std::uint32_t result = program(src, 128, 70, &out);
    if (c.line != nullptr) {
      EXPECT_EQ(out, c.line);
      EXPECT_EQ(result, 128u);
      EXPECT_TRUE(soc->trace.entries().empty());
      EXPECT_EQ(program(src, 128, 0, &out), 128u);
      EXPECT_EQ(out, c.line);
      EXPECT_TRUE(soc->trace.entries().empty());
      continue;
    }
    EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
    EXPECT_EQ(nand_is_bad_block(2), 1);
    soc->chip.fail_program.clear();
    EXPECT_EQ(read(128, 70), src);
  }
}

TEST_F(Run, BadBlocksArePassedOverAtTheirFirstPage) {
  boot();
  soc->chip.set_factory_bad(1);
  const auto src = random_bytes(70 * 2048, 4);
  std::string out;
  EXPECT_EQ(program(src, 64, 3, &out), 131u);
  EXPECT_EQ(out, "Program block 1 \nblock 1 is bad!\n");
  EXPECT_EQ(programmed_pages(), range(128, 131));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(holds(128 + i, src, 2048 * i));

  EXPECT_EQ(program(src, 131, 67 - 3), 195u);
  const auto back = read(64, 70, &out);
  EXPECT_EQ(out, "");  // a bad block is passed over silently
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 3 * 2048, src.begin()));
}

TEST_F(Run, MidBlockStartsAreNotTestedUntilTheNextBlock) {
  boot();
  soc->chip.set_factory_bad(1);  // a test of block 1 would say bad: a mid-block start has none
  const auto src = random_bytes(30 * 2048, 5);
  EXPECT_EQ(program(src, 100, 30), 130u);
  EXPECT_TRUE(holds(100, src, 0));
  EXPECT_TRUE(holds(128, src, 28 * 2048));
  soc->trace.clear();
  EXPECT_EQ(read(100, 30), src);
  // 28 page reads, the two spare reads of block 2's test, then pages 128 and 129.
  const Cycles cs = cycles();
  EXPECT_EQ(std::count(cs.begin(), cs.end(), cmd(0x30)), 28 + 2 + 2);
}

// The page sequences of a run, cycle by cycle: the leading wait only polls a ready chip once.
TEST_F(Run, PageSequencesOnTheBus) {
  struct Case {
    Layout layout;
    Cycles program, read;
  };
  const Case cases[] = {
      {kDefault,
       seq(select(), wait(), cmd(0x80), addr({0, 0, 0x42, 0, 0}), data_out(1024 + 64, 2), cmd(0x10),
           wait(), cmd(0x70), wait(), data_in(1, 1)),
       seq(select(), wait(), cmd(0x00), addr({0, 0, 0x42, 0, 0}), cmd(0x30), wait(),
           data_in(1024 + 64, 2))},
      {{512, 16, 32, 8, 2},
       seq(select(), wait(), cmd(0x00), cmd(0x80), addr({0, 0x42, 0, 0}), data_out(512 + 16, 1),
           cmd(0x10), wait(), cmd(0x70), wait(), data_in(1, 1)),
       seq(select(), wait(), cmd(0x00), addr({0, 0x42, 0, 0}), wait(), data_in(512 + 16, 1))},
  };
  for (const Case& c : cases) {
    boot_layout(c.layout);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const auto src = random_bytes(c.layout.pagesize, 16);
    EXPECT_EQ(program(src, 0x42, 1), 0x43u);
    expect_cycles(c.program);
    const Cycles cs = cycles();
    EXPECT_EQ(cs[1].count, 1u);  // the leading wait: one poll of a ready chip
    soc->trace.clear();
    EXPECT_EQ(read(0x42, 1), src);
    expect_cycles(c.read);
  }
}

TEST_F(Run, SpareLayoutOfANormalPage) {
  boot();
  const auto src = random_bytes(2048, 6);
  program(src, 200, 1);
  const auto stored = soc->chip.page(200);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(stored[2048 + i], 0xFF) << i;
  for (int i = 52; i < 128; ++i) EXPECT_EQ(stored[2048 + i], 0xFF) << i;
  EXPECT_FALSE(std::all_of(stored.begin() + 2048 + 24, stored.begin() + 2048 + 52,
                           [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(Run, ParityBeyondTheSpareAreaIsNotStored) {
  boot({}, [](NandGeometry& g) { g.eccpos = 110; });
  const auto src = random_bytes(2048, 7);
  program(src, 200, 1);
  const Cycles cs = cycles();
  // One data phase: 2048 main bytes and oobsize spare bytes, nothing more.
  EXPECT_NE(std::find(cs.begin(), cs.end(), data_out(1024 + 64, 2)), cs.end());
}

// The run read's buffers never carry a byte the chip did not deliver into a decode: an odd
// oobsize on a 16-bit bus leaves step 3's last parity byte undelivered, and it must reach the
// engine as the erased byte the chip holds, not as what an earlier read left in the buffer.
TEST_F(Run, UndeliveredSpareBytesAreDecodedAsErased) {
  boot({}, [](NandGeometry& g) { g.eccpos = 99; });
  // An earlier read leaves zeros in every spare byte (and its decode complains: not this test).
  soc->chip.put_page(300, std::vector<std::uint8_t>(2048 + 128, 0x00));
  read(300, 1);

  nand_geometry.oobsize = 127;
  const auto src = random_bytes(2048, 21);
  program(src, 200, 1);
  soc->trace.clear();
  std::string out;
  EXPECT_EQ(read(200, 1, &out), src);
  EXPECT_EQ(out, "");
  const auto fed = last_bytes_fed(soc->trace.entries());
  ASSERT_EQ(fed.size(), 4u);
  EXPECT_EQ(fed[3], 0xFF);
}

// The retire: the failing block is erased and marked, and the run goes on in the next block
// with the data that belonged in the retired one.
TEST_F(Run, AFailedProgramRetiresTheBlockAndKeepsTheDataInOrder) {
  boot();
  const auto src = random_bytes(100 * 2048, 8);
  soc->chip.fail_program = {130};
  std::string out;
  EXPECT_EQ(program(src, 128, 100, &out), 292u);
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
  EXPECT_EQ(nand_is_bad_block(2), 1);
  EXPECT_EQ(soc->chip.page(128)[0], 0xFF);  // erased with its block
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(holds(192 + i, src, 2048 * i)) << i;
  EXPECT_EQ(read(128, 100), src);
}

TEST_F(Run, AFailureInALaterBlockKeepsTheEarlierBlocks) {
  boot();
  const auto src = random_bytes(100 * 2048, 9);
  soc->chip.fail_program = {200};
  std::string out;
  EXPECT_EQ(program(src, 128, 100, &out), 292u);
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 3\nProgram block 4 \n");
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(holds(128 + i, src, 2048 * i)) << i;
  for (std::uint32_t i = 64; i < 100; ++i) ASSERT_TRUE(holds(256 + i - 64, src, 2048 * i)) << i;
  EXPECT_EQ(read(128, 100), src);
}

TEST_F(Run, AChipThatNeverBecomesReadyFailsTheProgram) {
  boot();
  const auto src = random_bytes(2 * 2048, 10);
  // The program of page 129 keeps the line busy past the wait's budget.
  soc->chip.slow_program[129] = kReadyPollLimit + 1;
  std::string out;
  EXPECT_EQ(program(src, 128, 2, &out), 194u);
  EXPECT_EQ(out,
            "Program block 2 \n--nand ready timeout!!\nSkip a write fail block: 2\n"
            "Program block 3 \n");
  EXPECT_EQ(nand_is_bad_block(2), 1);
  EXPECT_TRUE(holds(192, src, 0));
  EXPECT_TRUE(holds(193, src, 2048));
}

TEST_F(Run, GivesUpAfterSixteenRetiredBlocks) {
  boot();
  const auto src = random_bytes(2048, 11);
  for (std::uint32_t b = 2; b < 40; ++b) soc->chip.fail_program.insert(b * 64);
  std::string out;
  EXPECT_EQ(program(src, 128, 1, &out), 17u * 64);
  std::string expected = "Program block 2 \n";
  for (int b = 2; b < 18; ++b) {
    expected += "Skip a write fail block: " + std::to_string(b) + "\n";
    if (b < 17) expected += "Program block " + std::to_string(b + 1) + " \n";
  }
  expected += "Too many write fail blocks, giving up\n";
  EXPECT_EQ(out, expected);
}

TEST_F(Run, ARunNeverWrapsOntoOtherPages) {
  // Two row bytes reach page 65535: the run stops before page 65536, which would arrive as 0.
  boot({.blocks = 1025, .row_cycles = 2}, [](NandGeometry& g) { g.row = 2; });
  const auto src = random_bytes(4 * 2048, 12);
  std::string out;
  EXPECT_EQ(program(src, 65534, 4, &out), 65536u);
  EXPECT_EQ(out, "Program block 1023 \nPage 65536 is beyond the chip\n");
  EXPECT_EQ(programmed_pages(), range(65534, 65536));
  std::vector<std::uint8_t> back(4 * 2048, 0xEE);
  EXPECT_EQ(stdout_of([&] { nand_read_pages(back.data(), 65534, 4); }),
            "Page 65536 is beyond the chip\n");
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4096, src.begin()));
  EXPECT_EQ(back[4096], 0xEE);
}

TEST_F(Run, GeometryOutsideTheLimitsIsRefused) {
  struct Case {
    void (*tweak)(NandGeometry&);
    const char* read_line;  // nullptr: the read accepts it
    const char* program_line;
  };
  const Case cases[] = {
      {[](NandGeometry& g) { g.pagesize = 0; },
       "nand_read_pages: pagesize 0 is outside 1 to 8192\n",
       "nand_program_pages: pagesize 0 is outside 1 to 2147483647\n"},
      {[](NandGeometry& g) { g.ppb = 0; }, "nand_read_pages: ppb 0 is outside 1 to 2147483647\n",
       "nand_program_pages: ppb 0 is outside 1 to 2147483647\n"},
      {[](NandGeometry& g) { g.pagesize = 16384; },
       "nand_read_pages: pagesize 16384 is outside 1 to 8192\n", nullptr},
      {[](NandGeometry& g) { g.oobsize = 640; },
       "nand_read_pages: oobsize 640 is outside 0 to 512\n",
       "nand_program_pages: oobsize 640 is outside 0 to 512\n"},
      {[](NandGeometry& g) { g.eccpos = 500; }, "nand_read_pages: eccpos 500 is outside 0 to 484\n",
       "nand_program_pages: eccpos 500 is outside 0 to 484\n"},
      {[](NandGeometry& g) { g.eccpos = -8; }, "nand_read_pages: eccpos -8 is outside 0 to 484\n",
       "nand_program_pages: eccpos -8 is outside 0 to 484\n"},
      {[](NandGeometry& g) { g.ppb = 2; }, "nand_read_pages: ppb 2 is outside 4 to 2147483647\n",
       "nand_program_pages: ppb 2 is outside 4 to 2147483647\n"},
      {[](NandGeometry& g) { g.pagesize = 512 * 600; },
       "nand_read_pages: pagesize 307200 is outside 1 to 8192\n",
       "nand_program_pages: parity length 4200 is outside 0 to 2048\n"},
  };
  for (const Case& c : cases) {
    boot({}, c.tweak);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    std::vector<std::uint8_t> buf(64 * 1024, 0xEE);
    std::string out = stdout_of([&] { EXPECT_EQ(nand_read_pages(buf.data(), 130, 1), 0); });
    if (c.read_line) {
      EXPECT_EQ(out, c.read_line);
      EXPECT_TRUE(soc->trace.entries().empty());
      EXPECT_EQ(buf[0], 0xEE);
    }
    if (c.program_line) {
      soc->trace.clear();
      std::uint32_t result = 0;
      out = stdout_of([&] { result = nand_program_pages(buf.data(), 130, 1); });
      EXPECT_EQ(out, c.program_line);
      EXPECT_EQ(result, 130u);
      EXPECT_TRUE(soc->trace.entries().empty());
    }
  }
}

TEST_F(Run, PagesAboveEightKiBHaveNoBootArea) {
  boot({.pagesize = 16384, .oobsize = 512, .blocks = 16},
       [](NandGeometry& g) { g.pagesize = 16384, g.oobsize = 512; });
  const auto src = random_bytes(2 * 16384, 13);
  std::string out;
  EXPECT_EQ(program(src, 0, 2, &out), 130u);
  EXPECT_EQ(out, "Program block 0 \n*************************\n");
  EXPECT_EQ(programmed_pages(), range(128, 130));
  EXPECT_TRUE(holds(128, src, 0));
}

TEST_F(Run, AHundredPagesOnAHealthyChipPrintNoTimeout) {
  boot();
  const auto src = random_bytes(100 * 2048, 14);
  std::string out;
  program(src, 128, 100, &out);
  EXPECT_EQ(out, "Program block 2 \n");
  EXPECT_EQ(read(128, 100, &out), src);
  EXPECT_EQ(out, "");
}

TEST_F(Run, AnUncorrectableStepIsReportedOnceAndThePageDelivered) {
  boot();
  const auto src = random_bytes(4 * 2048, 15);
  program(src, 128, 4);
  for (std::uint8_t bit = 0; bit < 5; ++bit) soc->chip.flips.push_back({130, 512 + 40, bit});
  soc->chip.flips.push_back({130, 3, 1});  // step 0: one error, corrected
  std::string out;
  const auto back = read(128, 4, &out);
  EXPECT_EQ(out, "-Uncorrectable ECC error occurred :in 130 page\n");
  auto expected = src;
  expected[2 * 2048 + 512 + 40] ^= 0x1F;
  EXPECT_EQ(back, expected);
}

struct RoundTrip {
  Layout layout;
  std::uint32_t start, count;
  std::vector<std::uint32_t> bad;    // factory-bad blocks
  std::vector<std::uint32_t> fails;  // pages whose program fails
};

// Program then read of the same start and count returns the source, bad blocks and retires
// included, with up to 4 bit errors in every normal step and 24 in every boot step.
TEST_F(Run, RoundTrips) {
  const RoundTrip cases[] = {
      {kDefault, 0, 300, {3}, {140, 333}},
      {kDefault, 128, 150, {4}, {200}},
      {{2048, 64, 64, 8}, 0, 200, {2, 5}, {330}},
      {{512, 16, 32, 16, 8}, 0, 200, {3}, {100, 200}},
      {{512, 16, 32, 8, 2}, 64, 150, {}, {64, 130}},
      {{4096, 224, 64, 16}, 0, 100, {2}, {}},
      // A mid-block start: failures after its first block come back in order. (A failure inside
      // the partial first block would not: the run read does not test that block and reads
      // the retired block's erased pages there.)
      {kDefault, 100, 120, {}, {150, 250}},
  };
  unsigned seed = 100;
  for (const RoundTrip& c : cases) {
    boot_layout(c.layout);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    for (std::uint32_t b : c.bad) soc->chip.set_factory_bad(b);
    soc->chip.fail_program.insert(c.fails.begin(), c.fails.end());
    const auto src = random_bytes(std::size_t{c.count} * c.layout.pagesize, ++seed);
    program(src, c.start, c.count);
    soc->chip.fail_program.clear();

    // Bit errors on what the chip returns: every programmed page, every step.
    std::mt19937 rng(seed);
    const std::uint32_t boot_pages = kBootAreaBytes / c.layout.pagesize;
    for (std::uint32_t p : programmed_pages()) {
      const bool boot_data = p < 2 * boot_pages && p % 2 == 0;
      if (p < 2 * boot_pages && !boot_data) continue;  // parity pages: counted with their data
      const std::uint32_t step = boot_data ? 256 : 512;
      const std::uint32_t most = boot_data ? 24 : 4;
      for (std::uint32_t s = 0; s < c.layout.pagesize / step; ++s) {
        const std::uint32_t n = rng() % (most + 1);
        std::vector<std::uint32_t> bits;
        while (bits.size() < n) {
          const std::uint32_t b = rng() % (step * 8);
          if (std::find(bits.begin(), bits.end(), b) == bits.end()) bits.push_back(b);
        }
        for (std::uint32_t b : bits) {
          soc->chip.flips.push_back({p, s * step + b / 8, static_cast<std::uint8_t>(b % 8)});
        }
      }
    }
    std::string out;
    EXPECT_EQ(read(c.start, c.count, &out), src)
        << c.layout.pagesize << "/" << c.layout.bus << " from " << c.start;
    EXPECT_EQ(count_of(out, "Uncorrectable"), 0) << out;
  }
}

}  // namespace
