// The run program's per-block hook, and the counts the runs and the decodes keep for the
// tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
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

bool record_hook(std::uint32_t block) {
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

bool idle_hook(std::uint32_t) {
  return true;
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
                        std::uint32_t count, RunBlockHook hook, std::string* out = nullptr) {
    std::uint32_t result = 0;
    const std::string o =
        stdout_of([&] { result = nand_program_pages(src.data(), start, count, hook); });
    if (out) *out = o;
    return result;
  }
  std::vector<std::uint8_t> read(std::uint32_t start, std::uint32_t count) {
    std::vector<std::uint8_t> dst(std::size_t{count} * nand_geometry.pagesize, 0xEE);
    (void)stdout_of([&] { EXPECT_EQ(nand_read_pages(dst.data(), start, count), 0); });
    return dst;
  }
};

// A hook that does nothing leaves the run's cycles and output as they are without one.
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
    for (RunBlockHook hook : {RunBlockHook{nullptr}, RunBlockHook{idle_hook}}) {
      boot_chip();
      for (std::uint32_t b : c.bad) soc->chip.set_factory_bad(b);
      soc->chip.fail_program.insert(c.fails.begin(), c.fails.end());
      const auto src = random_bytes(std::size_t{c.count} * 2048, 1);
      std::string out;
      program(src, c.start, c.count, hook, &out);
      outputs.push_back(out);
      traces.push_back(cycles());
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_TRUE(traces[0] == traces[1]) << "the trace differs with an idle hook";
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
  EXPECT_EQ(program(src, 0, 200, record_hook, &out), 452u);
  const std::vector<HookCall> expected{{0, false}, {2, false}, {4, false},
                                       {5, false}, {6, false}, {7, false}};
  EXPECT_EQ(hook_calls, expected);
  EXPECT_EQ(out,
            "Program block 0 \ndon't use pn. pageaddr=0 ecccnt=0\n*************************\n"
            "block 3 is bad!\nSkip a write fail block: 4\nProgram block 5 \n");
  EXPECT_EQ(nand_run_stats.pages, 200u);
  EXPECT_EQ(nand_run_stats.passed_over, 1u);
  EXPECT_EQ(nand_run_stats.retired, 1u);
}

// A run begun mid-block does not own its first block: the hook comes at the next one.
TEST_F(RunHook, NotCalledForTheBlockAMidBlockRunBeginsIn) {
  boot_chip();
  const auto src = random_bytes(40 * 2048, 3);
  EXPECT_EQ(program(src, 100, 40, record_hook), 140u);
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
  EXPECT_EQ(program(src, 128, 150, record_hook), 342u);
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
  EXPECT_EQ(program(src, 128, 100, record_hook, &out), 292u);
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
  EXPECT_EQ(soc->chip.program_count(128 + 1), 0u);
  EXPECT_EQ(nand_is_bad_block(2), 1);
  EXPECT_EQ(nand_run_stats.retired, 1u);
  EXPECT_EQ(read(128, 100), src);

  boot_chip();
  hook_calls.clear();
  refuse_blocks = {0};
  EXPECT_EQ(program(src, 0, 100, record_hook, &out), 0u);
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
  program(src, 0, 140, nullptr);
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

}  // namespace
