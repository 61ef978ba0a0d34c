/*
 * Exercises program_nand_spl_page and read_nand_spl_page on a simulated chip, where a data page is
 * split into 256-byte steps and the page after it holds 39 parity bytes per step. Each test boots
 * a geometry, programs a page, usually plants bit flips or failures in the chip, and then compares
 * returned bytes, printed text and recorded bus cycles. The trace accumulates from boot, so tests
 * clear it before checking the cycles of a read alone. Flips apply to what a read returns, so they
 * are added without disturbing the stored page.
 */
#include "nand/ecc/boot.h"
#include "nand/hw/cycles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// Builds the console text that the reads are expected to print, so that whole outputs can be
// compared exactly.
class Boot : public SimTest {
 protected:
  // Numbering continues across steps (step 1 starts at tmpbuf[256]), while the line breaks restart
  // with each step. As 256 = 42 * 6 + 4, the last row holds four entries and no newline, so the
  // step's status line follows on the same row.
  static std::string dump(const std::vector<std::uint8_t>& d, int step) {
    std::string out = "\n";
    char entry[32];
    for (int j = 0; j < 256; ++j) {
      std::snprintf(entry, sizeof entry, "tmpbuf[%d]=%02x,", 256 * step + j, d[256 * step + j]);
      out += entry;
      if (j % 6 == 5) out += "\n";
    }
    return out;
  }
  // The value 8 is what a step without bit errors prints, one line per step.
  static std::string status_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "=>>>>REG_BCH_INTS=8\n";
    return out;
  }
};

TEST_F(Boot, PageZeroRoundTripWithTheExemptStepAndTheDumps) {
  boot();
  const auto data = random_bytes(2048, 1);
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(data.data(), 0), 0); }),
            "don't use pn. pageaddr=0 ecccnt=0\n");
  // The data page: step 0 without the treatment, steps 1-7 with it; then the parity page.
  Cycles expected = seq(select(), cmd(0x80), addr({0, 0, 0, 0, 0}), data_out(128, 2), pn_off());
  for (int i = 1; i < 8; ++i) append(expected, seq(pn_on(), data_out(128, 2), pn_off()));
  // The parity page is page 1: 156 two-byte transfers make 312 bytes, which is 8 steps of 39. It
  // is sent wholly with the treatment on, unlike step 0 of the data page.
  append(expected, seq(cmd(0x10), wait(), status_read(), cmd(0x80), addr({0, 0, 1, 0, 0}), pn_on(),
                       data_out(156, 2), pn_off(), cmd(0x10), wait(), status_read()));
  expect_cycles(expected);
  // Step 0 is stored as sent; the rest scrambled.
  const auto stored = soc->chip.page(0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 256, stored.begin()));
  EXPECT_FALSE(std::equal(data.begin() + 256, data.begin() + 512, stored.begin() + 256));

  std::vector<std::uint8_t> back(2048, 0);
  int result = -1;
  soc->trace.clear();
  const std::string out = stdout_of([&] { result = read_nand_spl_page(back.data(), 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(back, data);
  // Only steps 0 and 1 are dumped, each ahead of its own status line; the other six add status
  // lines alone.
  EXPECT_EQ(out, "don't use pn. pageaddr=0 ecccnt=0\n" + dump(data, 0) + status_lines(1) +
                     dump(data, 1) + status_lines(7));
  // Parity is fetched before the data because each step is decoded as it arrives. Step 0 has no
  // pn_on before it, matching how it was programmed.
  Cycles reads =
      seq(select(), cmd(0x00), addr({0, 0, 1, 0, 0}), cmd(0x30), wait(), pn_on(), data_in(156, 2),
          pn_off(), cmd(0x00), addr({0, 0, 0, 0, 0}), cmd(0x30), wait(), data_in(128, 2), pn_off());
  for (int i = 1; i < 8; ++i) append(reads, seq(pn_on(), data_in(128, 2), pn_off()));
  expect_cycles(reads);
  EXPECT_TRUE(soc->emc.chip_enabled());  // never released
}

// Runs on both bus widths, with a different number of flips in each step so that a count reported
// for the wrong step would show.
TEST_F(Boot, PageFourReadsItsParityFirstAndCorrectsUpTo24BitsAStep) {
  for (int bus : {16, 8}) {
    boot({.bus = bus}, [&](NandGeometry& g) { g.bus = bus; });
    SCOPED_TRACE("bus " + std::to_string(bus));
    const auto data = random_bytes(2048, 4 + bus);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(data.data(), 4), 0); }), "");
    std::mt19937 rng(bus);
    std::string expected;
    for (std::uint32_t s = 0; s < 8; ++s) {
      const int n = s == 0 ? 24 : static_cast<int>(s);  // 24, 1, 2, ... 7
      // The largest offset is 23 * 10 = 230, so the flips stay inside their 256-byte step.
      for (int k = 0; k < n; ++k) {
        // Distinct bytes, so no two flips cancel.
        soc->chip.flips.push_back({4, s * 256 + static_cast<std::uint32_t>(k * 10),
                                   static_cast<std::uint8_t>(rng() % 8)});
      }
      char line[64];
      // The error count sits from bit 27 up: 24 flips give c0000009 and one flip gives 8000009.
      std::snprintf(line, sizeof line, "=>>>>REG_BCH_INTS=%x\ncorrect %d error bits.\n",
                    0x9u | (static_cast<unsigned>(n) << 27), n);
      expected += line;
    }
    std::vector<std::uint8_t> back(2048, 0);
    soc->trace.clear();
    EXPECT_EQ(stdout_of([&] { read_nand_spl_page(back.data(), 4); }), expected);
    EXPECT_EQ(back, data);
    const Cycles cs = cycles();
    ASSERT_GE(cs.size(), 10u);
    // Entries 0 to 3 are the select, the read command and two column bytes, so entry 4 is the low
    // row byte.
    EXPECT_EQ(cs[4], (Cycle{CycleKind::Addr, 5}));  // the parity page, first
    const std::uint8_t w = bus == 16 ? 2 : 1;
    // The same 312 parity bytes take 156 transfers on the 16-bit bus and 312 on the 8-bit one.
    EXPECT_EQ(cs[10], data_in(312 / w, w));
  }
}

TEST_F(Boot, ReadsOfPageTwoPrintNeitherPnLineNorDump) {
  boot();
  const auto data = random_bytes(2048, 2);
  ASSERT_EQ(program_nand_spl_page(data.data(), 2), 0);
  std::vector<std::uint8_t> back(2048);
  EXPECT_EQ(stdout_of([&] { read_nand_spl_page(back.data(), 2); }), status_lines(8));
  EXPECT_EQ(back, data);
}

// 512 bytes make two steps, so parity is 78 bytes, or 39 two-byte transfers. The address is one
// column byte and two row bytes, and no 0x30 follows it.
TEST_F(Boot, SmallPagesUseTwoStepsAndNoReadStart) {
  boot({.pagesize = 512, .oobsize = 16, .ppb = 32, .row_cycles = 2},
       [](NandGeometry& g) { g.pagesize = 512, g.oobsize = 16, g.ppb = 32, g.row = 2; });
  const auto data = random_bytes(512, 9);
  ASSERT_EQ(program_nand_spl_page(data.data(), 6), 0);
  std::vector<std::uint8_t> back(512);
  soc->trace.clear();
  EXPECT_EQ(stdout_of([&] { read_nand_spl_page(back.data(), 6); }), status_lines(2));
  EXPECT_EQ(back, data);
  expect_cycles(seq(select(), cmd(0x00), addr({0, 7, 0}), wait(), pn_on(), data_in(39, 2), pn_off(),
                    cmd(0x00), addr({0, 6, 0}), wait(), pn_on(), data_in(128, 2), pn_off(), pn_on(),
                    data_in(128, 2), pn_off()));
}

TEST_F(Boot, ReadWithTheWrongTreatmentDoesNotRoundTrip) {
  boot();
  const auto data = random_bytes(2048, 3);
  ASSERT_EQ(program_nand_spl_page(data.data(), 2), 0);
  // Read page 2's bytes as raw: scrambled, so not the data.
  const auto stored = soc->chip.page(2);
  EXPECT_FALSE(std::equal(data.begin(), data.end(), stored.begin()));
}

// One step beyond the 24-bit limit must not stop the steps after it from being decoded.
TEST_F(Boot, UncorrectableStepsAndOddCounts) {
  boot();
  const auto data = random_bytes(2048, 6);
  ASSERT_EQ(program_nand_spl_page(data.data(), 2), 0);
  // Step 2: 25 flips, beyond the code.
  for (std::uint32_t k = 0; k < 25; ++k) soc->chip.flips.push_back({2, 512 + 5 * k, 3});
  std::vector<std::uint8_t> back(2048);
  const std::string out = stdout_of([&] { read_nand_spl_page(back.data(), 2); });
  EXPECT_EQ(out, status_lines(2) + "=>>>>REG_BCH_INTS=b\n" +
                     "in read_nand_spl_page:ecc Uncorrectable ECC error occurred!pageaddr=2\n" +
                     status_lines(5));
  // Steps 0, 1 and 3 to 7 must match; the content of the failed step is left unchecked.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, data.begin()));
  EXPECT_TRUE(std::equal(back.begin() + 768, back.end(), data.begin() + 768));
}

// Covers a failed data page, a failed parity page and a chip that never becomes ready; each
// returns 1 and names the page concerned.
TEST_F(Boot, AFailedDataPageLeavesItsParityPageAlone) {
  boot();
  const auto data = random_bytes(2048, 7);
  soc->chip.fail_program = {4};
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(data.data(), 4), 1); }),
            "program_nand_spl_page: data page 4 failed to program!\n");
  EXPECT_EQ(soc->chip.program_count(5), 0u);
  const Cycles cs = cycles();
  // One program confirm in the whole trace shows that the parity page was not even attempted.
  EXPECT_EQ(std::count(cs.begin(), cs.end(), cmd(0x10)), 1);

  soc->chip.fail_program = {7};
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(data.data(), 6), 1); }),
            "program_nand_spl_page: parity page 7 failed to program!\n");

  soc->chip.fail_program.clear();
  // Erased first: a block's pages program in ascending order.
  EXPECT_EQ(nand_erase_block(0), 0);
  // Set after the erase, which has to succeed first. The timeout then counts as a failed data
  // page, so page 1 stays unprogrammed.
  soc->chip.busy.mode = sim::BusySchedule::Mode::Stuck;
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(data.data(), 0), 1); }),
            "don't use pn. pageaddr=0 ecccnt=0\n--nand ready timeout!!\n"
            "program_nand_spl_page: data page 0 failed to program!\n");
  EXPECT_EQ(soc->chip.program_count(1), 0u);
}

// 16384 bytes would need 64 steps. The refusal comes before any bus cycle and leaves the caller's
// buffer alone; the read reports it as -1, the program as 1.
TEST_F(Boot, PageSizesBeyondTheParityBufferAreRefused) {
  boot({.pagesize = 16384, .oobsize = 512}, [](NandGeometry& g) { g.pagesize = 16384; });
  std::vector<std::uint8_t> buf(16384, 0xEE);
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = read_nand_spl_page(buf.data(), 0); }),
            "read_nand_spl_page: pagesize 16384 has more boot steps than the parity buffer "
            "holds\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(program_nand_spl_page(buf.data(), 0), 1); }),
            "program_nand_spl_page: pagesize 16384 has more boot steps than the parity buffer "
            "holds\n");
  EXPECT_TRUE(cycles().empty());
}

}  // namespace
