// The overlapped run program: the next page's encode while the chip programs, against the run
// program on the same chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nand/ecc/bch.h"
#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr Layout kDefault{2048, 128, 64, 16};

// Erases each block the run comes to, so a chip that held data takes the run again.
bool erase_hook(void*, std::uint32_t block) {
  return nand_erase_block(static_cast<std::int32_t>(block)) == 0;
}

// Leaves every third page unprogrammed.
RunPageAction skip_some(void*, std::uint32_t page, const std::uint8_t*) {
  return page % 3 == 0 ? RunPageAction::kSkip : RunPageAction::kProgram;
}

class ProgramOverlap : public SimTest {};

// The same pages programmed, blocks passed over and retired, records, lines and chip cycles
// (the waits compare by kind) as the run program; the chip then holds the same bytes. On the
// timed bus the engine's work is gone from between the programs.
TEST_F(ProgramOverlap, ProgramsWhatTheRunProgramPrograms) {
  struct Case {
    const char* name;
    Layout layout;
    std::uint32_t start, count;
    std::uint32_t blocks = 64;
    std::vector<std::uint32_t> bad_blocks = {};
    std::vector<std::uint32_t> failing_pages = {};
    RunHooks hooks = {};
    bool timed = false;
  };
  const Case cases[] = {
      {.name = "clean", .layout = kDefault, .start = 128, .count = 70},
      {.name = "clean, timed", .layout = kDefault, .start = 128, .count = 10, .timed = true},
      {.name = "the boot area, then on", .layout = kDefault, .start = 0, .count = 80},
      {.name = "bad blocks passed over",
       .layout = kDefault,
       .start = 150,
       .count = 120,
       .bad_blocks = {3, 5}},
      {.name = "a failing page retires its block, first, middle and last pages",
       .layout = kDefault,
       .start = 128,
       .count = 200,
       .failing_pages = {192, 300, 447},
       .hooks = {.prepare = erase_hook}},
      {.name = "a retire at the chip's last block",
       .layout = kDefault,
       .start = 7 * 64,
       .count = 64,
       .blocks = 8,
       .failing_pages = {7 * 64 + 10},
       .hooks = {.prepare = erase_hook}},
      {.name = "skipped pages",
       .layout = kDefault,
       .start = 128,
       .count = 40,
       .hooks = {.page = skip_some}},
      {.name = "small pages, 8-bit bus",
       .layout = {512, 16, 32, 8, 2},
       .start = 64,
       .count = 50,
       .bad_blocks = {3},
       .failing_pages = {130},
       .hooks = {.prepare = erase_hook}},
      {.name = "4096-byte pages, 8 steps",
       .layout = {4096, 224, 64, 16},
       .start = 128,
       .count = 20,
       .failing_pages = {140},
       .hooks = {.prepare = erase_hook}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = random_bytes(std::size_t{c.count} * c.layout.pagesize, 17);
    std::string out[2];
    RunStats stats[2];
    std::uint32_t end[2];
    Cycles chip[2];
    std::vector<std::vector<std::uint8_t>> held[2];
    std::uint64_t busy_ns[2] = {0, 0}, total_ns[2] = {0, 0};
    for (int overlapped = 0; overlapped < 2; ++overlapped) {
      boot_layout(c.layout, c.blocks);
      if (c.timed) soc->enable_timing({});
      for (std::uint32_t b : c.bad_blocks) soc->chip.set_factory_bad(b);
      for (std::uint32_t p : c.failing_pages) soc->chip.fail_program.insert(p);
      nand_run_stats = {};
      soc->trace.clear();
      out[overlapped] = stdout_of([&] {
        end[overlapped] = overlapped == 1
                              ? nand_program_pages_overlapped(src.data(), c.start, c.count, c.hooks)
                              : nand_program_pages(src.data(), c.start, c.count, c.hooks);
      });
      stats[overlapped] = nand_run_stats;
      chip[overlapped] = cycles();
      for (std::uint32_t p = 0; p < c.blocks * c.layout.ppb; ++p) {
        held[overlapped].push_back(soc->chip.page(p));
      }
      if (c.timed) {
        busy_ns[overlapped] = soc->time_spent().chip_busy_ns;
        total_ns[overlapped] = soc->time_spent().total_ns();
      }
    }
    EXPECT_EQ(end[1], end[0]);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(stats[1].pages, stats[0].pages);
    EXPECT_EQ(stats[1].passed_over, stats[0].passed_over);
    EXPECT_EQ(stats[1].retired, stats[0].retired);
    EXPECT_EQ(stats[1].skipped, stats[0].skipped);
    EXPECT_EQ(std::vector<std::uint32_t>(stats[1].retired_blocks, stats[1].retired_blocks + 4),
              std::vector<std::uint32_t>(stats[0].retired_blocks, stats[0].retired_blocks + 4));
    EXPECT_EQ(std::vector<std::uint32_t>(stats[1].retired_pages, stats[1].retired_pages + 4),
              std::vector<std::uint32_t>(stats[0].retired_pages, stats[0].retired_pages + 4));
    EXPECT_TRUE(held[1] == held[0]);
    if (chip[1] != chip[0]) ADD_FAILURE() << describe(chip[1]) << "against\n" << describe(chip[0]);
    // Each row shows what it is there for.
    EXPECT_EQ(stats[0].passed_over, c.bad_blocks.size());
    EXPECT_EQ(stats[0].retired, c.failing_pages.size());
    if (c.timed) {
      // The same chip work, less of the rest: each page's encode ran inside a program.
      EXPECT_LT(total_ns[1], total_ns[0]);
      EXPECT_LT(busy_ns[1], busy_ns[0]);
    }
  }
}

}  // namespace
