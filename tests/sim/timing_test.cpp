// The timing model: busy periods in simulated time, polls as many as the access times give,
// the engine's step time, where the time goes, and the chip's operations that set the floor.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/page.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "sim/soc.h"
#include "sim/timing.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class Timing : public SimTest {
 protected:
  // A timed SoC of the default chip with `params`, the driver opened.
  void boot_timed(const sim::ChipParameters& params, const sim::AccessTimes& times = {}) {
    boot();
    soc->chip.params = params;
    soc->enable_timing(times);
  }
  // The wait that follows command `confirm` in the trace.
  Cycle wait_after(std::uint8_t confirm) const {
    const Cycles cs = cycles();
    for (std::size_t i = 0; i + 1 < cs.size(); ++i) {
      if (cs[i].kind == CycleKind::Cmd && cs[i].value == confirm &&
          cs[i + 1].kind == CycleKind::Wait) {
        return cs[i + 1];
      }
    }
    ADD_FAILURE() << "no wait after 0x" << std::hex << int{confirm};
    return {};
  }
};

std::vector<std::uint8_t> page_of(std::uint8_t fill) {
  return std::vector<std::uint8_t>(2048, fill);
}

// The line is busy from the end of the confirming cycle for the work's time: a poll at a time
// t reads busy while t lies inside it, so the busy polls are the time over the poll's, rounded
// up (700 us at 40 ns a poll: 17500), and one more finds the chip ready.
TEST_F(Timing, BusyPeriodsLastTheChipsTimesAndThePollsAreWhatTheAccessTimesGive) {
  struct Case {
    const char* name;
    std::uint8_t confirm;
    sim::ChipParameters params;
    std::uint32_t gpio_ns;
    std::uint64_t busy_ns;
    std::function<void()> run;
    std::uint64_t waits = 1;  // busy periods of the operation, all alike
  };
  std::vector<std::uint8_t> data = page_of(0x5A), spare(128, 0xFF);
  const Case cases[] = {
      {"program, tPROG 700 us",
       0x10,
       {},
       40,
       700'000,
       [&] { EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 200, 24), 0); }},
      {"program, polls of 30 ns",
       0x10,
       {},
       30,
       700'000,
       [&] { EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 200, 24), 0); }},
      {"program, tPROG 250 us",
       0x10,
       {.tprog_us = 250},
       40,
       250'000,
       [&] { EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 200, 24), 0); }},
      {"erase, tBERS 5000 us", 0xD0, {}, 40, 5'000'000, [] { EXPECT_EQ(nand_erase_block(3), 0); }},
      {"read, tR 25 us",
       0x30,
       {},
       40,
       25'000,
       [&] { nand_read_page_ecc(data.data(), spare.data(), 200, 24); },
       2},  // spare, then page
      {"reset, tRST 7 us",
       0xFF,
       {.trst_us = 7},
       40,
       7'000,
       [] {
         std::uint8_t id[kIdBytes];
         nand_read_id_bytes(id, kIdBytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_timed(c.params, {.gpio_ns = c.gpio_ns});
    const std::string out = stdout_of(c.run);
    EXPECT_EQ(out.find("timeout"), std::string::npos) << out;
    // The driver waits tWB before its first poll: the polls cover the rest.
    const std::uint64_t busy_polls = (c.busy_ns - nand_timings.twb + c.gpio_ns - 1) / c.gpio_ns;
    const Cycle w = wait_after(c.confirm);
    EXPECT_EQ(w.value, busy_polls);
    EXPECT_EQ(w.count, busy_polls + 1);
    const sim::NandChip::BusyPeriod& p = soc->chip.busy_period();
    EXPECT_EQ(p.until_ns - p.start_ns, c.busy_ns);
    EXPECT_EQ(soc->time_spent().chip_busy_ns, c.waits * busy_polls * c.gpio_ns);
    EXPECT_LT(busy_polls, std::uint64_t{kReadyPollLimit});
  }
}

// The slowest time a parameter page can state, 65535 us, is polled within the ready wait's
// bound at the default poll time: 1638370 polls (after tWB) of the 10000000 the bound allows.
TEST_F(Timing, TheLongestTimeAPageStatesFitsTheReadyWaitsBound) {
  boot_timed({.tbers_us = 0xFFFF});
  const std::string out = stdout_of([] { EXPECT_EQ(nand_erase_block(5), 0); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(wait_after(0xD0).value, 1'638'370u);
  EXPECT_EQ(soc->chip.page(5 * 64), std::vector<std::uint8_t>(2176, 0xFF));
}

// Timed, the driver makes the cycles it makes untimed: only the waits' lengths differ, which
// the cycles' comparison leaves out.
TEST_F(Timing, ATimedRunMakesTheUntimedCycles) {
  const std::vector<std::uint8_t> data = random_bytes(2048, 7);
  Cycles untimed;
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed" : "untimed");
    boot();
    if (timed) soc->enable_timing({});
    std::vector<std::uint8_t> src = data, spare(128, 0xFF), back(2048), back_spare(128);
    stdout_of([&] {
      EXPECT_EQ(nand_erase_block(2), 0);
      EXPECT_EQ(nand_program_page_ecc(src.data(), spare.data(), 130, 24), 0);
      nand_read_page_ecc(back.data(), back_spare.data(), 130, 24);
    });
    EXPECT_EQ(back, data);
    if (!timed) {
      untimed = cycles();
    } else {
      expect_cycles(untimed);
    }
  }
}

// A step's done bit comes the step time after its last byte: the done polls in between are
// that time over a register access's, and they are the engine's time, as its feed is.
TEST_F(Timing, TheEnginesDoneBitFollowsItsStepTime) {
  struct Case {
    std::uint32_t step_ns, bch_ns;
    std::uint64_t waiting_polls;  // status reads before the done bit, each step
  };
  const Case cases[] = {{10'000, 20, 500}, {10'000, 30, 334}, {0, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step_ns) + " ns a step, " + std::to_string(c.bch_ns));
    boot_timed({}, {.bch_ns = c.bch_ns, .bch_step_ns = c.step_ns});
    std::vector<std::uint8_t> data = page_of(0x33), spare(128, 0xFF);
    stdout_of([&] { EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 200, 24), 0); });
    // Each of the four steps: runs of status reads without the done bit, then one with it.
    std::vector<std::uint64_t> waiting;
    for (const sim::Access& a : soc->trace.entries()) {
      if (a.dev != sim::Dev::Bch || a.write || a.offset != sim::BchEngine::kStatus) continue;
      if ((a.value & sim::BchEngine::kEncodeDone) == 0) waiting.push_back(a.count);
    }
    EXPECT_EQ(waiting, std::vector<std::uint64_t>(c.waiting_polls == 0 ? 0 : 4, c.waiting_polls));
    // The feed alone is 4 x 512 bytes of the engine's time; its waits come on top.
    EXPECT_GE(soc->time_spent().engine_ns, 4 * (512 + c.waiting_polls) * c.bch_ns);
    // The parity is the engine's as ever: the page reads back whole.
    std::vector<std::uint8_t> back(2048), back_spare(128);
    EXPECT_EQ(stdout_of([&] { nand_read_page_ecc(back.data(), back_spare.data(), 200, 24); }), "");
    EXPECT_EQ(back, data);
  }
}

// Every access is booked once: the three parts add up to the time on the clock.
TEST_F(Timing, ThePartsAddUpToTheClock) {
  boot_timed({});
  std::vector<std::uint8_t> data = page_of(0x11), spare(128, 0xFF);
  stdout_of([&] {
    EXPECT_EQ(nand_erase_block(2), 0);
    EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 128, 24), 0);
    EXPECT_EQ(nand_is_bad_block(2), 0);
  });
  const sim::TimeSpent& t = soc->time_spent();
  EXPECT_EQ(t.total_ns(), soc->clock().now_ns);
  // tBERS, tPROG and the bad-block test's two spare reads' tR, in polls of 40 ns, less the
  // tWB the driver waits before each wait's first poll (5 polls' time).
  EXPECT_EQ(t.chip_busy_ns, (125'000u + 17'500u + 2 * 625u - 4 * 5) * 40);
  EXPECT_GT(t.bus_ns, 0u);
  EXPECT_GT(t.engine_ns, 0u);
}

// The chip counts the operations that move or clear data: erases, programs of data, reads
// that begin in the main area; a mark (a spare-area program) and a spare-area read (the
// bad-block test) are not among them.
TEST_F(Timing, TheChipCountsTheOperationsThatSetTheFloor) {
  struct Case {
    const char* name;
    std::function<void()> run;
    std::uint64_t erases, programs, reads;
  };
  std::vector<std::uint8_t> data = page_of(0x22), spare(128, 0xFF), buf(2048);
  const Case cases[] = {
      {"erase", [] { EXPECT_EQ(nand_erase_block(4), 0); }, 1, 0, 0},
      {"a failed erase", [] { EXPECT_EQ(nand_erase_block(9), 1); }, 1, 0, 0},
      {"program", [&] { EXPECT_EQ(nand_program_page_ecc(data.data(), spare.data(), 300, 24), 0); },
       0, 1, 0},
      {"read", [&] { nand_read_page_ecc(buf.data(), spare.data(), 300, 24); }, 0, 0, 1},
      {"raw read", [&] { nand_read_page_raw(buf.data(), 300); }, 0, 0, 1},
      {"bad-block test", [] { EXPECT_EQ(nand_is_bad_block(4), 0); }, 0, 0, 0},
      {"mark", [] { nand_mark_block_bad(5); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_timed({});
    soc->chip.fail_erase.insert(9);
    stdout_of(c.run);
    const sim::NandChip::Operations& ops = soc->chip.operations();
    EXPECT_EQ(ops.erases, c.erases);
    EXPECT_EQ(ops.programs, c.programs);
    EXPECT_EQ(ops.reads, c.reads);
  }
  // Each program and read moves the page's 2176 stored bytes once, 1088 cycles of 100 ns on
  // the 16-bit bus, besides its busy time.
  const sim::NandChip::Operations ops{.erases = 2, .programs = 3, .reads = 5};
  EXPECT_EQ(sim::chip_floor_ns(ops, {}, {}, {}),
            2 * 5'000'000u + 3 * (700'000u + 108'800u) + 5 * (25'000u + 108'800u));
  EXPECT_EQ(sim::chip_floor_ns({.programs = 1}, {.oobsize = 64, .bus = 8}, {.tprog_us = 100},
                               {.data_ns = 50}),
            100'000u + 2112u * 50);
}

// The board time for a person: the total's unit, a decimal, and parts that add up to the
// total shown however they round.
TEST(BoardTime, PartsAddUpToTheTotalShown) {
  struct Case {
    sim::TimeSpent spent;
    std::uint64_t floor_ns;
    const char* text;
  };
  const Case cases[] = {
      // 8.94 + 3.13 + 0.38 = 12.45: the two tenths short go to the largest remainders.
      {{8'940'000'000, 3'130'000'000, 380'000'000},
       9'300'000'000,
       "12.5 s (chip busy 9.0 s, bus 3.1 s, engine 0.4 s); chip-bound floor 9.3 s"},
      {{8'900'000'000, 3'100'000'000, 400'000'000},
       9'300'000'000,
       "12.4 s (chip busy 8.9 s, bus 3.1 s, engine 0.4 s); chip-bound floor 9.3 s"},
      // Three figures at least: 9.9 ms shows in microseconds, 10 ms in milliseconds.
      {{9'900'000, 2'100, 0},
       9'900'000,
       "9902.1 us (chip busy 9900.0 us, bus 2.1 us, engine 0.0 us); chip-bound floor 9900.0 us"},
      {{10'000'000, 2'100, 0},
       10'000'000,
       "10.0 ms (chip busy 10.0 ms, bus 0.0 ms, engine 0.0 ms); chip-bound floor 10.0 ms"},
      {{9'999'000'000, 1'000'000, 0},
       9'000'000'000,
       "10.0 s (chip busy 10.0 s, bus 0.0 s, engine 0.0 s); chip-bound floor 9.0 s"},
      {{700'000, 30'000, 250'000},
       765'280,
       "980.0 us (chip busy 700.0 us, bus 30.0 us, engine 250.0 us); chip-bound floor 765.3 us"},
      {{0, 0, 0},
       0,
       "0.0 us (chip busy 0.0 us, bus 0.0 us, engine 0.0 us); chip-bound floor 0.0 us"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::board_time_text(c.spent, c.floor_ns), c.text);
  }
}

}  // namespace
