/*
 * Checks the bus cycles of a block erase and the wait for the ready line inside it. Each test
 * boots a simulated chip, then sets how its ready line or its erases behave, and compares the
 * output, the result and the recorded cycles. The wait() in an expected sequence does not fix the
 * number of polls, so tests that care about it count the polls themselves.
 */
#include "nand/hw/cycles.h"

#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;
using Mode = sim::BusySchedule::Mode;

class Erase : public SimTest {};

TEST_F(Erase, SendsTheRowOfTheBlocksFirstPage) {
  struct Case {
    std::int32_t block;
    std::int32_t row;
    Cycles rows;
  };
  // The row is block * 64, sent low byte first in g.row bytes: block 3 gives 192 = 0xC0, and
  // 0x20000 gives 0x800000, whose 0x80 is the third byte sent.
  const Case cases[] = {
      {3, 3, addr({0xC0, 0x00, 0x00})},
      {1024, 2, addr({0x00, 0x00})},  // page 65536 cut to two bytes
      {3, 5, addr({0xC0, 0x00, 0x00, 0x00, 0x00})},
      {0x20000, 4, addr({0x00, 0x00, 0x80, 0x00})},
  };
  for (const Case& c : cases) {
    boot({.blocks = 0x20001}, [&](NandGeometry& g) { g.row = c.row; });
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    int result = -1;
    EXPECT_EQ(stdout_of([&] { result = nand_erase_block(c.block); }), "");
    EXPECT_EQ(result, 0);
    expect_cycles(seq(select(), cmd(0x60), c.rows, cmd(0xD0), wait(), status_read()));
  }
}

TEST_F(Erase, PageSizeChangesNoCycleOfTheErase) {
  boot({.pagesize = 512, .oobsize = 16, .ppb = 32, .row_cycles = 2},
       [](NandGeometry& g) { g.pagesize = 512, g.ppb = 32, g.row = 2; });
  EXPECT_EQ(nand_erase_block(3), 0);
  expect_cycles(seq(select(), cmd(0x60), addr({0x60, 0x00}), cmd(0xD0), wait(), status_read()));
}

TEST_F(Erase, AFailedStatusIsAnnouncedButMarksNothing) {
  boot();
  // Page 192 is the first of block 3 (3 * 64). Its zeros would read 0xFF after a real erase, and
  // the program count of 0 below shows that no mark was written.
  soc->chip.put_page(192, std::vector<std::uint8_t>(2176, 0x00));
  soc->chip.fail_erase = {3};
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_erase_block(3); }), "--Mark one BadBlock: 3\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(soc->chip.page(192)[0], 0x00);  // untouched
  EXPECT_EQ(soc->chip.max_program_count(), 0u);
}

// The ready wait: phase 1 gives the chip 1001 polls to turn busy, phase 2 waits for ready.
class ReadyWait : public SimTest {};

TEST_F(ReadyWait, PhaseOneOutcomes) {
  struct Case {
    const char* name;
    Mode mode;
    std::uint32_t ready_polls;  // polls that still read ready after the command
    const char* output;
    std::uint64_t polls;  // of the line, in all
  };
  // The chip stays busy for 2 polls. Busy at once: 1 poll in phase 1, then 1 busy and 1 ready in
  // phase 2, 3 in all. Busy from poll 1002: phase 1 uses up its 1001, then phase 2 sees 2 busy and
  // 1 ready, 1004 in all.
  const Case cases[] = {
      {"busy at once", Mode::Normal, 0, "", 3},
      {"never busy", Mode::Never, 0, "--nand sync timout!!\n", 1002},
      {"busy first at poll 1001", Mode::Normal, 1000, "", 1003},
      {"busy first at poll 1002", Mode::Normal, 1001, "--nand sync timout!!\n", 1004},
  };
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(c.name);
    soc->chip.busy = {c.mode, c.ready_polls, 2};
    int result = -1;
    EXPECT_EQ(stdout_of([&] { result = nand_erase_block(7); }), c.output) << c.name;
    // The status byte decides, also after a timeout.
    EXPECT_EQ(result, 0) << c.name;
    std::uint64_t polls = 0;
    for (const Cycle& cy : cycles()) polls += cy.kind == CycleKind::Wait ? cy.count : 0;
    EXPECT_EQ(polls, c.polls) << c.name;
    expect_cycles(
        seq(select(), cmd(0x60), addr({0xC0, 0x01, 0x00}), cmd(0xD0), wait(), status_read()));
  }
}

TEST_F(ReadyWait, TheTimeoutIsJudgedByTheStatus) {
  boot();
  soc->chip.busy.mode = Mode::Never;
  soc->chip.fail_erase = {7};
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_erase_block(7); }),
            "--nand sync timout!!\n--Mark one BadBlock: 7\n");
  EXPECT_EQ(result, 1);
}

TEST_F(ReadyWait, AChipThatNeverTurnsReadyIsGivenUpOn) {
  boot();
  soc->chip.busy.mode = Mode::Stuck;
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_erase_block(7); }),
            "--nand ready timeout!!\n--Mark one BadBlock: 7\n");
  EXPECT_EQ(result, 1);
  // One busy poll in phase 1, then the whole phase-2 budget: two trace entries, not millions.
  const Cycles cs = cycles();
  // Select, 0x60, three row bytes and 0xD0 come first, so the wait is entry 6; the status read
  // adds two. value counts the polls that read busy, here the whole count.
  ASSERT_EQ(cs.size(), 9u);
  EXPECT_EQ(cs[6].kind, CycleKind::Wait);
  EXPECT_EQ(cs[6].count, 1u + kReadyPollLimit);
  EXPECT_EQ(cs[6].value, 1u + kReadyPollLimit);
  EXPECT_LE(soc->trace.entries().size(), 10u);
}

TEST_F(ReadyWait, WaitIdleDoesNotWaitForAReadyChip) {
  boot();
  bool ready = false;
  EXPECT_EQ(stdout_of([&] { ready = nand_wait_idle(); }), "");
  EXPECT_TRUE(ready);
  // A wait that began with phase 1 would spend 1001 polls on a ready line and print the timeout.
  ASSERT_EQ(cycles().size(), 1u);
  EXPECT_EQ(cycles()[0].count, 1u);
}

}  // namespace
