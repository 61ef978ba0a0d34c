// The overlapped run read: the engine's work on a page between the next page's cycles, and
// what it reads back against the run read's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nand/ecc/bch.h"
#include "nand/run/run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr Layout kDefault{2048, 128, 64, 16};

// The trace as the chip and the engine see it, one token an entry: "CE" (chip enable set),
// "WAIT" (ready-line polls), "CMD xx", "ADDR xx", "DATA n" (data cycles either way), "FEED n"
// (bytes into the engine), "DONE" (a status read with the decode's done bit). Runs of WAIT,
// DATA and FEED merge; the engine's set-up, its waiting polls and its reports are left out.
std::vector<std::string> events(const std::vector<sim::Access>& trace) {
  std::vector<std::string> out;
  std::uint64_t run = 0;  // the count of the last DATA or FEED token
  auto add = [&](const std::string& token, std::uint64_t count = 0) {
    if (!out.empty() && out.back().rfind(token, 0) == 0 && (count > 0 || token == "WAIT")) {
      if (count == 0) return;
      run += count;
      out.back() = token + " " + std::to_string(run);
      return;
    }
    if (token == "DONE" && !out.empty() && out.back() == "DONE") return;
    run = count;
    out.push_back(count > 0 ? token + " " + std::to_string(count) : token);
  };
  char text[16];
  for (const sim::Access& a : trace) {
    switch (a.dev) {
      case sim::Dev::Emc:
        if (a.write && a.offset == sim::Emc::kChipEnable &&
            (a.value & sim::Emc::kChipEnableBits) != 0) {
          add("CE");
        }
        break;
      case sim::Dev::Gpio:
        if (!a.write) add("WAIT");
        break;
      case sim::Dev::Cmd:
      case sim::Dev::Addr:
        std::snprintf(text, sizeof text, "%s %02x", a.dev == sim::Dev::Cmd ? "CMD" : "ADDR",
                      a.value);
        add(text);
        break;
      case sim::Dev::Data:
        add("DATA", a.count);
        break;
      case sim::Dev::Bch:
        if (a.write && a.offset == sim::BchEngine::kFeed) add("FEED", a.count);
        if (!a.write && a.offset == sim::BchEngine::kStatus &&
            (a.value & sim::BchEngine::kDecodeDone) != 0) {
          add("DONE");
        }
        break;
      case sim::Dev::Aux:
        break;
    }
  }
  return out;
}

using Tokens = std::vector<std::string>;

Tokens join(std::initializer_list<Tokens> parts) {
  Tokens out;
  for (const Tokens& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Tokens repeat(const Tokens& t, int n) {
  Tokens out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), t.begin(), t.end());
  return out;
}

class Overlap : public SimTest {
 protected:
  void SetUp() override {
    nand_ecc_stats = {};
    nand_run_stats = {};
  }
  void TearDown() override {
    nand_erased_as_erased = false;
    nand_run_cache_read = false;
    SimTest::TearDown();
  }
  std::vector<std::uint8_t> read(bool overlapped, std::uint32_t start, std::uint32_t count,
                                 std::string& out) {
    std::vector<std::uint8_t> dst(std::size_t{count} * nand_geometry.pagesize, 0xEE);
    out = stdout_of([&] {
      EXPECT_EQ(overlapped ? nand_read_pages_overlapped(dst.data(), start, count)
                           : nand_read_pages(dst.data(), start, count),
                0);
    });
    return dst;
  }
};

// Each page's steps run while the next page is read: the first ends and the second is fed
// between 0x30 and the ready wait, the others each after a step's bytes came in. The last
// page's steps, and those of a block's last page before the next block's test, run at once.
TEST_F(Overlap, TheEngineWorksBetweenTheNextPagesCycles) {
  const Tokens step{"FEED 519", "DONE"};
  // A large page's read up to its 0x30, of page 0x00 0x00 row_low.
  auto start = [](const char* row_low) {
    return Tokens{"CE",    "WAIT",    "CMD 00",  "ADDR 00", "ADDR 00",
                  row_low, "ADDR 00", "ADDR 00", "CMD 30"};
  };
  auto marker_read = [](const char* row_low) {
    return Tokens{"CE",      "CMD 00",  "ADDR 00", "ADDR 04", row_low,
                  "ADDR 00", "ADDR 00", "CMD 30",  "WAIT",    "DATA 64"};
  };
  struct Case {
    const char* name;
    Layout layout;
    std::uint32_t start, count;
    Tokens expected;
  };
  const Case cases[] = {
      {"2048+128 x16, 190 to 192, block 3's test between", kDefault, 190, 3,
       join({start("ADDR be"),
             {"WAIT", "DATA 1088"},
             // Inside tR: page 190's step 0 fed and ended, step 1 fed.
             start("ADDR bf"),
             step,
             {"FEED 519", "WAIT"},
             // Each of steps 1 to 3 ends after 512 bytes; the next is fed.
             {"DATA 256", "DONE", "FEED 519", "DATA 256", "DONE", "FEED 519", "DATA 256", "DONE"},
             {"DATA 320"},  // the last step and the spare area
             // Page 191's steps before block 3 is tested.
             repeat(step, 4),
             marker_read("ADDR c0"),
             marker_read("ADDR ff"),
             start("ADDR c0"),
             {"WAIT", "DATA 1088"},
             repeat(step, 4)})},
      // One step a page: it ends inside the next page's read time.
      {"512+16 x8, 66 and 67",
       {512, 16, 32, 8, 2},
       66,
       2,
       join({{"CE", "WAIT", "CMD 00", "ADDR 00", "ADDR 42", "ADDR 00", "ADDR 00", "WAIT",
              "DATA 528"},
             {"CE", "WAIT", "CMD 00", "ADDR 00", "ADDR 43", "ADDR 00", "ADDR 00"},
             step,
             {"WAIT", "DATA 528"},
             step})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_layout(c.layout, 64);
    const auto src = random_bytes(std::size_t{c.count} * c.layout.pagesize, 3);
    ASSERT_EQ(
        stdout_of([&] { (void)nand_program_pages(src.data(), c.start, c.count); }).find("fail"),
        std::string::npos);
    soc->trace.clear();
    std::string out;
    EXPECT_EQ(read(true, c.start, c.count, out), src);
    EXPECT_EQ(out, "");
    EXPECT_EQ(events(soc->trace.entries()), c.expected);
  }
}

// On the timed bus, at the default times: a page's tR (25 us, 625 polls of 40 ns) is spent
// on the page before's first two steps (about 31 us of feeds and the engine's step time), so
// the ready wait after the page's 0x30 finds the chip ready at its first poll, but for the
// first page of the run.
TEST_F(Overlap, OnTheTimedBusThePagesReadTimeGoesToTheEngine) {
  boot_layout(kDefault, 64);
  soc->enable_timing({});
  const auto src = random_bytes(3 * 2048, 4);
  stdout_of([&] { (void)nand_program_pages(src.data(), 129, 3); });
  soc->trace.clear();
  std::string out;
  EXPECT_EQ(read(true, 129, 3, out), src);
  EXPECT_EQ(out, "");
  std::vector<std::uint64_t> busy, polls;  // the ready wait after each 0x30
  const Cycles cs = cycles();
  for (std::size_t i = 0; i + 1 < cs.size(); ++i) {
    if (cs[i] == cmd(0x30) && cs[i + 1].kind == CycleKind::Wait) {
      busy.push_back(cs[i + 1].value);
      polls.push_back(cs[i + 1].count);
    }
  }
  // tR's 625 polls, less the tWB the driver waits first.
  EXPECT_EQ(busy, (std::vector<std::uint64_t>{620, 0, 0}));
  EXPECT_EQ(polls, (std::vector<std::uint64_t>{621, 1, 1}));
}

// Against the run read on the same chip: the same data, lines, ECC and run records, and the
// same chip cycles (the waits compare by kind).
TEST_F(Overlap, ReadsWhatTheRunReadReads) {
  struct Case {
    const char* name;
    Layout layout;
    std::uint32_t start, count;
    std::vector<sim::BitFlip> flips = {};
    std::vector<std::uint32_t> bad_blocks = {};
    std::uint32_t blank_from = 0;  // pages from here on are left erased; 0: none
    bool erased_as_erased = false;
    bool timed = false;
    const char* out = "";  // what both print
  };
  // Five flips in step 1 of page 131: past correction.
  std::vector<sim::BitFlip> five;
  for (std::uint8_t bit = 0; bit < 5; ++bit) five.push_back({131, 512 + 40, bit});
  const char* five_line = "-Uncorrectable ECC error occurred :in 131 page\n";
  // Up to four a step in data and parity: page 129's spare holds step 2's parity at 24 + 14.
  const std::vector<sim::BitFlip> four = {{128, 0, 0},    {128, 511, 7},       {128, 300, 3},
                                          {128, 1000, 1}, {129, 1024, 2},      {129, 1030, 5},
                                          {129, 1100, 6}, {129, 2048 + 38, 0}, {130, 2047, 7}};
  std::vector<sim::BitFlip> both = four;
  both.insert(both.end(), five.begin(), five.end());
  const std::vector<sim::BitFlip> blank_zeros = {{133, 5, 2}, {133, 700, 1}, {134, 2048 + 30, 4}};
  const Case cases[] = {
      {.name = "clean", .layout = kDefault, .start = 128, .count = 6},
      {.name = "correctable flips", .layout = kDefault, .start = 128, .count = 6, .flips = four},
      {.name = "an uncorrectable step",
       .layout = kDefault,
       .start = 128,
       .count = 6,
       .flips = five,
       .out = five_line},
      {.name = "flips of both, timed",
       .layout = kDefault,
       .start = 128,
       .count = 6,
       .flips = both,
       .timed = true,
       .out = five_line},
      {.name = "erased pages read as erased",
       .layout = kDefault,
       .start = 128,
       .count = 8,
       .flips = blank_zeros,
       .blank_from = 132,
       .erased_as_erased = true},
      {.name = "erased pages decoded",
       .layout = kDefault,
       .start = 128,
       .count = 8,
       .flips = blank_zeros,
       .blank_from = 132},
      {.name = "bad blocks passed over, a block boundary",
       .layout = kDefault,
       .start = 180,
       .count = 70,
       .bad_blocks = {3}},
      {.name = "small pages, 8-bit bus",
       .layout = {512, 16, 32, 8, 2},
       .start = 64,
       .count = 40,
       .flips = {{70, 3, 3}},
       .bad_blocks = {3}},
      {.name = "4096-byte pages, 8 steps",
       .layout = {4096, 224, 64, 16},
       .start = 128,
       .count = 3,
       .flips = {{129, 3000, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_layout(c.layout, 64);
    if (c.timed) soc->enable_timing({});
    for (std::uint32_t b : c.bad_blocks) soc->chip.set_factory_bad(b);
    const std::uint32_t programmed = c.blank_from != 0 ? c.blank_from - c.start : c.count;
    const auto src = random_bytes(std::size_t{programmed} * c.layout.pagesize, 9);
    stdout_of([&] { (void)nand_program_pages(src.data(), c.start, programmed); });
    soc->chip.flips = c.flips;
    nand_erased_as_erased = c.erased_as_erased;

    // The run read; overlapped; overlapped as a cache read, on a chip that has one (its own
    // cycles, the same data and records).
    std::string runs[3];
    std::vector<std::uint8_t> data[3];
    EccStats ecc[3];
    RunStats run[3];
    Cycles chip[3];
    soc->chip.params.optional_commands = sim::kReadCache;
    for (int v = 0; v < 3; ++v) {
      nand_ecc_stats = {};
      nand_run_stats = {};
      soc->trace.clear();
      nand_run_cache_read = v == 2;
      // Flips of one read repeat on each variant's.
      if (v > 0) soc->chip.flips = c.flips;
      data[v] = read(v > 0, c.start, c.count, runs[v]);
      nand_run_cache_read = false;
      ecc[v] = nand_ecc_stats;
      run[v] = nand_run_stats;
      chip[v] = cycles();
    }
    for (int v = 1; v < 3; ++v) {
      SCOPED_TRACE(v == 1 ? "overlapped" : "cache read");
      EXPECT_EQ(data[v], data[0]);
      EXPECT_EQ(runs[v], runs[0]);
      EXPECT_EQ(ecc[v].corrected_bits, ecc[0].corrected_bits);
      EXPECT_EQ(ecc[v].uncorrectable_steps, ecc[0].uncorrectable_steps);
      EXPECT_EQ(ecc[v].uncorrectable_pages, ecc[0].uncorrectable_pages);
      EXPECT_EQ(std::vector<std::uint32_t>(ecc[v].bad_pages, ecc[v].bad_pages + 4),
                std::vector<std::uint32_t>(ecc[0].bad_pages, ecc[0].bad_pages + 4));
      EXPECT_EQ(run[v].pages, run[0].pages);
      EXPECT_EQ(run[v].passed_over, run[0].passed_over);
    }
    if (chip[1] != chip[0]) ADD_FAILURE() << describe(chip[1]) << "against\n" << describe(chip[0]);
    // Each row shows what it is there for.
    EXPECT_EQ(runs[0], c.out);
    if (!c.flips.empty()) {
      EXPECT_GT(ecc[0].corrected_bits + ecc[0].uncorrectable_steps, 0u);
    }
    EXPECT_EQ(run[0].passed_over, c.bad_blocks.size());
    if (c.erased_as_erased) {
      EXPECT_EQ(std::vector<std::uint8_t>(data[0].end() - 2 * 2048, data[0].end()),
                std::vector<std::uint8_t>(2 * 2048, 0xFF));
    }
  }
}

}  // namespace
