// A run program begun mid-block whose program fails in that first block: the block also holds
// pages before the run, and a run read of the same start looks for the run's first pages in
// it, so it is not retired. The run gives up there and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class MidBlockRun : public SimTest {};

TEST_F(MidBlockRun, AFailureInTheFirstBlockGivesUpWithoutErasingIt) {
  boot();
  // Pages 64-99 of block 1 hold earlier data, not the run's (spare areas erased).
  std::vector<std::uint8_t> earlier(2048 + 128, 0xFF);
  std::fill(earlier.begin(), earlier.begin() + 2048, 0x3C);
  for (std::uint32_t p = 64; p < 100; ++p) soc->chip.put_page(p, earlier);
  soc->chip.fail_program = {110};
  std::vector<std::uint8_t> src(30 * 2048);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 5 + 1);
  std::uint32_t result = 0;
  const std::string out = stdout_of([&] { result = nand_program_pages(src.data(), 100, 30); });
  EXPECT_EQ(out,
            "Program block 1 \n"
            "Write fail block 1 holds pages before the run: not retired, giving up\n");
  EXPECT_EQ(result, 110u);  // the page that failed
  EXPECT_EQ(soc->chip.erases(), 0u);
  for (std::uint32_t p = 64; p < 100; ++p) ASSERT_EQ(soc->chip.page(p), earlier) << p;
  for (std::uint32_t p = 100; p < 110; ++p) {
    const auto stored = soc->chip.page(p);
    ASSERT_TRUE(std::equal(stored.begin(), stored.begin() + 2048, src.begin() + (p - 100) * 2048))
        << p;
  }
  for (std::uint32_t p = 111; p < 256; ++p) ASSERT_EQ(soc->chip.program_count(p), 0u) << p;
  EXPECT_EQ(nand_is_bad_block(1), 0);
}

// From a block's first page the run owns the block: a failure there retires it as before.
TEST_F(MidBlockRun, AFailureInABlockTheRunBeganAtIsRetired) {
  boot();
  soc->chip.fail_program = {130};
  std::vector<std::uint8_t> src(10 * 2048, 0x5A);
  std::uint32_t result = 0;
  const std::string out = stdout_of([&] { result = nand_program_pages(src.data(), 128, 10); });
  EXPECT_EQ(out, "Program block 2 \nSkip a write fail block: 2\nProgram block 3 \n");
  EXPECT_EQ(result, 202u);
  EXPECT_EQ(nand_is_bad_block(2), 1);
}

}  // namespace
