// The overlapped run program: the next page's encode while the chip programs, against the run
// program on the same chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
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

class ProgramOverlap : public SimTest {
 protected:
  void TearDown() override {
    nand_run_cache_program = false;
    nand_run_cache_read = false;
    SimTest::TearDown();
  }
};

// How a run programs: plainly, with the encode overlapped, and as a cache program on a chip
// that has one (with and without the overlap).
struct Variant {
  const char* name;
  bool overlap;
  bool cache;
};
constexpr Variant kVariants[] = {
    {"plain", false, false},
    {"overlapped", true, false},
    {"cache program", false, true},
    {"cache program, overlapped", true, true},
};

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
    constexpr std::size_t kRuns = std::size(kVariants);
    std::string out[kRuns];
    RunStats stats[kRuns];
    std::uint32_t end[kRuns];
    Cycles chip[kRuns];
    std::vector<std::vector<std::uint8_t>> held[kRuns];
    std::uint64_t total_ns[kRuns] = {};
    for (std::size_t v = 0; v < kRuns; ++v) {
      const Variant& variant = kVariants[v];
      boot_layout(c.layout, c.blocks);
      soc->chip.params.optional_commands = sim::kCacheProgram | sim::kReadCache;
      if (c.timed) soc->enable_timing({});
      for (std::uint32_t b : c.bad_blocks) soc->chip.set_factory_bad(b);
      for (std::uint32_t p : c.failing_pages) soc->chip.fail_program.insert(p);
      nand_run_stats = {};
      nand_run_cache_program = variant.cache;
      soc->trace.clear();
      out[v] = stdout_of([&] {
        end[v] = variant.overlap
                     ? nand_program_pages_overlapped(src.data(), c.start, c.count, c.hooks)
                     : nand_program_pages(src.data(), c.start, c.count, c.hooks);
      });
      nand_run_cache_program = false;
      stats[v] = nand_run_stats;
      chip[v] = cycles();
      for (std::uint32_t p = 0; p < c.blocks * c.layout.ppb; ++p)
        held[v].push_back(soc->chip.page(p));
      total_ns[v] = soc->time_spent().total_ns();
    }
    for (std::size_t v = 1; v < kRuns; ++v) {
      SCOPED_TRACE(kVariants[v].name);
      EXPECT_EQ(end[v], end[0]);
      EXPECT_EQ(out[v], out[0]);
      EXPECT_EQ(stats[v].pages, stats[0].pages);
      EXPECT_EQ(stats[v].passed_over, stats[0].passed_over);
      EXPECT_EQ(stats[v].retired, stats[0].retired);
      EXPECT_EQ(stats[v].skipped, stats[0].skipped);
      EXPECT_EQ(std::vector<std::uint32_t>(stats[v].retired_blocks, stats[v].retired_blocks + 4),
                std::vector<std::uint32_t>(stats[0].retired_blocks, stats[0].retired_blocks + 4));
      EXPECT_EQ(std::vector<std::uint32_t>(stats[v].retired_pages, stats[v].retired_pages + 4),
                std::vector<std::uint32_t>(stats[0].retired_pages, stats[0].retired_pages + 4));
      EXPECT_TRUE(held[v] == held[0]);
      // The overlap moves only the engine's work: the chip sees the same cycles.
      if (!kVariants[v].cache && chip[v] != chip[0]) {
        ADD_FAILURE() << describe(chip[v]) << "against\n" << describe(chip[0]);
      }
      // The same chip work in less time: each page's encode, or its transfer, ran inside a
      // program.
      if (c.timed) {
        EXPECT_LT(total_ns[v], total_ns[0]);
      }
    }
    // Each row shows what it is there for.
    EXPECT_EQ(stats[0].passed_over, c.bad_blocks.size());
    EXPECT_EQ(stats[0].retired, c.failing_pages.size());
  }
}

}  // namespace
namespace {

// The chip's command, address and data cycles, one token each ("CMD 15", "ADDR 7e", "DATA
// 2176": bytes moved either way, runs merged); chip enables and waits left out.
std::vector<std::string> tokens(const Cycles& cs) {
  std::vector<std::string> out;
  char text[24];
  for (const Cycle& c : cs) {
    switch (c.kind) {
      case CycleKind::Cmd:
      case CycleKind::Addr:
        std::snprintf(text, sizeof text, "%s %02x", c.kind == CycleKind::Cmd ? "CMD" : "ADDR",
                      static_cast<unsigned>(c.value));
        out.push_back(text);
        break;
      case CycleKind::DataRead:
      case CycleKind::DataWrite:
        out.push_back("DATA " + std::to_string(c.count * c.width));
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Row 0x00 0x00 `low` of the default chip, after two column cycles of `column`.
std::vector<std::string> address(const char* column_high, const char* low) {
  return {"ADDR 00", std::string("ADDR ") + column_high, std::string("ADDR ") + low, "ADDR 00",
          "ADDR 00"};
}

// On a chip that states them, a block's pages go in with 0x15 but its last with 0x10 (and
// the run's), each status read once the cache register is free; a run read reads a block's
// pages with 0x31 behind the first page's 0x30, and 0x3F for the last. The chip holds what was
// given, reads it back whole and saw no rule broken (the fixture's judge).
TEST_F(ProgramOverlap, CacheProgramAndCacheReadSequences) {
  boot_layout(kDefault, 64);
  soc->chip.params.optional_commands = sim::kCacheProgram | sim::kReadCache;
  const auto src = random_bytes(5 * 2048, 3);
  const auto program = [](const char* low, const char* confirm) {
    return std::vector<std::string>{"CMD 80"} + address("00", low) +
           std::vector<std::string>{"DATA 2176", confirm, "CMD 70", "DATA 1"};
  };
  const auto marker = [](const char* low) {
    return std::vector<std::string>{"CMD 00"} + address("04", low) +
           std::vector<std::string>{"CMD 30", "DATA 128"};
  };
  const auto first_read = [](const char* low) {
    return std::vector<std::string>{"CMD 00"} + address("00", low) +
           std::vector<std::string>{"CMD 30", "CMD 31", "DATA 2176"};
  };
  const std::vector<std::string> next{"CMD 31", "DATA 2176"}, last{"CMD 3f", "DATA 2176"};
  const std::vector<std::string> block_test = marker("80") + marker("bf");

  nand_run_cache_program = true;
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(nand_program_pages(src.data(), 126, 5), 131u); }),
            "Program block 1 \n");
  EXPECT_EQ(tokens(cycles()), program("7e", "CMD 15") + program("7f", "CMD 10") + block_test +
                                  program("80", "CMD 15") + program("81", "CMD 15") +
                                  program("82", "CMD 10"));
  for (std::uint32_t p = 126; p < 131; ++p) EXPECT_EQ(soc->chip.program_count(p), 1u);

  soc->trace.clear();
  nand_run_cache_read = true;
  std::vector<std::uint8_t> back(src.size());
  EXPECT_EQ(stdout_of([&] { (void)nand_read_pages_overlapped(back.data(), 126, 5); }), "");
  EXPECT_EQ(back, src);
  EXPECT_EQ(tokens(cycles()),
            first_read("7e") + last + block_test + first_read("80") + next + last);

  // On the timed bus the chip also holds the cycles to its timing mode's gaps (tWHR after each
  // status command, tRR after the cache register's busy time, tWB, tADL): none is broken, and
  // the run is faster than the plain one.
  std::uint64_t ns[2] = {0, 0};
  for (int cache = 0; cache < 2; ++cache) {
    boot_layout(kDefault, 64);
    soc->chip.params.optional_commands = sim::kCacheProgram | sim::kReadCache;
    soc->enable_timing({});
    nand_run_cache_program = nand_run_cache_read = cache == 1;
    stdout_of([&] { EXPECT_EQ(nand_program_pages_overlapped(src.data(), 126, 5), 131u); });
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(stdout_of([&] { (void)nand_read_pages_overlapped(back.data(), 126, 5); }), "");
    EXPECT_EQ(back, src);
    EXPECT_EQ(soc->chip.warnings, std::vector<std::string>{});
    ns[cache] = soc->time_spent().total_ns();
  }
  EXPECT_LT(ns[1], ns[0]);
}

// A page that fails in a cache program is reported with the next page's status: the block is
// retired naming the failed page, after the array finished the page under way and a reset
// ended the sequence; its pages go again into the next block.
TEST_F(ProgramOverlap, ACacheProgramFailureReportedLateRetiresItsBlock) {
  boot_layout(kDefault, 64);
  soc->chip.params.optional_commands = sim::kCacheProgram;
  soc->chip.fail_program.insert(130);
  const auto src = random_bytes(6 * 2048, 5);
  nand_run_cache_program = true;
  nand_run_stats = {};
  const std::string out =
      stdout_of([&] { EXPECT_EQ(nand_program_pages(src.data(), 128, 6), 198u); });
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_EQ(nand_run_stats.retired_blocks[0], 2u);
  EXPECT_EQ(nand_run_stats.retired_pages[0], 130u);
  EXPECT_EQ(nand_run_stats.pages, 6u);
  // 0x15 of page 131 brought page 130's failure; the status polled until the array finished
  // 131 (twice here), a reset closed the sequence, then the erase.
  const std::vector<std::string> t = tokens(cycles());
  const auto at = std::find(t.begin(), t.end(), "ADDR 83");
  ASSERT_NE(at, t.end());
  EXPECT_EQ(std::vector<std::string>(at + 3, at + 11),
            (std::vector<std::string>{"DATA 2176", "CMD 15", "CMD 70", "DATA 1", "CMD 70", "DATA 2",
                                      "CMD ff", "CMD 60"}));
  std::vector<std::uint8_t> back(src.size());
  nand_run_stats = {};
  stdout_of([&] { (void)nand_read_pages_overlapped(back.data(), 128, 6); });
  EXPECT_EQ(back, src);
  EXPECT_EQ(nand_run_stats.passed_over, 1u);
}

}  // namespace

namespace {

// The cache commands' rules, broken at the registers: each sequence gives exactly its line
// (cycle numbers left out); a reset ends an open cache program, as ONFI allows; a chip whose
// page states no cache commands does not know them.
TEST_F(ProgramOverlap, EachCacheRuleBrokenIsOneLine) {
  struct Bus {
    sim::Soc& soc;
    void cmd(std::uint8_t c) const { soc.write(sim::Dev::Cmd, 0, 1, c); }
    void addr(std::initializer_list<std::uint8_t> bytes) const {
      for (std::uint8_t b : bytes) soc.write(sim::Dev::Addr, 0, 1, b);
    }
    void data() const { soc.write(sim::Dev::Data, 0, 2, 0x1234); }
    void ready() const {
      (void)soc.poll32(sim::Dev::Gpio, sim::Gpio::kPins, sim::Gpio::kReadyBit, sim::Gpio::kReadyBit,
                       1000);
    }
    void program(std::uint8_t confirm) const {
      cmd(0x80);
      addr({0x00, 0x00, 0x85, 0x02, 0x00});
      data();
      cmd(confirm);
      ready();
    }
  };
  struct Case {
    const char* name;
    std::uint16_t commands;
    std::function<void(const Bus&)> run;
    std::vector<std::string> lines;
  };
  const std::uint16_t both = sim::kCacheProgram | sim::kReadCache;
  const Case cases[] = {
      {"0x15 without a program",
       both,
       [](const Bus& b) { b.cmd(0x15); },
       {"cache program confirm 0x15 without a program address"}},
      {"0x31 without a page read",
       both,
       [](const Bus& b) { b.cmd(0x31); },
       {"read cache 0x31 without a page read"}},
      {"0x3f without a page read",
       both,
       [](const Bus& b) { b.cmd(0x3F); },
       {"read cache end 0x3f without a page read"}},
      {"an erase inside a cache program",
       both,
       [](const Bus& b) {
         b.program(0x15);
         b.cmd(0x60);
       },
       {"a cache program not ended with 0x10 before command 0x60"}},
      {"a read inside a cache read",
       both,
       [](const Bus& b) {
         b.cmd(0x00);
         b.addr({0x00, 0x00, 0x85, 0x02, 0x00});
         b.cmd(0x30);
         b.ready();
         b.cmd(0x31);
         b.ready();
         b.cmd(0x00);
       },
       {"a cache read not ended with 0x3f before command 0x00"}},
      {"a reset ends a cache program",
       both,
       [](const Bus& b) {
         b.program(0x15);
         b.cmd(0xFF);
         b.ready();
         b.cmd(0x60);
         b.addr({0x85, 0x02, 0x00});
         b.cmd(0xD0);
         b.ready();
       },
       {}},
      {"a chip without them", 0, [](const Bus& b) { b.program(0x15); }, {"unknown command 0x15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_layout(kDefault, 64);
    soc->chip.params.optional_commands = c.commands;
    (void)nand_select();
    soc->chip.warnings.clear();
    c.run(Bus{*soc});
    std::vector<std::string> lines;
    for (const std::string& w : soc->chip.warnings)
      lines.push_back(w.substr(0, w.find(" (cycle ")));
    EXPECT_EQ(lines, c.lines);
    soc->chip.warnings.clear();
  }
}

}  // namespace
