// The run program with the stop on a ready-line timeout turned on: a line that stays busy is
// a fault of the line, so the run stops where it was and marks nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

bool erase_block(void*, std::uint32_t block) {
  return nand_erase_block(static_cast<std::int32_t>(block)) == 0;
}

class RunTimeout : public SimTest {
 protected:
  void SetUp() override { nand_run_stop_on_timeout = true; }
  void TearDown() override {
    nand_run_stop_on_timeout = false;
    SimTest::TearDown();
  }
};

struct Work {
  bool erase;
  std::uint32_t page;
  bool operator==(const Work&) const = default;
};
void PrintTo(const Work& w, std::ostream* os) {
  *os << (w.erase ? "erase at " : "program of ") << w.page;
}

TEST_F(RunTimeout, ARunStopsAtTheFirstTimeoutAndMarksNothing) {
  // Each wait that gives up costs the whole poll budget: one a row, but for the stuck line
  // (three, the run begun mid-block so that no block test waits first).
  enum Fault { kStuck, kSlowProgram, kSlowHookErase, kSlowRetireErase, kSlowBootPage };
  struct Case {
    const char* name;
    Fault fault;
    std::uint32_t start;
    bool erasing_hook;
    std::uint32_t result;  // also the page recorded
    std::uint32_t pages;   // kept
    std::vector<Work> work;
  };
  const Case cases[] = {
      {"stuck line", kStuck, 130, false, 130, 0, {{false, 130}}},
      {"one slow program",
       kSlowProgram,
       128,
       false,
       130,
       2,
       {{false, 128}, {false, 129}, {false, 130}}},
      {"the block hook's erase slow", kSlowHookErase, 128, true, 128, 0, {{true, 128}}},
      {"a failed program, then the retire's erase slow",
       kSlowRetireErase,
       128,
       false,
       130,
       2,
       {{false, 128}, {false, 129}, {false, 130}, {true, 128}}},
      {"a slow boot page",
       kSlowBootPage,
       0,
       false,
       4,
       2,
       {{false, 0}, {false, 1}, {false, 2}, {false, 3}, {false, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot();
    nand_run_stats = {};
    nand_wait_stats = {};
    // Other blocks hold data that must stay as it is.
    const std::uint32_t pages = 8 * 64;
    for (std::uint32_t p = 3 * 64; p < pages; p += 5) {
      auto bytes = random_bytes(2048 + 128, p);
      bytes[2048] = bytes[2049] = 0xFF;
      soc->chip.put_page(p, bytes);
    }
    std::vector<std::vector<std::uint8_t>> before;
    for (std::uint32_t p = 0; p < pages; ++p) before.push_back(soc->chip.page(p));
    switch (c.fault) {
      case kStuck:
        soc->chip.busy.mode = sim::BusySchedule::Mode::Stuck;
        break;
      case kSlowProgram:
        soc->chip.slow_program[130] = kReadyPollLimit + 1;
        break;
      case kSlowHookErase:
        soc->chip.slow_erase[2] = kReadyPollLimit + 1;
        break;
      case kSlowRetireErase:
        soc->chip.fail_program = {130};
        soc->chip.slow_erase[2] = kReadyPollLimit + 1;
        break;
      case kSlowBootPage:
        soc->chip.slow_program[4] = kReadyPollLimit + 1;
        break;
    }
    soc->chip.log_work = true;
    const auto src = random_bytes(10 * 2048, 1);
    std::uint32_t result = 0;
    const RunHooks hooks{.prepare = c.erasing_hook ? erase_block : nullptr};
    const std::string out =
        stdout_of([&] { result = nand_program_pages(src.data(), c.start, 10, hooks); });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(nand_run_stats.timed_out);
    EXPECT_EQ(nand_run_stats.timeout_page, c.result);
    EXPECT_EQ(nand_run_stats.pages, c.pages);
    EXPECT_EQ(nand_run_stats.retired, 0u);
    EXPECT_GE(nand_wait_stats.timeouts, 1u);
    EXPECT_NE(out.find("Ready timeout at page " + std::to_string(c.result) +
                       ": run stopped, nothing marked\n"),
              std::string::npos)
        << out;
    std::vector<Work> work;
    for (const auto& w : soc->chip.work_log) work.push_back({w.erase, w.page});
    EXPECT_EQ(work, c.work);
    // Nothing marked, and every page outside the work as it was.
    for (std::uint32_t p = 0; p < pages; ++p) {
      const bool touched = std::any_of(c.work.begin(), c.work.end(), [&](const Work& w) {
        return w.erase ? p / 64 == w.page / 64 : p == w.page;
      });
      if (!touched) {
        ASSERT_EQ(soc->chip.page(p), before[p]) << "page " << p;
      }
      ASSERT_EQ(soc->chip.page(p)[2048], 0xFF) << "page " << p;
    }
  }
}

}  // namespace
