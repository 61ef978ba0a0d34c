#include "nand/ecc/page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

struct PageLayout {
  std::uint32_t pagesize, oobsize;
  int bus;
};

class PageEcc : public SimTest {
 protected:
  void boot_page_layout(const PageLayout& l) {
    boot({.pagesize = l.pagesize,
          .oobsize = l.oobsize,
          .bus = l.bus,
          .row_cycles = l.pagesize == 512 ? 2 : 3},
         [&](NandGeometry& g) {
           g.pagesize = static_cast<std::int32_t>(l.pagesize);
           g.oobsize = static_cast<std::int32_t>(l.oobsize);
           g.bus = l.bus;
           g.row = l.pagesize == 512 ? 2 : 3;
         });
  }
  std::vector<std::uint8_t> random_page(std::uint32_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> d(size);
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }
  // Flips `n` distinct bits of step `step` as the chip returns it.
  void flip_in_step(std::uint32_t page, std::uint32_t step, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> used;
    while (static_cast<int>(used.size()) < n) {
      const std::uint32_t bit = rng() % 4096;
      if (std::find(used.begin(), used.end(), bit) != used.end()) continue;
      used.push_back(bit);
      soc->chip.flips.push_back({page, step * 512 + bit / 8, static_cast<std::uint8_t>(bit % 8)});
    }
  }
};

TEST_F(PageEcc, RoundTripsCorrectingUpToFourBitsAStep) {
  const PageLayout layouts[] = {{512, 16, 16},  {512, 16, 8},    {2048, 128, 16},
                                {2048, 128, 8}, {4096, 224, 16}, {4096, 224, 8}};
  for (const PageLayout& l : layouts) {
    boot_page_layout(l);
    const std::uint32_t page = 70;
    const auto data = random_page(l.pagesize, l.pagesize + l.bus);
    std::vector<std::uint8_t> spare(l.oobsize, 0xFF);
    EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), page, 2), 0);
    const std::uint32_t steps = l.pagesize / 512;
    for (std::uint32_t s = 0; s < steps; ++s) flip_in_step(page, s, 1 + s % 4, s);
    flip_in_step(page, 0, 3, 99);  // step 0: 1 + 3 = 4 errors

    std::vector<std::uint8_t> back(l.pagesize, 0), spare_back(l.oobsize, 0);
    int result = -1;
    EXPECT_EQ(
        stdout_of([&] { result = nand_read_page_ecc(back.data(), spare_back.data(), page, 2); }),
        "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(back, data) << l.pagesize << "/" << l.bus;
    // The spare buffer holds what the chip delivered, parity included.
    EXPECT_EQ(spare_back, spare);
    EXPECT_FALSE(soc->emc.chip_enabled());
  }
}

TEST_F(PageEcc, FiveErrorsInOneStepAreReportedAndTheOthersStillCorrected) {
  boot_page_layout({2048, 128, 16});
  const auto data = random_page(2048, 5);
  std::vector<std::uint8_t> spare(128, 0xFF);
  ASSERT_EQ(nand_program_page_ecc(data.data(), spare.data(), 300, 24), 0);
  flip_in_step(300, 0, 2, 1);
  // Step 1: five bits in one byte, a pattern the t=4 code cannot mistake for four.
  for (std::uint8_t bit = 0; bit < 5; ++bit) soc->chip.flips.push_back({300, 512 + 10, bit});
  flip_in_step(300, 2, 4, 3);
  flip_in_step(300, 3, 1, 4);
  std::vector<std::uint8_t> back(2048), spare_back(128);
  EXPECT_EQ(stdout_of([&] { nand_read_page_ecc(back.data(), spare_back.data(), 300, 24); }),
            "Uncorrectable ECC error occurred\n");
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, data.begin()));
  EXPECT_EQ(back[512 + 10], data[512 + 10] ^ 0x1F);  // left as read
  EXPECT_TRUE(std::equal(back.begin() + 1024, back.end(), data.begin() + 1024));
  EXPECT_FALSE(soc->emc.chip_enabled());
}

TEST_F(PageEcc, ProgramPutsParityInTheSpareAndSendsOneDataPhase) {
  boot();
  const auto data = random_page(2048, 11);
  std::vector<std::uint8_t> spare(128);
  for (int i = 0; i < 128; ++i) spare[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 300, 24), 0);
  expect_cycles(seq(select(), cmd(0x80), addr({0x00, 0x00, 0x2C, 0x01, 0x00}),
                    data_out(1024 + 64, 2), cmd(0x10), wait(), status_read(), deselect()));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(spare[i], 0xFF) << i;
  for (int i = 52; i < 128; ++i) EXPECT_EQ(spare[i], i) << i;  // as the caller left them
  const std::vector<std::uint8_t> stored = soc->chip.page(300);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), stored.begin() + 2048));
  // Each step's parity is the engine's for that step alone.
  for (int s = 0; s < 4; ++s) {
    std::vector<std::uint8_t> back(2048), sp(128);
    soc->chip.flips = {{300, static_cast<std::uint32_t>(512 * s), 0}};
    nand_read_page_ecc(back.data(), sp.data(), 300, 24);
    EXPECT_EQ(back, data) << s;
  }
}

TEST_F(PageEcc, SmallPagesAndParityOffsetZero) {
  boot_page_layout({512, 16, 16});
  const auto data = random_page(512, 3);
  std::vector<std::uint8_t> spare(16, 0xAA);
  EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 100, 0), 0);
  expect_cycles(seq(select(), cmd(0x00), cmd(0x80), addr({0x00, 0x64, 0x00}), data_out(256 + 8, 2),
                    cmd(0x10), wait(), status_read(), deselect()));
  // Parity in bytes 0-6: the marker bytes hold parity, nothing is set to 0xFF.
  EXPECT_EQ(spare[7], 0xAA);
  soc->trace.clear();
  std::vector<std::uint8_t> back(512), sp(16);
  nand_read_page_ecc(back.data(), sp.data(), 100, 0);
  EXPECT_EQ(back, data);
  expect_cycles(seq(select(), cmd(0x50), addr({0x00, 0x64, 0x00}), wait(), data_in(8, 2), select(),
                    cmd(0x00), addr({0x00, 0x64, 0x00}), wait(), data_in(256, 2), deselect()));
}

TEST_F(PageEcc, EightStepsOnFourKiBPages) {
  boot_page_layout({4096, 224, 8});
  const auto data = random_page(4096, 8);
  std::vector<std::uint8_t> spare(224, 0xFF);
  EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 64, 10), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(spare[i], 0xFF);
  int parity_bytes_set = 0;
  for (int i = 10; i < 66; ++i) parity_bytes_set += spare[i] != 0xFF;
  EXPECT_GT(parity_bytes_set, 40);
  for (int i = 66; i < 224; ++i) EXPECT_EQ(spare[i], 0xFF);
}

TEST_F(PageEcc, AFailedProgramReturnsOneAndReleasesTheChip) {
  boot();
  const auto data = random_page(2048, 1);
  std::vector<std::uint8_t> spare(128, 0xFF);
  soc->chip.fail_program = {300};
  EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 300, 24), 1);
  EXPECT_FALSE(soc->emc.chip_enabled());
  soc->chip.busy.mode = sim::BusySchedule::Mode::Stuck;
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_program_page_ecc(data.data(), spare.data(), 301, 24); }),
            "--nand ready timeout!!\n");
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(soc->emc.chip_enabled());
}

TEST_F(PageEcc, BootAreaPagesAreDispatched) {
  boot();
  std::vector<std::uint8_t> data(2048, 0xEE), spare(128, 0xEE);
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(nand_read_page_ecc(data.data(), spare.data(), 7, 24), 0); }),
            "Odd pages store ecc, please read even page!\n");
  EXPECT_TRUE(cycles().empty());
  EXPECT_EQ(data[0], 0xEE);
  EXPECT_EQ(spare[0], 0xEE);
  // Page 6 is a boot data page: its parity page is read first, 312 bytes.
  const std::string out = stdout_of([&] { nand_read_page_ecc(data.data(), spare.data(), 6, 24); });
  EXPECT_EQ(cycles()[1], cmd(0x00));
  EXPECT_EQ(cycles()[4], (Cycle{CycleKind::Addr, 7}));
  EXPECT_EQ(spare[0], 0xEE);
  // Page 8 is the first normal page: a spare read first.
  soc->trace.clear();
  nand_read_page_ecc(data.data(), spare.data(), 8, 24);
  EXPECT_EQ(cycles()[2], (Cycle{CycleKind::Addr, 0x00}));
  EXPECT_EQ(cycles()[3], (Cycle{CycleKind::Addr, 0x04}));
}

TEST_F(PageEcc, ZeroPageSizeIsRefused) {
  boot({}, [](NandGeometry& g) { g.pagesize = 0; });
  std::vector<std::uint8_t> data(16, 0xEE), spare(16, 0xEE);
  int result = -1;
  EXPECT_EQ(stdout_of([&] { result = nand_read_page_ecc(data.data(), spare.data(), 8, 24); }),
            "nand_read_page_ecc: pagesize 0 has no pages to read\n");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(cycles().empty());
  EXPECT_EQ(data[0], 0xEE);
}

// A negative parity offset would copy parity to, or decode it from, bytes before the caller's
// spare buffer: refused before any register access, both buffers untouched.
TEST_F(PageEcc, NegativeParityOffsetsAreRefused) {
  // Page 6 is a boot data page, whose read would not use the offset: refused all the same.
  const struct {
    std::int32_t offset;
    std::uint32_t page;
  } cases[] = {{-1, 70}, {-7, 70}, {INT32_MIN, 70}, {-1, 6}};
  for (const auto& c : cases) {
    const std::int32_t offset = c.offset;
    const std::uint32_t page = c.page;
    SCOPED_TRACE(std::to_string(offset) + " page " + std::to_string(page));
    boot();
    const std::vector<std::uint8_t> data(2048, 0x5A);
    std::vector<std::uint8_t> spare(128, 0xEE), back(2048, 0xEE);
    int result = -1;
    EXPECT_EQ(
        stdout_of([&] { result = nand_program_page_ecc(data.data(), spare.data(), page, offset); }),
        "nand_program_page_ecc: parity offset " + std::to_string(offset) +
            " lies before the spare area\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(
        stdout_of([&] { result = nand_read_page_ecc(back.data(), spare.data(), page, offset); }),
        "nand_read_page_ecc: parity offset " + std::to_string(offset) +
            " lies before the spare area\n");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(soc->trace.entries().empty());
    EXPECT_EQ(spare, std::vector<std::uint8_t>(128, 0xEE));
    EXPECT_EQ(back, std::vector<std::uint8_t>(2048, 0xEE));
    EXPECT_EQ(soc->chip.program_count(page), 0u);
  }
}

// Parity the chip does not deliver reaches the engine as erased bytes, whatever the caller's
// buffer held: an odd oobsize on a 16-bit bus moves one byte less, and parity past oobsize
// none at all.
TEST_F(PageEcc, UndeliveredParityIsDecodedAsErased) {
  struct Case {
    std::int32_t oobsize, eccpos;
    std::size_t first_step;  // the first step whose last parity byte the chip does not deliver
  };
  const Case cases[] = {{127, 99, 3}, {128, 110, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eccpos);
    boot({}, [&](NandGeometry& g) { g.oobsize = c.oobsize; });
    const auto data = random_page(2048, 77);
    std::vector<std::uint8_t> spare(160, 0xFF);
    EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 70, c.eccpos), 0);
    soc->trace.clear();
    std::vector<std::uint8_t> back(2048, 0), spare_back(160, 0x00);
    stdout_of([&] { nand_read_page_ecc(back.data(), spare_back.data(), 70, c.eccpos); });
    const auto fed = last_bytes_fed(soc->trace.entries());
    ASSERT_EQ(fed.size(), 4u);
    for (std::size_t s = c.first_step; s < 4; ++s) EXPECT_EQ(fed[s], 0xFF) << "step " << s;
    if (c.oobsize == 127) {
      EXPECT_EQ(back, data);  // byte 126 was never stored: erased on the chip as in the decode
    }
  }
}

}  // namespace
