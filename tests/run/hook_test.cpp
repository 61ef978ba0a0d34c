// The run program's hooks (per block, per page), and the records the runs, the waits and the
// decodes keep for the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/page.h"
#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// What the hook saw: each block it was called for, and whether any page of the block had
// been programmed by then.
struct HookCall {
  std::uint32_t block;
  bool block_programmed;
  bool operator==(const HookCall&) const = default;
};
void PrintTo(const HookCall& c, std::ostream* os) {
  *os << "block " << c.block << (c.block_programmed ? " (programmed)" : "");
}

sim::Soc* hook_soc = nullptr;
std::vector<HookCall> hook_calls;
std::vector<std::uint32_t> refuse_blocks;  // the hook returns false for these
bool hook_erases = false;

bool record_hook(void*, std::uint32_t block) {
  const std::uint32_t ppb = hook_soc->chip.geometry().ppb;
  bool programmed = false;
  for (std::uint32_t p = block * ppb; p < (block + 1) * ppb; ++p) {
    programmed = programmed || hook_soc->chip.program_count(p) > 0;
  }
  hook_calls.push_back({block, programmed});
  if (std::find(refuse_blocks.begin(), refuse_blocks.end(), block) != refuse_blocks.end()) {
    return false;
  }
  return !hook_erases || nand_erase_block(static_cast<std::int32_t>(block)) == 0;
}

bool idle_hook(void*, std::uint32_t) {
  return true;
}

// A page hook's script, as its context: the action for each source page (by its index in the
// source, as a hook that looks at the data decides), kProgram for the rest; and each call, as
// the page asked about and the index of the data it was handed.
struct PageScript {
  const std::uint8_t* source = nullptr;
  std::size_t pagesize = 2048;
  std::set<std::uint32_t> skip{}, stop{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls{};
};

RunPageAction scripted_page(void* context, std::uint32_t page, const std::uint8_t* data) {
  auto& script = *static_cast<PageScript*>(context);
  const auto index = static_cast<std::uint32_t>((data - script.source) / script.pagesize);
  script.calls.emplace_back(page, index);
  if (script.stop.count(index) != 0) return RunPageAction::kStop;
  return script.skip.count(index) != 0 ? RunPageAction::kSkip : RunPageAction::kProgram;
}

// The cycles of one page program of the default chip, and of one spare read (half of a
// block's bad-block test).
Cycles program_cycles(std::uint32_t page) {
  const auto row = [&](int i) { return static_cast<std::uint8_t>(page >> (8 * i)); };
  return seq(select(), wait(), cmd(0x80), addr({0, 0, row(0), row(1), row(2)}),
             data_out(1024 + 64, 2), cmd(0x10), wait(), cmd(0x70), wait(), data_in(1, 1));
}
Cycles spare_read_cycles(std::uint32_t page) {
  const auto row = [&](int i) { return static_cast<std::uint8_t>(page >> (8 * i)); };
  return seq(select(), cmd(0x00), addr({0x00, 0x04, row(0), row(1), row(2)}), cmd(0x30), wait(),
             data_in(64, 2));
}
Cycles block_test_cycles(std::uint32_t block) {
  return seq(spare_read_cycles(block * 64), spare_read_cycles(block * 64 + 63));
}

class RunHook : public SimTest {
 protected:
  void SetUp() override {
    hook_calls.clear();
    refuse_blocks.clear();
    hook_erases = false;
    nand_run_stats = {};
    nand_ecc_stats = {};
  }
  void boot_chip(sim::ChipGeometry chip = {}) {
    boot(chip);
    hook_soc = soc.get();
  }
  std::uint32_t program(const std::vector<std::uint8_t>& src, std::uint32_t start,
                        std::uint32_t count, const RunHooks& hooks, std::string* out = nullptr) {
    std::uint32_t result = 0;
    const std::string o =
        stdout_of([&] { result = nand_program_pages(src.data(), start, count, hooks); });
    if (out) *out = o;
    return result;
  }
  std::vector<std::uint8_t> read(std::uint32_t start, std::uint32_t count) {
    std::vector<std::uint8_t> dst(std::size_t{count} * nand_geometry.pagesize, 0xEE);
    (void)stdout_of([&] { EXPECT_EQ(nand_read_pages(dst.data(), start, count), 0); });
    return dst;
  }
};

// Hooks that do nothing (a block hook that prepares nothing, a page hook that says kProgram
// everywhere) leave the run's cycles and output as they are without them.
TEST_F(RunHook, AHookThatDoesNothingChangesNoCycle) {
  struct Case {
    std::uint32_t start, count;
    std::vector<std::uint32_t> bad, fails;
  };
  const Case cases[] = {
      {0, 150, {3}, {140}},
      {128, 100, {}, {200}},
      {100, 60, {2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<std::string> outputs;
    std::vector<Cycles> traces;
    const auto src = random_bytes(std::size_t{c.count} * 2048, 1);
    PageScript script{.source = src.data()};
    const RunHooks variants[] = {
        {},
        {.prepare = idle_hook},
        {.page = scripted_page, .context = &script},
        {.prepare = idle_hook, .page = scripted_page, .context = &script},
    };
    for (const RunHooks& hooks : variants) {
      boot_chip();
      for (std::uint32_t b : c.bad) soc->chip.set_factory_bad(b);
      soc->chip.fail_program.insert(c.fails.begin(), c.fails.end());
      std::string out;
      program(src, c.start, c.count, hooks, &out);
      outputs.push_back(out);
      traces.push_back(cycles());
    }
    for (std::size_t v = 1; v < outputs.size(); ++v) {
      EXPECT_EQ(outputs[0], outputs[v]) << "variant " << v;
      EXPECT_TRUE(traces[0] == traces[v]) << "the trace differs with hooks, variant " << v;
    }
    EXPECT_FALSE(script.calls.empty());
  }
}

// Called once a block, after its test and before its first program: the boot area's block
// first, no bad block, the retired block and the block the run moves on to.
TEST_F(RunHook, CalledOnceForEachBlockBeforeItsFirstProgram) {
  boot_chip();
  soc->chip.set_factory_bad(3);
  soc->chip.fail_program = {260};  // block 4: retired, its pages go again into block 5
  const auto src = random_bytes(200 * 2048, 2);
  std::string out;
  EXPECT_EQ(program(src, 0, 200, {.prepare = record_hook}, &out), 452u);
  const std::vector<HookCall> expected{{0, false}, {2, false}, {4, false},
                                       {5, false}, {6, false}, {7, false}};
  EXPECT_EQ(hook_calls, expected);
  EXPECT_EQ(out,
            "Program block 0 \ndon't use pn. pageaddr=0 ecccnt=0\n*************************\n"
            "block 3 is bad!\nSkip a write fail block: 4\nProgram block 5 \n");
  EXPECT_EQ(nand_run_stats.pages, 200u);
  EXPECT_EQ(nand_run_stats.passed_over, 1u);
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_EQ(nand_run_stats.retired_blocks[0], 4u);
  EXPECT_EQ(nand_run_stats.retired_pages[0], 260u);  // the page that failed, not the block's
  EXPECT_FALSE(nand_run_stats.retired_for_prepare[0]);
}

// A run begun mid-block does not own its first block: the hook comes at the next one.
TEST_F(RunHook, NotCalledForTheBlockAMidBlockRunBeginsIn) {
  boot_chip();
  const auto src = random_bytes(40 * 2048, 3);
  EXPECT_EQ(program(src, 100, 40, {.prepare = record_hook}), 140u);
  EXPECT_EQ(hook_calls, (std::vector<HookCall>{{2, false}}));
}

// An erasing hook makes a run onto a chip full of old data read back exactly, with no page
// programmed twice and the factory-bad block's marker kept.
TEST_F(RunHook, AnErasingHookProgramsOnlyErasedPages) {
  boot_chip();
  std::mt19937 rng(4);
  for (std::uint32_t p = 0; p < 6 * 64; ++p) {
    std::vector<std::uint8_t> old(2048 + 128);
    for (auto& b : old) b = static_cast<std::uint8_t>(rng() | 0x0F);
    old[2048] = old[2049] = 0xFF;  // keep the blocks testing good
    old[2048 + 127] = 0xFF;
    soc->chip.put_page(p, old);
  }
  soc->chip.set_factory_bad(3);
  const auto src = random_bytes(150 * 2048, 5);
  hook_erases = true;
  soc->chip.log_work = true;
  EXPECT_EQ(program(src, 128, 150, {.prepare = record_hook}), 342u);
  EXPECT_EQ(hook_calls, (std::vector<HookCall>{{2, false}, {4, false}, {5, false}}));
  std::vector<std::uint32_t> erased;
  for (const auto& w : soc->chip.work_log) {
    if (w.erase) erased.push_back(w.page / 64);
  }
  EXPECT_EQ(erased, (std::vector<std::uint32_t>{2, 4, 5}));
  EXPECT_LE(soc->chip.max_program_count(), 1u);
  EXPECT_EQ(soc->chip.page(192)[2048], 0x00);  // block 3: not erased, still bad
  EXPECT_EQ(read(128, 150), src);
}

// A block the hook cannot prepare goes the retire way; a boot-area block ends the run.
TEST_F(RunHook, AFalseHookRetiresTheBlockOrEndsABootRun) {
  boot_chip();
  refuse_blocks = {2};
  const auto src = random_bytes(100 * 2048, 6);
  std::string out;
  EXPECT_EQ(program(src, 128, 100, {.prepare = record_hook}, &out), 292u);
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
  EXPECT_EQ(soc->chip.program_count(128 + 1), 0u);
  EXPECT_EQ(nand_is_bad_block(2), 1);
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_EQ(nand_run_stats.retired_blocks[0], 2u);
  EXPECT_EQ(nand_run_stats.retired_pages[0], 128u);
  EXPECT_TRUE(nand_run_stats.retired_for_prepare[0]);
  EXPECT_EQ(read(128, 100), src);

  boot_chip();
  hook_calls.clear();
  refuse_blocks = {0};
  EXPECT_EQ(program(src, 0, 100, {.prepare = record_hook}, &out), 0u);
  EXPECT_EQ(out, "Program block 0 \nBoot area block 0 not prepared, giving up\n");
  EXPECT_EQ(hook_calls, (std::vector<HookCall>{{0, false}}));
  for (std::uint32_t p = 0; p < 300; ++p) ASSERT_EQ(soc->chip.program_count(p), 0u) << p;
}

// Bits corrected and steps not corrected, in normal and boot pages, counted once each; the
// run read also counts its pages and the blocks it passed over.
TEST_F(RunHook, DecodesAreCounted) {
  boot_chip();
  soc->chip.set_factory_bad(3);
  const auto src = random_bytes(140 * 2048, 7);
  program(src, 0, 140, {});
  nand_run_stats = {};
  soc->chip.flips = {
      {2, 10, 0},
      {2, 300, 3},  // boot data page 2: two steps, a bit each
      {130, 5, 1},
      {130, 6, 1},  // page 130, step 0: two bits
  };
  for (std::uint8_t bit = 0; bit < 5; ++bit) soc->chip.flips.push_back({131, 600, bit});
  (void)read(0, 140);
  EXPECT_EQ(nand_ecc_stats.corrected_bits, 4u);
  EXPECT_EQ(nand_ecc_stats.uncorrectable_steps, 1u);
  EXPECT_EQ(nand_run_stats.pages, 140u);
  EXPECT_EQ(nand_run_stats.passed_over, 1u);
  EXPECT_EQ(nand_run_stats.retired, 0u);
}

// A skipped page gets no program cycle; the next page takes the next data. Its block is still
// tested first (and prepared).
TEST_F(RunHook, ASkippedPageIsLeftAndTheRunGoesOnWithTheNextData) {
  boot_chip();
  const auto src = random_bytes(4 * 2048, 8);
  PageScript script{.source = src.data(), .skip = {1}};
  EXPECT_EQ(program(src, 128, 4, {.page = scripted_page, .context = &script}), 132u);
  expect_cycles(
      seq(block_test_cycles(2), program_cycles(128), program_cycles(130), program_cycles(131)));
  EXPECT_EQ(soc->chip.program_count(129), 0u);
  EXPECT_EQ(soc->chip.page(129), std::vector<std::uint8_t>(2048 + 128, 0xFF));
  EXPECT_EQ(nand_run_stats.pages, 3u);
  EXPECT_EQ(nand_run_stats.skipped, 1u);
  EXPECT_FALSE(nand_run_stats.stopped);
  EXPECT_EQ(read(130, 2), std::vector<std::uint8_t>(src.begin() + 2 * 2048, src.end()));
  EXPECT_EQ(script.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                              {128, 0}, {129, 1}, {130, 2}, {131, 3}}));

  // A block's first page skipped: the block is tested and its hook called all the same.
  boot_chip();
  hook_calls.clear();
  hook_erases = true;
  script = {.source = src.data(), .skip = {0}};
  EXPECT_EQ(program(src, 128, 2, {record_hook, scripted_page, &script}), 130u);
  EXPECT_EQ(hook_calls, (std::vector<HookCall>{{2, false}}));
  const Cycles erase =
      seq(select(), cmd(0x60), addr({0x80, 0, 0}), cmd(0xD0), wait(), status_read());
  expect_cycles(seq(block_test_cycles(2), erase, program_cycles(129)));
}

// The data of a retired block go again into the next one, skips included: the hook is asked
// again for each page there, and the records count what the run kept.
TEST_F(RunHook, SkipsInARetiredBlockAreAskedAgainInTheNext) {
  boot_chip();
  soc->chip.set_factory_bad(3);
  soc->chip.fail_program = {130};
  const auto src = random_bytes(4 * 2048, 9);
  PageScript script{.source = src.data(), .skip = {1}};
  EXPECT_EQ(program(src, 128, 4, {.page = scripted_page, .context = &script}), 260u);
  EXPECT_EQ(script.calls,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                {128, 0}, {129, 1}, {130, 2}, {192, 0}, {256, 0}, {257, 1}, {258, 2}, {259, 3}}));
  for (std::uint32_t p : {256u, 258u, 259u}) EXPECT_EQ(soc->chip.program_count(p), 1u) << p;
  EXPECT_EQ(soc->chip.program_count(257), 0u);
  EXPECT_EQ(nand_run_stats.pages, 3u);
  EXPECT_EQ(nand_run_stats.skipped, 1u);
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_EQ(nand_run_stats.retired_pages[0], 130u);
  EXPECT_EQ(nand_run_stats.passed_over, 1u);
}

// kStop: the run returns before the page, touching nothing more: mid-block, at a block's first
// page (no test of the block, no block hook), and before the boot area (nothing at all).
TEST_F(RunHook, AStopEndsTheRunBeforeThePage) {
  struct Case {
    std::uint32_t start, count, stop_index, result;
    std::uint32_t programmed;  // pages the run programmed before it stopped
    std::uint32_t blocks_prepared;
  };
  const Case cases[] = {
      {128, 10, 2, 130, 2, 1},
      {128, 70, 64, 192, 64, 1},
      {0, 10, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + c.stop_index);
    boot_chip();
    hook_calls.clear();
    nand_run_stats = {};
    const auto src = random_bytes(std::max<std::size_t>(c.count * 2048, 8192), 10);
    PageScript script{.source = src.data(), .stop = {c.stop_index}};
    const RunHooks hooks{record_hook, scripted_page, &script};
    EXPECT_EQ(program(src, c.start, c.count, hooks), c.result);
    EXPECT_TRUE(nand_run_stats.stopped);
    EXPECT_EQ(nand_run_stats.pages, c.programmed);
    EXPECT_EQ(hook_calls.size(), c.blocks_prepared);
    EXPECT_EQ(script.calls.back(), std::make_pair(c.result, c.stop_index));
    Cycles expected;
    if (c.start != 0) append(expected, block_test_cycles(c.start / 64));
    for (std::uint32_t p = c.start; p < c.start + c.programmed; ++p) {
      append(expected, program_cycles(p));
    }
    expect_cycles(expected);
  }
}

// The boot area asks the page hook once, before anything, with page 0 and the whole boot
// area's source; a skip there programs it all the same.
TEST_F(RunHook, TheBootAreaAsksOnceAndOnlyAStopCounts) {
  boot_chip();
  const auto src = random_bytes(6 * 2048, 11);
  PageScript script{.source = src.data(), .skip = {0, 1, 2, 3}};
  EXPECT_EQ(program(src, 0, 6, {.page = scripted_page, .context = &script}), 130u);
  EXPECT_EQ(script.calls,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {128, 4}, {129, 5}}));
  for (std::uint32_t p = 0; p < 8; ++p) EXPECT_EQ(soc->chip.program_count(p), 1u) << p;
  EXPECT_EQ(nand_run_stats.pages, 6u);
  EXPECT_EQ(nand_run_stats.skipped, 0u);
  EXPECT_EQ(read(0, 6), src);
}

// A boot page that fails to program is not counted: the run's pages are the pages that hold
// their data.
TEST_F(RunHook, OnlyPagesThatProgrammedAreCounted) {
  boot_chip();
  soc->chip.fail_program = {4, 7};  // data page 2's own program, data page 3's parity page
  const auto src = random_bytes(10 * 2048, 12);
  std::string out;
  EXPECT_EQ(program(src, 0, 10, {}, &out), 134u);
  EXPECT_EQ(nand_run_stats.pages, 8u);
  EXPECT_NE(out.find("program_nand_spl_page: data page 4 failed to program!\n"), std::string::npos);
}

// Every ready wait that gives up is counted, whoever waited.
TEST_F(RunHook, ReadyTimeoutsAreCounted) {
  boot_chip();
  nand_wait_stats = {};
  soc->chip.slow_program[129] = kReadyPollLimit + 1;
  const auto src = random_bytes(2 * 2048, 13);
  EXPECT_EQ(program(src, 128, 2, {}), 194u);
  EXPECT_EQ(nand_wait_stats.timeouts, 1u);
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_FALSE(nand_run_stats.timed_out);  // the option is off: the block was retired
}

// Pages with a step past correction, in each page format and by each read, in order; the
// first kEccRecordPages of them named.
TEST_F(RunHook, UncorrectablePagesAreNamed) {
  boot_chip();
  const auto src = random_bytes(200 * 2048, 14);
  program(src, 0, 200, {});
  const auto ruin = [&](std::uint32_t page, std::uint32_t at) {
    for (std::uint8_t bit = 0; bit < 5; ++bit) soc->chip.flips.push_back({page, at, bit});
  };
  for (std::uint32_t k = 0; k < 25; ++k) soc->chip.flips.push_back({4, 300 + 2 * k, 1});
  ruin(131, 600);
  ruin(131, 1600);  // two steps, one page
  for (std::uint32_t p = 150; p < 190; ++p) ruin(p, 10);
  (void)read(0, 200);
  std::vector<std::uint8_t> data(2048), spare(128);
  (void)stdout_of(
      [&] { (void)nand_read_page_ecc(data.data(), spare.data(), 131, nand_geometry.eccpos); });
  EXPECT_EQ(nand_ecc_stats.uncorrectable_steps, 1u + 2 + 40 + 2);
  EXPECT_EQ(nand_ecc_stats.uncorrectable_pages, 1u + 1 + 40 + 1);
  std::vector<std::uint32_t> expected{4, 131};
  for (std::uint32_t p = 150; p < 180; ++p) expected.push_back(p);
  EXPECT_EQ(std::vector<std::uint32_t>(std::begin(nand_ecc_stats.bad_pages),
                                       std::end(nand_ecc_stats.bad_pages)),
            expected);
}

}  // namespace
