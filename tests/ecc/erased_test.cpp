// Erased pages read as erased: the switch, the boot-area and normal page reads, the run read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/ecc/page.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// The switch as a test sets it, off again whatever the test's end.
struct Switch {
  explicit Switch(bool on) { nand_erased_as_erased = on; }
  ~Switch() { nand_erased_as_erased = false; }
  Switch(const Switch&) = delete;
  Switch& operator=(const Switch&) = delete;
};

class Erased : public SimTest {
 protected:
  void SetUp() override { nand_ecc_stats = {}; }
  // `n` zero bits in bytes first, first + stride, ... of `page` as read (bit 2 of each).
  void zeros(std::uint32_t page, std::uint32_t first, int n, std::uint32_t stride = 3) {
    for (int k = 0; k < n; ++k) {
      soc->chip.flips.push_back({page, first + stride * static_cast<std::uint32_t>(k), 2});
    }
  }
  static bool all_ff(const std::vector<std::uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0xFF; });
  }
};

// From page 0 on a blank chip: the boot area's erased pages do not decode (they are stored
// scrambled) unless the switch is on; the normal pages after it decode either way.
TEST_F(Erased, ABlankChipReadFromPageZeroIsAllErasedWithTheSwitchOn) {
  struct Case {
    Layout layout;
    bool on;
  };
  const Case cases[] = {
      {{2048, 128, 64, 16}, true},
      {{512, 16, 32, 8}, true},
      {{2048, 128, 64, 16}, false},
  };
  for (const Case& c : cases) {
    boot_layout(c.layout, 64);
    SCOPED_TRACE(std::to_string(c.layout.pagesize) + (c.on ? " on" : " off"));
    nand_ecc_stats = {};
    nand_run_stats = {};
    const Switch on(c.on);
    // Three zero bits in a normal page's step and in a boot page's: flips, counted.
    const std::uint32_t after_boot = 2 * c.layout.ppb;
    zeros(after_boot + 1, 100, 3);
    zeros(2, 10, 3);
    const std::uint32_t count = static_cast<std::uint32_t>(boot_data_pages()) + c.layout.ppb + 2;
    std::vector<std::uint8_t> back(std::size_t{count} * c.layout.pagesize, 0xEE);
    const std::string out = stdout_of([&] { (void)nand_read_pages(back.data(), 0, count); });
    EXPECT_EQ(nand_run_stats.pages, count);
    if (c.on) {
      EXPECT_TRUE(all_ff(back));
      EXPECT_EQ(nand_ecc_stats.uncorrectable_steps, 0u);
      EXPECT_EQ(nand_ecc_stats.corrected_bits, 6u);
      EXPECT_EQ(count_of(out, "Uncorrectable"), 0) << out;
      EXPECT_EQ(count_of(out, "=>>>>REG_BCH_INTS="), 0);  // no step was decoded
    } else {
      const std::int32_t boot_steps = boot_data_pages() * c.layout.pagesize / 256;
      EXPECT_EQ(nand_ecc_stats.uncorrectable_steps, static_cast<std::uint32_t>(boot_steps));
      // The normal pages decode as erased on their own.
      const std::size_t boot_bytes = std::size_t{kBootAreaBytes};
      EXPECT_TRUE(std::all_of(back.begin() + boot_bytes, back.end(),
                              [](std::uint8_t b) { return b == 0xFF; }));
    }
  }
  nand_run_stats = {};
}

// Zero bits in a boot page's data page and in its parity page both count for the step they lie
// in; a page is erased when every step holds at most 24 of them.
TEST_F(Erased, ABootPageIsErasedUpToTheStrengthInEachStep) {
  struct Case {
    const char* name;
    int data_zeros, parity_zeros;  // in step 3: its data bytes and its parity bytes
    int other_zeros;               // in every other step's data
    bool erased;
  };
  const Case cases[] = {
      {"24 in one step", 20, 4, 0, true},
      {"24 in every step", 20, 4, 24, true},
      {"25 in one step", 21, 4, 0, false},
      {"25 in one step's parity", 0, 25, 0, false},
  };
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(c.name);
    nand_ecc_stats = {};
    const Switch on(true);
    zeros(2, 3 * 256, c.data_zeros);
    zeros(3, 3 * 39, c.parity_zeros, 1);
    for (std::uint32_t s = 0; s < 8; ++s) {
      if (s != 3) zeros(2, s * 256, c.other_zeros, 10);
    }
    std::vector<std::uint8_t> back(2048, 0xEE);
    const std::string out = stdout_of([&] { (void)read_nand_spl_page(back.data(), 2); });
    if (c.erased) {
      EXPECT_EQ(out, "");
      EXPECT_TRUE(all_ff(back));
      EXPECT_EQ(nand_ecc_stats.corrected_bits,
                static_cast<std::uint32_t>(c.data_zeros + c.parity_zeros + 7 * c.other_zeros));
      // The two pages as stored, no treatment, and nothing after: no step was decoded.
      expect_cycles(seq(select(), cmd(0x00), addr({0, 0, 3, 0, 0}), cmd(0x30), wait(),
                        data_in(156, 2), cmd(0x00), addr({0, 0, 2, 0, 0}), cmd(0x30), wait(),
                        data_in(1024, 2)));
    } else {
      EXPECT_NE(out.find("in read_nand_spl_page:ecc Uncorrectable ECC error occurred!pageaddr=2\n"),
                std::string::npos)
          << out;
      EXPECT_GE(nand_ecc_stats.uncorrectable_steps, 1u);
    }
  }
}

// A page is erased as a whole: one step of data among erased ones makes it a page to decode.
TEST_F(Erased, OneStepOfDataMakesABootPageNotErased) {
  boot();
  const Switch on(true);
  std::vector<std::uint8_t> stored(2048 + 128, 0xFF);
  const std::vector<std::uint8_t> data = random_bytes(256, 5);
  std::copy(data.begin(), data.end(), stored.begin() + 5 * 256);
  soc->chip.put_page(2, stored);
  std::vector<std::uint8_t> back(2048, 0xEE);
  const std::string out = stdout_of([&] { (void)read_nand_spl_page(back.data(), 2); });
  EXPECT_EQ(count_of(out, "=>>>>REG_BCH_INTS="), 8) << out;
  EXPECT_FALSE(all_ff(back));
}

// A programmed page is not erased: with the switch on it reads back as with it off, the same
// lines; the boot page after reading both of its pages once as stored.
TEST_F(Erased, ProgrammedPagesReadAsAlwaysWithTheSwitchOn) {
  boot();
  const std::vector<std::uint8_t> data = random_bytes(2048, 8);
  int result = -1;
  (void)stdout_of([&] { result = program_nand_spl_page(data.data(), 0); });
  ASSERT_EQ(result, 0);
  std::vector<std::uint8_t> spare(128, 0xFF);
  ASSERT_EQ(nand_program_page_ecc(data.data(), spare.data(), 300, 24), 0);
  soc->chip.flips = {{0, 700, 1}, {300, 1500, 6}};
  struct Read {
    std::string out;
    std::vector<std::uint8_t> back;
    Cycles cycles;
  };
  auto read_both = [&](bool switched) {
    const Switch on(switched);
    Read r{"", std::vector<std::uint8_t>(4096, 0xEE), {}};
    soc->trace.clear();
    r.out = stdout_of([&] {
      (void)read_nand_spl_page(r.back.data(), 0);
      std::vector<std::uint8_t> sp(128);
      (void)nand_read_page_ecc(r.back.data() + 2048, sp.data(), 300, 24);
    });
    r.cycles = cycles();
    return r;
  };
  const Read off = read_both(false);
  const Read on = read_both(true);
  EXPECT_EQ(on.out, off.out);
  EXPECT_EQ(on.back, off.back);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), on.back.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), on.back.begin() + 2048));
  const Cycles stored_reads =
      seq(select(), cmd(0x00), addr({0, 0, 1, 0, 0}), cmd(0x30), wait(), data_in(156, 2), cmd(0x00),
          addr({0, 0, 0, 0, 0}), cmd(0x30), wait(), data_in(1024, 2));
  EXPECT_EQ(on.cycles, seq(stored_reads, Cycles(off.cycles.begin() + 1, off.cycles.end())));
}

// The normal layout's erased page with flips up to the strength, read with the switch on:
// erased, no line, the flips counted; one more in a step is left to the code, which cannot
// correct five.
TEST_F(Erased, ANormalPageIsErasedUpToFourZeroBitsAStep) {
  struct Case {
    int zeros;
    const char* out;
  };
  const Case cases[] = {{4, ""}, {5, "Uncorrectable ECC error occurred\n"}};
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(std::to_string(c.zeros) + " zero bits");
    nand_ecc_stats = {};
    const Switch on(true);
    for (std::uint32_t s = 0; s < 4; ++s) zeros(300, s * 512 + 100, s == 2 ? c.zeros : 4, 1);
    std::vector<std::uint8_t> back(2048, 0xEE), sp(128);
    EXPECT_EQ(stdout_of([&] { (void)nand_read_page_ecc(back.data(), sp.data(), 300, 24); }), c.out);
    if (c.zeros <= 4) {
      EXPECT_TRUE(all_ff(back));
      EXPECT_EQ(nand_ecc_stats.corrected_bits, 16u);
    } else {
      EXPECT_EQ(nand_ecc_stats.uncorrectable_steps, 1u);
    }
  }
}

}  // namespace
