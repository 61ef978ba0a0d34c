// The cycle timing the strict chip holds a timed bus to: each rule broken by a sequence made
// through the simulated SoC's registers gives its line; the driver's own sequences, for every
// operation on chips of both widths and both page kinds, give none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/ecc/page.h"
#include "nand/hw/cycles.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "sim/soc.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/waveform.h"

namespace {

using namespace vt;
using sim::Dev;

// The chip's cycles made at the registers, as a driver would make them.
struct Bus {
  sim::Soc& soc;
  void cmd(std::uint8_t c) const { soc.write(Dev::Cmd, 0, 1, c); }
  void addr(std::initializer_list<std::uint8_t> bytes) const {
    for (std::uint8_t b : bytes) soc.write(Dev::Addr, 0, 1, b);
  }
  std::uint32_t read() const { return soc.read(Dev::Data, 0, 1); }
  void write(std::uint8_t b) const { soc.write(Dev::Data, 0, 1, b); }
  void wait(std::uint32_t ns) const { soc.delay(ns); }
  void poll_until_ready() const {
    (void)soc.poll32(Dev::Gpio, sim::Gpio::kPins, sim::Gpio::kReadyBit, sim::Gpio::kReadyBit,
                     1'000'000);
  }
};

// The lines a chip recorded, without their cycle numbers.
std::vector<std::string> rules_of(const sim::NandChip& chip) {
  std::vector<std::string> out;
  for (const std::string& w : chip.warnings) out.push_back(w.substr(0, w.find(" (cycle ")));
  return out;
}

class Rules : public SimTest {};

TEST_F(Rules, EachTimingRuleBrokenIsOneLine) {
  struct Case {
    const char* rule;
    sim::AccessTimes times;
    std::function<void(const Bus&)> run;
    std::vector<std::string> lines;
  };
  const sim::AccessTimes mode0{};
  const sim::AccessTimes fast_strobes{.cmd_addr_ns = 60, .data_ns = 60};
  const Case cases[] = {
      {"tWP, tCLS, tCLH, tWC",
       fast_strobes,
       [](const Bus& b) {
         b.cmd(0xFF);
         b.cmd(0xFF);
       },
       {"tWP 30 ns < 50 ns WE_n low", "tCLS 30 ns < 50 ns from CLE high to WE_n rising",
        "tCLH 15 ns < 20 ns from WE_n rising to CLE low", "tWP 30 ns < 50 ns WE_n low",
        "tCLS 30 ns < 50 ns from CLE high to WE_n rising",
        "tCLH 15 ns < 20 ns from WE_n rising to CLE low", "tWC 60 ns < 100 ns between writes"}},
      {"tALS, tALH",
       {.cmd_addr_ns = 76},
       [](const Bus& b) {
         b.cmd(0x90);
         b.addr({0x00});
         b.wait(200);
         (void)b.read();
       },
       {"tWP 38 ns < 50 ns WE_n low", "tCLS 38 ns < 50 ns from CLE high to WE_n rising",
        "tCLH 19 ns < 20 ns from WE_n rising to CLE low", "tWP 38 ns < 50 ns WE_n low",
        "tALS 38 ns < 50 ns from ALE high to WE_n rising",
        "tALH 19 ns < 20 ns from WE_n rising to ALE low", "tWC 76 ns < 100 ns between writes"}},
      {"tRP, tRC",
       {.data_ns = 60},
       [](const Bus& b) {
         b.cmd(0x90);
         b.addr({0x00});
         b.wait(200);
         std::uint8_t id[2];
         b.soc.read_rep(Dev::Data, 0, 1, id, 2);
       },
       {"tRP 30 ns < 50 ns RE_n low", "tRC 60 ns < 100 ns between reads"}},
      {"tWB",
       mode0,
       [](const Bus& b) {
         b.cmd(0x60);
         b.addr({0x40, 0x00, 0x00});
         b.cmd(0xD0);
         b.poll_until_ready();
       },
       {"tWB 50 ns < 200 ns from command 0xd0 to the first poll of the ready line"}},
      {"tWHR",
       mode0,
       [](const Bus& b) {
         b.cmd(0x70);
         (void)b.read();
       },
       {"tWHR 50 ns < 120 ns from command 0x70 to the first data read"}},
      {"tWHR after an address",
       mode0,
       [](const Bus& b) {
         b.cmd(0x90);
         b.addr({0x00});
         b.wait(60);
         (void)b.read();
       },
       {"tWHR 110 ns < 120 ns from the last address to the first data read"}},
      {"tADL",
       mode0,
       [](const Bus& b) {
         b.cmd(0x80);
         b.addr({0x00, 0x00, 0x85, 0x02, 0x00});
         b.write(0x12);
         b.cmd(0x10);
         b.wait(200);
         b.poll_until_ready();
       },
       {"tADL 50 ns < 200 ns after the address of page 645"}},
      {"tRR",
       {.gpio_ns = 10},
       [](const Bus& b) {
         b.cmd(0x00);
         b.addr({0x00, 0x00, 0x85, 0x02, 0x00});
         b.cmd(0x30);
         b.wait(200);
         b.poll_until_ready();
         (void)b.read();
       },
       {"tRR 10 ns < 40 ns from the chip turning ready to the first data read"}},
      {"tCCS",
       mode0,
       [](const Bus& b) {
         b.cmd(0x00);
         b.addr({0x00, 0x00, 0x85, 0x02, 0x00});
         b.cmd(0x30);
         b.wait(200);
         b.poll_until_ready();
         b.wait(40);
         (void)b.read();
         b.wait(200);
         b.cmd(0x05);
         b.addr({0x00, 0x04});
         b.cmd(0xE0);
         b.wait(150);
         (void)b.read();
       },
       {"tCCS 200 ns < 500 ns after the change of column"}},
      {"tRHW",
       mode0,
       [](const Bus& b) {
         b.cmd(0x70);
         b.wait(120);
         (void)b.read();
         b.cmd(0x70);
       },
       {"tRHW 50 ns < 200 ns from a data read to the next write cycle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    boot();
    (void)nand_select();
    soc->enable_timing(c.times);
    c.run(Bus{*soc});
    EXPECT_EQ(rules_of(soc->chip), c.lines);
    soc->chip.warnings.clear();  // expected: the fixture judges the rest
  }
}

// The same sequences with the driver's waits between them break none; a chip that advertises
// a faster mode holds the bus to that mode's shorter minima.
TEST_F(Rules, TheFastestModeAdvertisedIsTheOneChecked) {
  for (int mode : {0, 1, 4}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    boot();
    soc->chip.params.timing_modes = static_cast<std::uint16_t>((2u << mode) - 1);
    (void)nand_select();
    soc->enable_timing({.cmd_addr_ns = 50, .data_ns = 50});
    const Bus b{*soc};
    b.cmd(0x70);
    b.wait(100);
    (void)b.read();
    EXPECT_EQ(soc->chip.timing_mode(), mode);
    if (mode == 0) {
      EXPECT_FALSE(soc->chip.warnings.empty());
    } else {
      EXPECT_EQ(rules_of(soc->chip), std::vector<std::string>{});
    }
    soc->chip.warnings.clear();
  }
}

// Every operation of the driver, timed, on chips of both widths and both page kinds: the
// waits it makes keep every rule (the fixture fails the test on any line).
TEST_F(Rules, TheDriversOwnSequencesBreakNone) {
  const Layout layouts[] = {
      {2048, 128, 64, 16}, {2048, 64, 64, 8}, {512, 16, 32, 8, 2}, {512, 16, 32, 16, 8}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(std::to_string(l.pagesize) + " x" + std::to_string(l.bus));
    boot_layout(l, 64);
    soc->enable_timing({});
    const std::vector<std::uint8_t> data = random_bytes(l.pagesize, 3);
    std::vector<std::uint8_t> spare(l.oobsize, 0xFF), back(l.pagesize), oob(l.oobsize);
    stdout_of([&] {
      std::uint8_t id[5];
      nand_read_id_bytes(id, 5);
      (void)nand_read_id();
      OnfiInfo info;
      (void)nand_read_onfi(info);
      EXPECT_EQ(nand_erase_block(2), 0);
      EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 2 * l.ppb, l.eccpos), 0);
      (void)nand_read_page_ecc(back.data(), oob.data(), 2 * l.ppb, l.eccpos);
      (void)nand_read_page_raw(back.data(), 2 * l.ppb);
      (void)nand_read_spare(oob.data(), static_cast<std::int32_t>(l.oobsize), 2 * l.ppb);
      (void)nand_is_bad_block(2);
      (void)nand_mark_block_bad(3);
    });
    EXPECT_EQ(back, data);
  }
}

}  // namespace

namespace {

// What the waveform shows, measured by the test from the VCD file alone: the gaps the driver
// leaves between its cycles, against timing mode 0's minima.
struct Gaps {
  std::vector<std::uint64_t> twhr_after_status, twhr_after_id, tadl, trr, twb;
};

Gaps measure(const Waveform& w) {
  Gaps g;
  const int we = w.column("WE_n"), re = w.column("RE_n"), rb = w.column("RB_n");
  const int cle = w.column("CLE"), ale = w.column("ALE"), io0 = w.column("IO0");
  enum class Last { none, cmd, addr, data_out, data_in };
  Last last = Last::none;
  std::uint8_t last_cmd = 0, id_cmd = 0;
  std::uint64_t last_rise = 0, ready_at = 0;
  bool ready_since = false;
  for (std::size_t i = 1; i < w.rows.size(); ++i) {
    const auto& was = w.rows[i - 1].levels;
    const auto& now = w.rows[i].levels;
    const std::uint64_t t = w.rows[i].t;
    if (was[rb] && !now[rb]) g.twb.push_back(t - last_rise);  // busy after the last strobe
    if (!was[rb] && now[rb]) {
      ready_at = t;
      ready_since = true;
    }
    if (was[re] && !now[re] && last != Last::data_in) {
      if (ready_since) {
        g.trr.push_back(t - ready_at);
      } else if (last == Last::cmd && last_cmd == 0x70) {
        g.twhr_after_status.push_back(t - last_rise);
      } else if (last == Last::addr && id_cmd == 0x90) {
        g.twhr_after_id.push_back(t - last_rise);
      }
    }
    if (was[re] && !now[re]) last = Last::data_in;
    if (was[we] && !now[we] && !was[cle] && !was[ale] && !now[cle] && !now[ale] &&
        last == Last::addr) {
      g.tadl.push_back(t - last_rise);
    }
    if (!was[we] && now[we]) {
      last_rise = t;
      ready_since = false;
      std::uint8_t b = 0;
      for (int bit = 0; bit < 8; ++bit) b |= was[io0 + bit] ? 1u << bit : 0;
      if (was[cle]) {
        last = Last::cmd;
        last_cmd = id_cmd = b;
      } else if (was[ale]) {
        last = Last::addr;
      } else {
        last = Last::data_out;
      }
    }
  }
  return g;
}

TEST_F(Rules, TheWaveformShowsTheDriversSequencesKeepModeZero) {
  boot();
  soc->enable_timing({});
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  sim::VcdWriter vcd(soc->chip, 1u << 26);
  vcd.attach(file);
  soc->attach_vcd(&vcd);
  const std::vector<std::uint8_t> data = random_bytes(2048, 9);
  std::vector<std::uint8_t> spare(128, 0xFF), back(2048), oob(128);
  stdout_of([&] {
    std::uint8_t id[5];
    nand_read_id_bytes(id, 5);
    EXPECT_EQ(nand_erase_block(4), 0);
    EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 4 * 64, 24), 0);
    (void)nand_read_page_ecc(back.data(), oob.data(), 4 * 64, 24);
    (void)nand_read_status();
  });
  soc->attach_vcd(nullptr);
  vcd.finish(soc->clock().now_ns);
  EXPECT_FALSE(vcd.failed());
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  EXPECT_EQ(back, data);

  const Gaps g = measure(read_vcd(text));
  const sim::TimingMode& m0 = sim::timing_mode(0);
  // The erase's, the program's and the final status reads; the ID after its address; the
  // program's data after its address; each read's data after the chip turned ready.
  ASSERT_EQ(g.twhr_after_status.size(), 3u);
  ASSERT_EQ(g.twhr_after_id.size(), 1u);
  ASSERT_EQ(g.tadl.size(), 1u);
  ASSERT_EQ(g.trr.size(), 2u);  // the spare read first, then the page
  for (std::uint64_t gap : g.twhr_after_status) EXPECT_GE(gap, m0.twhr);
  EXPECT_GE(g.twhr_after_id[0], m0.twhr);
  EXPECT_GE(g.tadl[0], m0.tadl);
  for (std::uint64_t gap : g.trr) EXPECT_GE(gap, m0.trr);
  // The chip turns busy within its tWB of the strobe that starts the work (a reset, an erase,
  // a program, two reads); that the driver polls the line only after tWB the chip itself
  // checks (no line broken: the fixture).
  ASSERT_EQ(g.twb.size(), 5u);
  for (std::uint64_t gap : g.twb) EXPECT_LE(gap, m0.twb);
}

}  // namespace

namespace {

// The driver's waits are mode 0's until it reads a parameter page that advertises a faster
// mode, then that mode's: a timed run on such a chip with the faster mode's access times
// breaks no rule, and its waits are shorter.
TEST_F(Rules, TheDriverTakesTheFastestModeThePageAdvertises) {
  boot();
  EXPECT_EQ(nand_timings.tadl, 200u);
  EXPECT_EQ(nand_timings.twhr, 120u);
  soc->chip.params.timing_modes = 0x1F;  // modes 0 to 4
  soc->enable_timing({.cmd_addr_ns = 40, .data_ns = 30});
  const std::vector<std::uint8_t> data = random_bytes(2048, 5);
  std::vector<std::uint8_t> spare(128, 0xFF), back(2048), oob(128);
  stdout_of([&] {
    OnfiInfo info;
    ASSERT_EQ(nand_read_onfi(info), 0);
    EXPECT_EQ(nand_timings.tadl, 70u);
    EXPECT_EQ(nand_timings.twhr, 60u);
    EXPECT_EQ(nand_timings.twb, 100u);
    EXPECT_EQ(nand_erase_block(6), 0);
    EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 6 * 64, 24), 0);
    (void)nand_read_page_ecc(back.data(), oob.data(), 6 * 64, 24);
  });
  EXPECT_EQ(back, data);
  EXPECT_EQ(soc->chip.timing_mode(), 4);
  // A new open is a new chip: mode 0 again.
  stdout_of([] { ASSERT_EQ(nand_open(), 0); });
  EXPECT_EQ(nand_timings.tadl, 200u);
}

}  // namespace
