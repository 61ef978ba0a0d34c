// The simulator's short ways: the data port, the engine's byte feed, the pseudo-noise bytes
// and the trace. Each must do exactly what the full way does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nand/run/run.h"
#include "sim/soc.h"
#include "sim/warnings.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// The sequence as the bit-serial register makes it: taps 16, 14, 13, 11, eight steps a byte,
// the bit shifted in last ending up lowest.
std::vector<std::uint8_t> serial_pn(std::size_t n) {
  std::uint16_t lfsr = 0x5A3C;
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      const auto bit =
          static_cast<std::uint16_t>((lfsr ^ (lfsr >> 2) ^ (lfsr >> 3) ^ (lfsr >> 5)) & 1);
      lfsr = static_cast<std::uint16_t>((lfsr >> 1) | (bit << 15));
      byte = static_cast<std::uint8_t>((byte << 1) | (lfsr & 1));
    }
    out.push_back(byte);
  }
  return out;
}

TEST(Pn, ByteAtATimeIsTheSerialSequenceAndRestartsOnSwitchOn) {
  sim::Emc emc;
  emc.write(0x100, 4, 3);
  const std::vector<std::uint8_t> expected = serial_pn(70000);  // past the 16-bit period
  std::vector<std::uint8_t> got;
  for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(emc.pn_next());
  EXPECT_EQ(got, expected);
  emc.write(0x100, 4, 0);
  emc.write(0x100, 4, 3);
  EXPECT_EQ(emc.pn_next(), expected[0]);
  EXPECT_EQ(emc.pn_next(), expected[1]);
}

// An access the bus or a device does not take, and the one named warning it must give.
struct BadAccess {
  sim::Dev dev;
  bool write;
  std::uint32_t offset;
  int width;
  const char* warning;
};

// Makes the access (a write of `value`, or a read that must return 0) and checks that it gave
// its warning and no other, and was counted where a harness without the SoC looks.
void make(sim::Soc& soc, const BadAccess& c, std::uint32_t value) {
  const std::uint64_t refused = sim::bad_accesses();
  if (c.write) {
    soc.write(c.dev, c.offset, c.width, value);
  } else {
    EXPECT_EQ(soc.read(c.dev, c.offset, c.width), 0u);
  }
  EXPECT_EQ(sim::warnings_of(soc), std::vector<std::string>{c.warning});
  EXPECT_EQ(sim::bad_accesses(), refused + 1);
}

// An access a device does not implement, or of a width it does not take: one named warning
// (device, direction, offset, width), no effect on the device, a read returns 0, and the
// process carries on.
TEST(DeviceModels, AnAccessNoDeviceTakesIsANamedWarningAndChangesNothing) {
  const BadAccess cases[] = {
      {sim::Dev::Emc, false, 0x50, 2, "EMC: read of +0x50 (width 2) is not modelled"},
      {sim::Dev::Emc, true, 0x50, 1, "EMC: write of +0x50 (width 1) is not modelled"},
      {sim::Dev::Emc, true, 0x100, 2, "EMC: write of +0x100 (width 2) is not modelled"},
      {sim::Dev::Gpio, false, 0x34, 4, "GPIO: read of +0x34 (width 4) is not modelled"},
      {sim::Dev::Gpio, false, 0x00, 1, "GPIO: read of +0x0 (width 1) is not modelled"},
      {sim::Dev::Gpio, true, 0x34, 2, "GPIO: write of +0x34 (width 2) is not modelled"},
      {sim::Dev::Gpio, true, 0x1000, 4, "GPIO: write of +0x1000 (width 4) is not modelled"},
      {sim::Dev::Bch, false, 0x20, 4, "BCH: read of +0x20 (width 4) is not modelled"},
      {sim::Dev::Bch, false, 0x3e, 4, "BCH: read of +0x3e (width 4) is not modelled"},
      {sim::Dev::Bch, false, 0x6c, 1, "BCH: read of +0x6c (width 1) is not modelled"},
      {sim::Dev::Bch, true, 0x10, 4, "BCH: write of +0x10 (width 4) is not modelled"},
      {sim::Dev::Bch, true, 0x04, 2, "BCH: write of +0x4 (width 2) is not modelled"},
      {sim::Dev::Bch, true, 0x30, 4, "BCH: write of +0x30 (width 4) is not modelled"},
  };
  for (const BadAccess& c : cases) {
    SCOPED_TRACE(c.warning);
    sim::Soc soc;
    make(soc, c, 0xFFFFFFFF);
    EXPECT_FALSE(soc.emc.chip_enabled());
    EXPECT_FALSE(soc.emc.pn_on());
    EXPECT_TRUE(soc.gpio.registers().empty());
    EXPECT_EQ(soc.bch.control(), 0u);
    EXPECT_EQ(soc.bch.count_register(), 0u);
    EXPECT_EQ(soc.bch.status(), 0u);
    EXPECT_EQ(soc.bch.steps(), 0u);
  }
}

// A port access no latch takes: the EMC's named warning, and nothing reaches the chip or the
// trace. Those that carry a cycle would have given a chip warning of their own had it arrived.
TEST(DeviceModels, APortAccessNoLatchTakesIsANamedWarningAndReachesNothing) {
  const BadAccess cases[] = {
      {sim::Dev::Data, false, 0, 4, "EMC: DATA port read of +0x0 (width 4) is not modelled"},
      {sim::Dev::Data, false, 1, 1, "EMC: DATA port read of +0x1 (width 1) is not modelled"},
      {sim::Dev::Data, true, 2, 2, "EMC: DATA port write of +0x2 (width 2) is not modelled"},
      {sim::Dev::Cmd, true, 0, 2, "EMC: CMD port write of +0x0 (width 2) is not modelled"},
      {sim::Dev::Cmd, true, 4, 1, "EMC: CMD port write of +0x4 (width 1) is not modelled"},
      {sim::Dev::Cmd, false, 0, 1, "EMC: CMD port read of +0x0 (width 1) is not modelled"},
      {sim::Dev::Addr, true, 0, 4, "EMC: ADDR port write of +0x0 (width 4) is not modelled"},
      {sim::Dev::Addr, false, 0, 1, "EMC: ADDR port read of +0x0 (width 1) is not modelled"},
      {sim::Dev::Aux, true, 0, 1, "EMC: AUX port write of +0x0 (width 1) is not modelled"},
      {sim::Dev::Aux, false, 0, 4, "EMC: AUX port read of +0x0 (width 4) is not modelled"},
  };
  for (const BadAccess& c : cases) {
    SCOPED_TRACE(c.warning);
    sim::Soc soc;
    soc.write(sim::Dev::Emc, 0x50, 4, 3);  // the chip selected: a cycle would arrive
    soc.trace.clear();
    make(soc, c, 0xD0);  // an erase confirm, or a stray data byte
    EXPECT_TRUE(soc.trace.entries().empty());
    EXPECT_EQ(soc.chip.max_program_count(), 0u);
    EXPECT_EQ(soc.chip.erases(), 0u);
  }
}

// One step of the normal code fed by hand through the bus: status cleared, encode of 512
// bytes switched on.
class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    soc.trace.enabled = false;
    soc.write(sim::Dev::Bch, 0x6c, 4, 0xFFFFFFFF);
    soc.write(sim::Dev::Bch, 0x04, 4, 0x7);
    soc.write(sim::Dev::Bch, 0x08, 4, 0xfffffff8);
    soc.write(sim::Dev::Bch, 0x0c, 4, 0x400);
  }
  void feed(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) soc.write(sim::Dev::Bch, 0x10, 1, data[i]);
  }
  bool done() { return (soc.read(sim::Dev::Bch, 0x6c, 4) & 0x4) != 0; }
  std::vector<std::uint8_t> parity() {
    std::vector<std::uint8_t> p;
    for (std::uint32_t j = 0; j < 7; ++j) {
      p.push_back(static_cast<std::uint8_t>(soc.read(sim::Dev::Bch, 0x14 + j, 1)));
    }
    return p;
  }
  sim::Soc soc;
};

TEST_F(Feed, TheLastByteAloneFinishesTheStep) {
  std::vector<std::uint8_t> data(512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 1);
  feed(data, 0, 511);
  EXPECT_FALSE(done());
  EXPECT_EQ(soc.bch.steps(), 0u);
  feed(data, 511, 512);
  EXPECT_TRUE(done());
  EXPECT_EQ(soc.bch.steps(), 1u);
  EXPECT_TRUE(soc.bch.warnings.empty());
}

TEST_F(Feed, BytesFedWhileSwitchedOffMidStepAreRefused) {
  std::vector<std::uint8_t> data(512);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11 + 5);
  feed(data, 0, 512);
  const std::vector<std::uint8_t> straight = parity();

  soc.write(sim::Dev::Bch, 0x6c, 4, 0xFFFFFFFF);
  feed(data, 0, 200);
  soc.write(sim::Dev::Bch, 0x08, 4, 0x1);  // switched off in the middle of the step
  soc.write(sim::Dev::Bch, 0x10, 1, 0x00);
  soc.write(sim::Dev::Bch, 0x10, 1, 0x00);
  EXPECT_EQ(soc.bch.warnings.size(), 2u);
  soc.write(sim::Dev::Bch, 0x04, 4, 0x1);
  feed(data, 200, 511);
  EXPECT_FALSE(done());
  feed(data, 511, 512);
  EXPECT_TRUE(done());
  EXPECT_EQ(parity(), straight);  // the refused bytes never entered the step
}

// A small chip's 16-bit page register with an odd number of bytes: the last word of a page is
// half outside it.
TEST(DataPort, TheEndsOfThePageRegisterTakeTheFullWay) {
  sim::NandChip chip(sim::ChipGeometry{.pagesize = 512, .oobsize = 17, .ppb = 32, .blocks = 8});
  chip.command(0x80);
  for (std::uint8_t a : {0x00, 0x00, 0x00, 0x00}) chip.address(a);
  for (int i = 0; i < 265; ++i) chip.write_data(2, static_cast<std::uint16_t>((i & 0xFF) * 0x0101));
  EXPECT_EQ(chip.warnings.size(), 1u);  // the upper byte of the last word: past the end
  chip.command(0x10);
  vt::settle(chip);
  const std::vector<std::uint8_t> page = chip.page(0);
  EXPECT_EQ(page[527], 0x07);  // word 263, upper byte
  EXPECT_EQ(page[528], 0x08);  // word 264, lower byte: the last one the register holds

  chip.warnings.clear();
  chip.command(0x00);
  for (std::uint8_t a : {0x00, 0x00, 0x00, 0x00}) chip.address(a);  // no 0x30 on small pages
  vt::settle(chip);
  std::uint16_t last = 0;
  for (int i = 0; i < 265; ++i) last = chip.read_data(2);
  EXPECT_EQ(last, 0xFF08);  // beyond the register the bus floats high
  EXPECT_TRUE(chip.warnings.empty());
  (void)chip.read_data(2);
  EXPECT_EQ(chip.warnings.size(), 1u);  // read past the end of the page
}

TEST(Trace, NothingMergesIntoTheLastEntryOnceFull) {
  sim::Trace t;
  t.capacity = 2;
  t.record({sim::Dev::Gpio, false, 4, false, 0, 0, 1});
  t.record({sim::Dev::Data, true, 2, false, 0, 1, 1});
  t.record({sim::Dev::Cmd, true, 1, false, 0, 0x70, 1});
  t.record({sim::Dev::Data, true, 2, false, 0, 2, 1});  // a burst's next write, after a drop
  ASSERT_EQ(t.entries().size(), 2u);
  EXPECT_EQ(t.entries()[1].count, 1u);
  EXPECT_EQ(t.dropped(), 2u);
}

// A burst through the seam against the same accesses made one at a time: with the trace kept
// it must record exactly what single accesses record; without one it moves at once and must
// leave the chip, the "pn" sequence and the data read back as single accesses leave them.
enum class Way { Single, BurstTraced, BurstUntraced };

struct BurstOutcome {
  std::vector<sim::Access> trace;
  std::vector<std::uint8_t> back;
  std::vector<std::uint8_t> page;
  std::vector<std::string> warnings;
  std::uint8_t next_pn = 0;
  std::uint64_t steps = 0;
};

struct DataBurst {
  const char* name;
  sim::ChipGeometry chip;
  int width;             // bytes an access
  std::uint32_t column;  // where the program and the read start
  std::int32_t n;        // accesses
  bool pn;
  bool chip_enabled;
};

void access_rep(sim::Soc& soc, Way way, bool write, sim::Dev dev, std::uint32_t offset, int width,
                std::uint8_t* bytes, std::int32_t n) {
  if (way != Way::Single) {
    if (write) {
      soc.write_rep(dev, offset, width, bytes, n);
    } else {
      soc.read_rep(dev, offset, width, bytes, n);
    }
    return;
  }
  for (std::int32_t i = 0; i < n; ++i, bytes += width) {
    if (write) {
      soc.write(dev, offset, width, width == 1 ? bytes[0] : bytes[0] | (bytes[1] << 8));
    } else {
      const std::uint32_t v = soc.read(dev, offset, width);
      bytes[0] = static_cast<std::uint8_t>(v);
      if (width == 2) bytes[1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

BurstOutcome data_burst(const DataBurst& row, Way way) {
  sim::Soc soc(row.chip);
  soc.trace.enabled = way != Way::BurstUntraced;
  const bool small = row.chip.small_page();
  const std::uint32_t col = row.chip.bus == 16 ? row.column / 2 : row.column;
  auto address = [&](std::uint8_t command) {
    soc.write(sim::Dev::Cmd, 0, 1, command);
    soc.write(sim::Dev::Addr, 0, 1, col & 0xFF);
    if (!small) soc.write(sim::Dev::Addr, 0, 1, (col >> 8) & 0xFF);
    for (int i = 0; i < 3; ++i) soc.write(sim::Dev::Addr, 0, 1, i == 0 ? 5 : 0);  // page 5
  };
  soc.write(sim::Dev::Emc, 0x50, 4, row.chip_enabled ? 3 : 0);
  soc.write(sim::Dev::Emc, 0x100, 4, row.pn ? 3 : 0);
  std::vector<std::uint8_t> src(std::size_t(std::max(row.n, 0)) * row.width + 1);
  std::mt19937 rng(static_cast<std::uint32_t>(row.column + row.n));
  for (auto& b : src) b = static_cast<std::uint8_t>(rng());
  address(0x80);
  access_rep(soc, way, true, sim::Dev::Data, 0, row.width, src.data(), row.n);
  soc.write(sim::Dev::Cmd, 0, 1, 0x10);
  soc.write(sim::Dev::Emc, 0x100, 4, row.pn ? 3 : 0);  // the same bytes of the sequence again
  address(0x00);
  if (!small) soc.write(sim::Dev::Cmd, 0, 1, 0x30);
  BurstOutcome o;
  o.back.assign(src.size(), 0xEE);  // the byte past the burst must stay as it was
  access_rep(soc, way, false, sim::Dev::Data, 0, row.width, o.back.data(), row.n);
  o.trace = soc.trace.entries();
  o.page = soc.chip.page(5);
  o.warnings = soc.chip.warnings;
  o.next_pn = soc.emc.pn_next();
  return o;
}

void expect_same(const BurstOutcome& got, const BurstOutcome& single, bool traced) {
  if (traced) {
    EXPECT_FALSE(got.trace.empty());
    EXPECT_TRUE(got.trace == single.trace);
  } else {
    EXPECT_TRUE(got.trace.empty());
  }
  EXPECT_EQ(got.back, single.back);
  EXPECT_EQ(got.page, single.page);
  EXPECT_EQ(got.warnings, single.warnings);
  EXPECT_EQ(got.next_pn, single.next_pn);
  EXPECT_EQ(got.steps, single.steps);
}

TEST(Burst, DataPortBurstsAreSingleAccessesCycleForCycle) {
  const sim::ChipGeometry large{}, small8{.pagesize = 512, .oobsize = 16, .ppb = 32, .bus = 8},
      odd16{.pagesize = 512, .oobsize = 17, .ppb = 32, .bus = 16},
      large8{.pagesize = 2048, .oobsize = 64, .bus = 8};
  const std::array<DataBurst, 12> rows{{
      {"whole page, 16-bit", large, 2, 0, 1088, false, true},
      {"spare area alone, 16-bit", large, 2, 2048, 64, false, true},
      {"odd count crossing the end, 16-bit", large, 2, 2160, 11, false, true},
      {"odd spare size, last word half outside", odd16, 2, 0, 265, false, true},
      {"whole page, 8-bit", large8, 1, 0, 2112, false, true},
      {"past the end, 8-bit small page", small8, 1, 0, 531, false, true},
      {"8-bit accesses on a 16-bit bus", large, 1, 100, 37, false, true},
      {"16-bit accesses on an 8-bit bus", large8, 2, 10, 37, false, true},
      {"pn on, 16-bit, odd count", large, 2, 0, 1087, true, true},
      {"pn on, 8-bit, odd count", large8, 1, 3, 1001, true, true},
      {"chip enable off", large, 2, 0, 40, false, false},
      {"no access for a count of 0 or less", large, 2, 0, -3, false, true},
  }};
  for (const DataBurst& row : rows) {
    SCOPED_TRACE(row.name);
    const BurstOutcome single = data_burst(row, Way::Single);
    expect_same(data_burst(row, Way::BurstTraced), single, true);
    expect_same(data_burst(row, Way::BurstUntraced), single, false);
  }
}

// The engine's byte feed as one burst: a whole encode, a decode of data then parity, and a
// burst fed while the engine is switched off.
TEST(Burst, EngineFeedBurstsAreSingleAccessesCycleForCycle) {
  struct Row {
    const char* name;
    std::uint32_t set, clear, count;
    std::vector<std::int32_t> bursts;  // lengths fed one after the other
  };
  const std::array<Row, 4> rows{{
      {"normal encode", 0x7, 0xfffffff8, 0x400, {512}},
      {"normal decode, data then parity", 0x3, 0xfffffffc, 0x040d0000, {512, 7}},
      {"boot encode in odd pieces", 0x2f, 0xffffffd0, 0x200, {1, 99, 155, 1}},
      {"switched off: refused", 0x0, 0xffffffff, 0x400, {33}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = [&](Way way) {
      sim::Soc soc;
      soc.trace.enabled = way != Way::BurstUntraced;
      soc.write(sim::Dev::Bch, 0x6c, 4, 0xFFFFFFFF);
      soc.write(sim::Dev::Bch, 0x04, 4, row.set);
      soc.write(sim::Dev::Bch, 0x08, 4, row.clear);
      soc.write(sim::Dev::Bch, 0x0c, 4, row.count);
      std::mt19937 rng(row.set);
      for (std::int32_t n : row.bursts) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        access_rep(soc, way, true, sim::Dev::Bch, 0x10, 1, bytes.data(), n);
      }
      BurstOutcome o;
      o.back.push_back(static_cast<std::uint8_t>(soc.read(sim::Dev::Bch, 0x6c, 4)));
      for (std::uint32_t j = 0; j < 39; ++j) {
        o.back.push_back(static_cast<std::uint8_t>(soc.read(sim::Dev::Bch, 0x14 + j, 1)));
      }
      o.trace = soc.trace.entries();
      o.warnings = soc.bch.warnings;
      o.steps = soc.bch.steps();
      return o;
    };
    const BurstOutcome single = run(Way::Single);
    expect_same(run(Way::BurstTraced), single, true);
    expect_same(run(Way::BurstUntraced), single, false);
  }
}

struct Outcome {
  std::string out;
  std::vector<std::uint8_t> back;
  std::vector<std::vector<std::uint8_t>> pages;
  std::vector<std::uint32_t> programs;
  std::vector<std::string> warnings;
  std::uint64_t steps;
};

class Ways : public SimTest {
 protected:
  // Boot area with "pn", a bad block, a block that fails to program and bit flips in what is
  // read back: everything a run does, with or without the trace.
  Outcome rehearse(const Layout& l, bool trace) {
    boot_layout(l, 12);
    soc->trace.enabled = trace;
    soc->chip.set_factory_bad(4);
    soc->chip.fail_program = {3 * l.ppb + 1};
    const std::uint32_t count = 4 * l.ppb;
    const std::vector<std::uint8_t> src =
        random_bytes(std::size_t{count} * l.pagesize, l.pagesize + l.oobsize + l.bus);
    Outcome o;
    // The two ways are compared on what they print and what the chip then holds.
    o.out = stdout_of([&] { (void)nand_program_pages(src.data(), 0, count); });
    soc->chip.flips = {{0, 100, 3}, {2 * l.ppb + 1, 7, 0}};
    o.back.assign(src.size(), 0xEE);
    o.out += stdout_of([&] { (void)nand_read_pages(o.back.data(), 0, count); });
    EXPECT_TRUE(o.back == src);
    for (std::uint32_t p = 0; p < soc->chip.geometry().pages(); ++p) {
      o.pages.push_back(soc->chip.page(p));
      o.programs.push_back(soc->chip.program_count(p));
    }
    o.warnings = soc->chip.warnings;
    o.steps = soc->bch.steps();
    return o;
  }
};

TEST_F(Ways, ATraceChangesNothingButTheTrace) {
  const std::array<Layout, 4> layouts{{
      {2048, 128, 64, 16, 24},
      {2048, 64, 64, 8, 24},
      {512, 16, 32, 8, 2},
      {512, 16, 32, 16, 8},
  }};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(std::to_string(l.pagesize) + "+" + std::to_string(l.oobsize) + " x" +
                 std::to_string(l.bus));
    const Outcome full = rehearse(l, true);
    EXPECT_FALSE(soc->trace.entries().empty());
    const Outcome short_way = rehearse(l, false);
    EXPECT_TRUE(soc->trace.entries().empty());
    EXPECT_EQ(short_way.out, full.out);
    EXPECT_EQ(short_way.back, full.back);
    EXPECT_TRUE(short_way.pages == full.pages);
    EXPECT_EQ(short_way.programs, full.programs);
    EXPECT_EQ(short_way.warnings, full.warnings);
    EXPECT_EQ(short_way.steps, full.steps);
  }
}

}  // namespace

namespace wait_way {

// A chip set to a line condition, a program confirmed so that it has work, and a wait asked.
struct WaitCase {
  const char* name;
  bool timed;
  sim::BusySchedule busy;
  bool want_ready;
  std::int32_t max;
  std::uint64_t slow_polls = 0;  // the program keeps the line busy this long
};

std::unique_ptr<sim::Soc> soc_for(const WaitCase& c) {
  auto soc = std::make_unique<sim::Soc>();
  soc->chip.busy = c.busy;
  if (c.slow_polls != 0) soc->chip.slow_program[0] = c.slow_polls;
  if (c.timed) soc->enable_timing({});
  for (std::uint8_t a : {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}) {
    if (a == 0x80) {
      soc->write(sim::Dev::Emc, sim::Emc::kChipEnable, 4, sim::Emc::kChipEnableBits);
      soc->write(sim::Dev::Cmd, 0, 1, a);
    } else {
      soc->write(sim::Dev::Addr, 0, 1, a);
    }
  }
  soc->write(sim::Dev::Cmd, 0, 1, 0x10);
  soc->trace.clear();
  return soc;
}

}  // namespace wait_way

// A wait worked out at once makes the polls, the trace, the time and the chip's state that
// the same polls made one by one make, for every line condition a wait can meet.
TEST(Wait, AWaitWorkedOutAtOnceIsItsPollsOneByOne) {
  using wait_way::WaitCase;
  using Mode = sim::BusySchedule::Mode;
  const WaitCase cases[] = {
      {"untimed, goes busy at once", false, {}, false, 1001},
      {"untimed, then ready", false, {.ready_polls = 0, .busy_polls = 7}, true, 1000},
      {"untimed, ready first, then busy", false, {.ready_polls = 5, .busy_polls = 3}, false, 1001},
      {"untimed, busy later than the budget", false, {.ready_polls = 2000}, false, 1001},
      {"untimed, busy at the last poll", false, {.ready_polls = 1000}, false, 1001},
      {"untimed, never ready in time", false, {.busy_polls = 50}, true, 20},
      {"untimed, a slow program", false, {}, true, 100000, 40000},
      {"line never busy", false, {.mode = Mode::Never}, false, 1001},
      {"line stuck busy", false, {.mode = Mode::Stuck}, true, 5000},
      {"timed, busy then ready", true, {}, true, 1000000},
      {"timed, goes busy", true, {}, false, 1001},
      {"timed, not ready in time", true, {}, true, 100},
      {"timed, a slow program", true, {}, true, 1000000, 3000},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t want = c.want_ready ? sim::Gpio::kReadyBit : 0;
    auto at_once = wait_way::soc_for(c);
    const std::int32_t got =
        at_once->poll32(sim::Dev::Gpio, sim::Gpio::kPins, sim::Gpio::kReadyBit, want, c.max);
    auto one_by_one = wait_way::soc_for(c);
    std::int32_t polls = -1;
    for (std::int32_t i = 1; i <= c.max; ++i) {
      if ((one_by_one->read(sim::Dev::Gpio, sim::Gpio::kPins, 4) & sim::Gpio::kReadyBit) == want) {
        polls = i;
        break;
      }
    }
    EXPECT_EQ(got, polls);
    EXPECT_EQ(at_once->trace.entries(), one_by_one->trace.entries());
    EXPECT_EQ(at_once->clock().now_ns, one_by_one->clock().now_ns);
    EXPECT_EQ(at_once->time_spent().chip_busy_ns, one_by_one->time_spent().chip_busy_ns);
    EXPECT_EQ(at_once->time_spent().bus_ns, one_by_one->time_spent().bus_ns);
    EXPECT_EQ(at_once->chip.ready(), one_by_one->chip.ready());
    // What the next polls read shows the chip's state after the wait.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(at_once->read(sim::Dev::Gpio, sim::Gpio::kPins, 4),
                one_by_one->read(sim::Dev::Gpio, sim::Gpio::kPins, 4));
    }
  }
}
