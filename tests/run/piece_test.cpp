// The run program fed in pieces against one call over the same source: every register access,
// line, record and stored byte the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/hw/cycles.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr std::size_t kPage = 2048;

// A long run's trace does not fit in memory: the page hook folds what the bus saw since its
// last call into one hash a call (with the page), and clears it. Run the same way twice, the
// two lists show where the buses first differ.
struct Folding {
  sim::Soc* soc = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> folds;
  std::uint64_t accesses = 0;
  std::uint64_t chip_cycles = 0;

  void fold(std::uint32_t page) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](std::uint64_t v) {
      h ^= v;
      h *= 1099511628211ull;
    };
    const auto& entries = soc->trace.entries();
    for (const sim::Access& a : entries) {
      mix(static_cast<std::uint64_t>(a.dev) | std::uint64_t{a.write} << 8 |
          std::uint64_t{a.width} << 16 | std::uint64_t{a.chip_off} << 24 |
          std::uint64_t{a.offset} << 32);
      mix(a.value);
      mix(a.count);
    }
    // The chip's cycles too (waits as their kind and polls).
    for (const sim::Cycle& c : sim::chip_cycles(entries)) {
      mix(static_cast<std::uint64_t>(c.kind) | std::uint64_t{c.value} << 8 |
          std::uint64_t{c.width} << 40);
      mix(c.count);
      ++chip_cycles;
    }
    accesses += entries.size();
    EXPECT_EQ(soc->trace.dropped(), 0u);
    folds.emplace_back(page, h);
    soc->trace.clear();
  }
};

RunPageAction fold_and_skip_erased(void* context, std::uint32_t page, const std::uint8_t* data) {
  auto& f = *static_cast<Folding*>(context);
  f.fold(page);
  const bool erased = std::all_of(data, data + kPage, [](std::uint8_t b) { return b == 0xFF; });
  return erased ? RunPageAction::kSkip : RunPageAction::kProgram;
}

bool erase_block(void* context, std::uint32_t block) {
  static_cast<Folding*>(context)->fold(block);
  return nand_erase_block(static_cast<std::int32_t>(block)) == 0;
}

struct Outcome {
  std::uint32_t result = 0;
  std::string out;
  RunStats stats{};
  Folding folding;
  std::vector<std::vector<std::uint8_t>> pages;  // the chip's pages as stored, the first blocks
  std::vector<std::uint32_t> programs;
};

class RunPieces : public SimTest {
 protected:
  struct Faults {
    std::vector<std::uint32_t> bad;
    std::vector<std::uint32_t> fail;
  };

  // Runs the source through `feed` (one call, or pieces) on a fresh chip with the faults.
  template <typename Feed>
  Outcome run(const Faults& faults, std::uint32_t used_blocks, Feed feed) {
    boot();
    for (std::uint32_t b : faults.bad) soc->chip.set_factory_bad(b);
    soc->chip.fail_program.insert(faults.fail.begin(), faults.fail.end());
    nand_run_stats = {};
    Outcome o;
    o.folding.soc = soc.get();
    const RunHooks hooks{
        .prepare = erase_block, .page = fold_and_skip_erased, .context = &o.folding};
    o.out = stdout_of([&] { o.result = feed(hooks); });
    o.folding.fold(UINT32_MAX);
    o.stats = nand_run_stats;
    for (std::uint32_t p = 0; p < used_blocks * 64; ++p) {
      o.pages.push_back(soc->chip.page(p));
      o.programs.push_back(soc->chip.program_count(p));
    }
    return o;
  }

  static void expect_same(const Outcome& one, const Outcome& pieces) {
    EXPECT_EQ(one.result, pieces.result);
    EXPECT_EQ(one.out, pieces.out);
    EXPECT_EQ(0, std::memcmp(&one.stats, &pieces.stats, sizeof one.stats));
    EXPECT_EQ(one.folding.accesses, pieces.folding.accesses);
    EXPECT_EQ(one.folding.chip_cycles, pieces.folding.chip_cycles);
    ASSERT_EQ(one.folding.folds.size(), pieces.folding.folds.size());
    for (std::size_t i = 0; i < one.folding.folds.size(); ++i) {
      ASSERT_EQ(one.folding.folds[i], pieces.folding.folds[i])
          << "the bus differs from the fold at page " << one.folding.folds[i].first;
    }
    EXPECT_TRUE(one.programs == pieces.programs);
    for (std::size_t p = 0; p < one.pages.size(); ++p) {
      ASSERT_TRUE(one.pages[p] == pieces.pages[p]) << "page " << p;
    }
  }
};

// Feeds `source` to the run in pieces of sizes drawn from `rng`, each piece beginning where
// the run asks to keep the source from, as a tool reading a file a piece at a time does.
std::uint32_t feed_pieces(const std::vector<std::uint8_t>& source, std::uint32_t start,
                          const RunHooks& hooks, std::mt19937& rng, std::uint32_t most,
                          std::uint32_t& pieces) {
  const std::uint64_t total = source.size() / kPage;
  RunProgram run;
  if (!nand_program_open(run, start, hooks)) return nand_program_close(run);
  std::uint64_t read = 0;  // source pages read so far: the next piece adds 1 to `most`
  pieces = 0;
  while (read < total) {
    const std::uint64_t from = nand_program_keep(run);
    std::uint64_t n = 1 + rng() % most;
    // The boot area's pages come whole in the first piece.
    if (start == 0 && read == 0 && n < 4) n = 4;
    read = std::min<std::uint64_t>(read + n, total);
    ++pieces;
    if (!nand_program_piece(run, source.data() + from * kPage, from,
                            static_cast<std::uint32_t>(read - from))) {
      break;
    }
  }
  return nand_program_close(run);
}

// A few MiB from page 0 (the boot area first) across factory-bad blocks, a page that fails
// (its block retired, its pages again from a piece before), erased pages left out, pieces of
// every size from one page to a few blocks: the same run.
TEST_F(RunPieces, ManyPiecesMakeTheCyclesOfOneCall) {
  struct Case {
    std::uint32_t start;
    Faults faults;
    std::uint32_t most;  // the largest piece, in pages
  };
  const Case cases[] = {
      {0, {{5, 9, 10}, {7 * 64 + 10, 20 * 64 + 63}}, 200},
      {0, {{2}, {3 * 64}}, 1},
      {128, {{4}, {2 * 64 + 2, 12 * 64 + 5}}, 70},
      {100, {{3}, {6 * 64 + 30}}, 33},
  };
  std::vector<std::uint8_t> source = random_bytes(1600 * kPage, 29);  // 3.1 MiB
  // Erased pages here and there, one at a piece's edge and one in the boot area.
  for (std::size_t p : {1u, 300u, 301u, 777u}) {
    std::memset(source.data() + p * kPage, 0xFF, kPage);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const Outcome one = run(c.faults, 40, [&](const RunHooks& hooks) {
      return nand_program_pages(source.data(), c.start,
                                static_cast<std::uint32_t>(source.size() / kPage), hooks);
    });
    std::mt19937 rng(c.most);
    std::uint32_t pieces = 0;
    const Outcome many = run(c.faults, 40, [&](const RunHooks& hooks) {
      return feed_pieces(source, c.start, hooks, rng, c.most, pieces);
    });
    EXPECT_GT(pieces, 10u);
    EXPECT_EQ(one.stats.retired, c.faults.fail.size()) << one.out;
    expect_same(one, many);
  }
}

// A piece that leaves out what the run may go back to is refused, touching nothing.
TEST_F(RunPieces, APieceThatLeavesOutTheBlocksEntryIsRefused) {
  boot();
  const auto source = random_bytes(100 * kPage, 3);
  RunProgram run;
  std::string out = stdout_of([&] { ASSERT_TRUE(nand_program_open(run, 128, {})); });
  ASSERT_TRUE(nand_program_piece(run, source.data(), 0, 10));
  EXPECT_EQ(nand_program_keep(run), 0u);  // block 2 still open: its pages may go again
  soc->trace.clear();
  out =
      stdout_of([&] { EXPECT_FALSE(nand_program_piece(run, source.data() + 10 * kPage, 10, 5)); });
  EXPECT_EQ(out, "nand_program_piece: source pages 10 to 14 given, the run needs 0 on\n");
  EXPECT_TRUE(soc->trace.entries().empty());
  EXPECT_EQ(nand_program_close(run), 138u);

  // From page 0, a first piece shorter than the boot area.
  boot();
  out = stdout_of([&] {
    ASSERT_TRUE(nand_program_open(run, 0, {}));
    soc->trace.clear();
    EXPECT_FALSE(nand_program_piece(run, source.data(), 0, 3));
  });
  EXPECT_EQ(out,
            "Program block 0 \nnand_program_piece: source pages 0 to 2 given, the run needs 0 "
            "and the boot area's pages whole\n");
  EXPECT_TRUE(soc->trace.entries().empty());
  EXPECT_EQ(nand_program_close(run), 0u);
}

}  // namespace
