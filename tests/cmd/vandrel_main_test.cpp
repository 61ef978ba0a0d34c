/*
 * Runs the erase command in-process on a simulated SoC and compares its exit status, both output
 * streams and the chip's bus cycles. The tests follow the command's order: argument count,
 * argument text, argument ranges, the geometry line, the register set-up, then the erase loop.
 * Status 2 means refused arguments, 1 a failed set-up, and 0 the rest, which includes the usage
 * text and runs in which some erases failed. Cases that loop build a new Soc each time, so that
 * traces and counters start from zero.
 */
#include "cmd/vandrel_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class VandrelMain : public SimTest {
 protected:
  // Creates the Soc without calling boot(), because the command under test does the pin and
  // register set-up itself and the tests check its output and its failures.
  void SetUp() override { soc = std::make_unique<sim::Soc>(); }

  // The arguments exclude the program name, which is passed separately, so run({"10", "4"}) gives
  // start_block and blk_cnt.
  Outcome run(std::vector<std::string> args) {
    return run_command(vandrel_main, "vandrel", std::move(args));
  }

  // The erase cycles of one block after the set-up: select, 0x60, rows, 0xD0, wait, status.
  static Cycles erase(std::initializer_list<std::uint8_t> rows) {
    // An erase addresses a block by the row bytes of its first page, lowest byte first and without
    // column bytes. The number of rows follows the row argument.
    return seq(select(), cmd(0x60), addr(rows), cmd(0xD0), wait(), status_read());
  }

  // The chip's cycles after the 15 pin set-up writes, which are not chip cycles.
  Cycles chip_cycles_only() const { return cycles(); }

  // Fills main and spare area of all pages in the block. With a value other than 0xFF, a later
  // block_erased() can tell an erased block from one left alone.
  void fill_block(std::uint32_t block, std::uint8_t value) {
    const auto& g = soc->chip.geometry();
    for (std::uint32_t p = 0; p < g.ppb; ++p) {
      soc->chip.put_page(block * g.ppb + p, std::vector<std::uint8_t>(g.page_bytes(), value));
    }
  }
  // True when main and spare bytes of all the block's pages read 0xFF; one other byte is enough
  // for false. A block that was never filled may pass too, so call fill_block() first.
  bool block_erased(std::uint32_t block) {
    const auto& g = soc->chip.geometry();
    for (std::uint32_t p = 0; p < g.ppb; ++p) {
      for (std::uint8_t b : soc->chip.page(block * g.ppb + p)) {
        if (b != 0xFF) return false;
      }
    }
    return true;
  }
};

constexpr const char* kUsage = "usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]\n";

TEST_F(VandrelMain, WrongArgumentCountPrintsOnlyTheUsage) {
  // Two to five arguments are accepted, so the cases take the counts on both sides: 0 and 1, then
  // 6 and 7.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"1"}, {"1", "2", "3", "4", "5", "6"}, {"1", "2", "3", "4", "5", "6", "7"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
  // The count is checked before the registers are mapped, so a wrong call leaves the hardware
  // alone.
  EXPECT_TRUE(soc->trace.entries().empty());
  EXPECT_EQ(soc->maps, 0);
}

TEST_F(VandrelMain, ErasesTheRangeInOrder) {
  // Blocks 9 and 14 border the erased range 10 to 13 and are filled too, so that an erase one
  // block early or late shows up.
  for (std::uint32_t b = 9; b <= 14; ++b) fill_block(b, 0x5A);
  const Outcome r = run({"10", "4"});
  EXPECT_EQ(r.status, 0);
  // The end printed is exclusive: 10 + 4 = 14, while the last block erased is 13.
  EXPECT_EQ(r.out,
            "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
            "__gpio_as_nand_16bit\n"
            "nand erase from block 10 to 14\n"
            "nand erase finished!\n");
  EXPECT_EQ(r.err, "");
  // Block 10 starts at page 10 * 64 = 640 = 0x0280, sent as 0x80, 0x02, 0x00. Each further block
  // adds 64 pages, 0x40, to the row.
  expect_cycles(seq(erase({0x80, 0x02, 0x00}), erase({0xC0, 0x02, 0x00}), erase({0x00, 0x03, 0x00}),
                    erase({0x40, 0x03, 0x00})));
  EXPECT_FALSE(block_erased(9));
  for (std::uint32_t b = 10; b <= 13; ++b) EXPECT_TRUE(block_erased(b)) << b;
  EXPECT_FALSE(block_erased(14));
  EXPECT_EQ(soc->chip.erases(), 4u);
  // The erase command never releases the chip.
  EXPECT_TRUE(soc->emc.chip_enabled());
}

TEST_F(VandrelMain, AllFiveArgumentsSetTheGeometry) {
  // The simulated chip has to match the geometry given as arguments, or the row bytes sent would
  // not name the same blocks on it.
  soc = std::make_unique<sim::Soc>(sim::ChipGeometry{
      .pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 64, .bus = 16, .row_cycles = 2});
  const Outcome r = run({"0x10", "2", "512", "32", "2"});
  EXPECT_EQ(r.status, 0);
  // No argument sets oobsize, so the line reports 128 although this chip has 16 spare bytes. The
  // erase cycles do not depend on it.
  EXPECT_EQ(r.out,
            "start_block 16, row 2, bus 16, pagesize 512, ppb 32, oobsize 128\n"
            "__gpio_as_nand_16bit\n"
            "nand erase from block 16 to 18\n"
            "nand erase finished!\n");
  // Block 16 starts at page 16 * 32 = 512 = 0x0200 and block 17 at 544 = 0x0220. With row 2, two
  // address bytes are sent.
  expect_cycles(seq(erase({0x00, 0x02}), erase({0x20, 0x02})));
}

TEST_F(VandrelMain, EmptyOrWrappedRangesEraseNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* range;
  };
  // The end is start plus count in 32 bits, and blocks are erased while they lie below it. 5 - 3 =
  // 2 is already below the start, so the loop body never runs, yet both range lines are still
  // printed.
  const Case cases[] = {
      {{"5", "0"}, "nand erase from block 5 to 5\n"},
      {{"5", "-3"}, "nand erase from block 5 to 2\n"},
      // The end wraps below the start: nothing to erase, nothing to refuse.
      {{"2147483600", "100"}, "nand erase from block 2147483600 to -2147483596\n"},
  };
  for (const Case& c : cases) {
    soc = std::make_unique<sim::Soc>();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "start_block " + c.args[0] +
                         ", row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
                         "__gpio_as_nand_16bit\n" +
                         c.range + "nand erase finished!\n");
    EXPECT_TRUE(cycles().empty()) << describe(cycles());
  }
}

// Values that would make the chip erase blocks other than the ones named are refused before
// any output and any register access.
TEST_F(VandrelMain, RefusesArgumentsThatWouldEraseTheWrongBlocks) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The limit is 256 to the power of row, divided by pageperblk: 2 row bytes give 65536 / 64 =
  // 1024 blocks, the last being 1023. For blk_cnt the last block erased counts, 262140 + 5 - 1 =
  // 262144, one too far.
  const Case cases[] = {
      {{"-1", "1"}, "vandrel: start_block -1 must not be negative\n"},
      {{"0", "1", "2048", "0"}, "vandrel: pageperblk 0 must be at least 1\n"},
      {{"0", "1", "2048", "-64"}, "vandrel: pageperblk -64 must be at least 1\n"},
      {{"0", "1", "2048", "64", "0"}, "vandrel: row 0 must be from 1 to 4\n"},
      {{"0", "1", "2048", "64", "5"}, "vandrel: row 5 must be from 1 to 4\n"},
      {{"0", "1", "2048", "64", "-1"}, "vandrel: row -1 must be from 1 to 4\n"},
      {{"0", "1", "0"}, "vandrel: pagesize 0 must be a positive multiple of 512\n"},
      {{"0", "1", "1000"}, "vandrel: pagesize 1000 must be a positive multiple of 512\n"},
      {{"0", "1", "-512"}, "vandrel: pagesize -512 must be a positive multiple of 512\n"},
      // 3 row bytes and 64 pages a block reach block 262143; block 262144 would land on 0.
      {{"262144", "1"},
       "vandrel: start_block reaches block 262144, beyond the last block 262143 that 3 row "
       "bytes address with 64 pages a block\n"},
      {{"262140", "5"},
       "vandrel: blk_cnt reaches block 262144, beyond the last block 262143 that 3 row bytes "
       "address with 64 pages a block\n"},
      {{"1024", "1", "2048", "64", "2"},
       "vandrel: start_block reaches block 1024, beyond the last block 1023 that 2 row bytes "
       "address with 64 pages a block\n"},
      // 4 row bytes: the page number itself must stay within 32 bits.
      {{"67108864", "1", "2048", "64", "4"},
       "vandrel: start_block reaches block 67108864, beyond the last block 67108863 that 4 row "
       "bytes address with 64 pages a block\n"},
  };
  for (const Case& c : cases) {
    soc = std::make_unique<sim::Soc>();
    const Outcome r = run(c.args);
    // Status 2 keeps a refused argument apart from a failed set-up, which ends with 1.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(soc->trace.entries().empty());
    // An open count of zero shows that the refusal came before the attempt to open the memory
    // device.
    EXPECT_EQ(soc->open_count, 0);
  }
}

// An argument that is not wholly one number would convert to another block (0xFF and abc to 0,
// where the boot loader lives; 12abc to 12): refused before any output and register access.
TEST_F(VandrelMain, RefusesTextsThatAreNotWhollyANumber) {
  // The two endings keep malformed text apart from a well-formed number that does not fit 32 bits.
  // Both follow the argument's name and its quoted text.
  constexpr const char* kNotANumber =
      " is not a number: decimal, or 0x and 1 to 8 digits 0-9 or a-f\n";
  constexpr const char* kBeyond = " is beyond the 32-bit range\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // These texts are refused although parse_number() would convert them. Leading white space is
  // accepted before a decimal number but not before 0x, and hex digits must be lowercase and at
  // most eight, leading zeros included. In the message, quotes and control characters of the
  // argument are escaped.
  const Case cases[] = {
      {{"", "1"}, std::string("vandrel: start_block \"\"") + kNotANumber},
      {{"abc", "1"}, std::string("vandrel: start_block \"abc\"") + kNotANumber},
      {{"0X1F", "1"}, std::string("vandrel: start_block \"0X1F\"") + kNotANumber},
      {{"0xFF", "1"}, std::string("vandrel: start_block \"0xFF\"") + kNotANumber},
      {{"12abc", "1"}, std::string("vandrel: start_block \"12abc\"") + kNotANumber},
      {{"0x000000010", "1"}, std::string("vandrel: start_block \"0x000000010\"") + kNotANumber},
      {{"0x", "1"}, std::string("vandrel: start_block \"0x\"") + kNotANumber},
      {{"0x7g", "1"}, std::string("vandrel: start_block \"0x7g\"") + kNotANumber},
      {{"0x1A", "1"}, std::string("vandrel: start_block \"0x1A\"") + kNotANumber},
      {{" 0x10", "1"}, std::string("vandrel: start_block \" 0x10\"") + kNotANumber},
      {{"-", "1"}, std::string("vandrel: start_block \"-\"") + kNotANumber},
      {{"+-5", "1"}, std::string("vandrel: start_block \"+-5\"") + kNotANumber},
      {{"- 5", "1"}, std::string("vandrel: start_block \"- 5\"") + kNotANumber},
      {{"1.5", "1"}, std::string("vandrel: start_block \"1.5\"") + kNotANumber},
      {{"99999999999", "1"}, std::string("vandrel: start_block \"99999999999\"") + kBeyond},
      {{"1", "2147483648"}, std::string("vandrel: blk_cnt \"2147483648\"") + kBeyond},
      {{"1", "-2147483649"}, std::string("vandrel: blk_cnt \"-2147483649\"") + kBeyond},
      // Trailing white space, escaped so the message stays one line.
      {{"1 ", "1"}, std::string("vandrel: start_block \"1 \"") + kNotANumber},
      {{"10", "4\n"}, std::string("vandrel: blk_cnt \"4\\x0a\"") + kNotANumber},
      {{"10", "4", "2048\t"}, std::string("vandrel: pagesize \"2048\\x09\"") + kNotANumber},
      {{"10", "4", "2048", "64k"}, std::string("vandrel: pageperblk \"64k\"") + kNotANumber},
      {{"10", "4", "2048", "64", "3x"}, std::string("vandrel: row \"3x\"") + kNotANumber},
      {{"\"1\"", "1"}, std::string("vandrel: start_block \"\\\"1\\\"\"") + kNotANumber},
      // The first bad argument is named, even when a later one is bad too.
      {{"10", "x", "y"}, std::string("vandrel: blk_cnt \"x\"") + kNotANumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    soc = std::make_unique<sim::Soc>();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    // The whole error text is compared, so a second message for a later bad argument would fail
    // the case.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(soc->trace.entries().empty());
    EXPECT_EQ(soc->open_count, 0);
  }
}

// Every form of the one rule converts as before: leading white space, a sign, lowercase hex up
// to eight digits (0xffffffff is a count of -1: nothing erased), the 32-bit extremes.
TEST_F(VandrelMain, AcceptsEveryFormOfANumber) {
  struct Case {
    std::vector<std::string> args;
    const char* geometry;
    const char* range;
  };
  // The printed geometry and range show what each text was converted to. In the last case 0x800 is
  // 2048, +64 is 64 and 03 is 3, and the end is 3 - 2147483648 = -2147483645, below the start.
  // 2147483647 + 1 wraps to -2147483648, also an empty range, so the limit on block numbers does
  // not refuse it.
  const Case cases[] = {
      {{"10", "4"},
       "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 10 to 14\n"},
      {{"0x10", "2", "512", "32", "2"},
       "start_block 16, row 2, bus 16, pagesize 512, ppb 32, oobsize 128\n",
       "nand erase from block 16 to 18\n"},
      {{" 7", "0"},
       "start_block 7, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 7 to 7\n"},
      {{"\t+7", "0"},
       "start_block 7, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 7 to 7\n"},
      {{"5", "0xffffffff"},
       "start_block 5, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 5 to 4\n"},
      {{"2147483647", "1"},
       "start_block 2147483647, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 2147483647 to -2147483648\n"},
      {{"0x00000003", "-2147483648", "0x800", "+64", "03"},
       "start_block 3, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n",
       "nand erase from block 3 to -2147483645\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    soc = std::make_unique<sim::Soc>();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(c.geometry) + "__gpio_as_nand_16bit\n" + c.range +
                         "nand erase finished!\n");
  }
}

TEST_F(VandrelMain, TheLastBlockThatFitsIsErased) {
  // The chip gets 262144 blocks so that block 262143, the highest that 3 row bytes reach with 64
  // pages a block, exists on it. Its first page is 262143 * 64 = 0xFFFFC0, sent as 0xC0, 0xFF,
  // 0xFF.
  soc = std::make_unique<sim::Soc>(sim::ChipGeometry{.blocks = 262144});
  const Outcome r = run({"262143", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_cycles(erase({0xC0, 0xFF, 0xFF}));
}

TEST_F(VandrelMain, AFailedSetUpStopsWithStatusOne) {
  soc->fail_open = true;
  Outcome r = run({"10", "4"});
  EXPECT_EQ(r.status, 1);
  // The geometry line is printed before the set-up starts, so it appears even when the set-up
  // fails; the pin set-up line and the range do not.
  EXPECT_EQ(r.out, "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n");
  EXPECT_EQ(r.err, "ERR: can't open /dev/mem\n");

  // A new Soc drops the open failure, so that this run gets as far as the mappings. A failed
  // mapping is reported on standard output, while the failed open went to standard error.
  soc = std::make_unique<sim::Soc>();
  soc->fail_map_at = 7;
  r = run({"10", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
            "Can not map ADDRPORT_BASE ioport!\n");
  EXPECT_TRUE(cycles().empty());
}

TEST_F(VandrelMain, FailedErasesAreAnnouncedAndTheRunGoesOn) {
  // Two failing blocks in a row, with good ones on both sides, show that the loop carries on after
  // a failure and still reaches block 13.
  soc->chip.fail_erase = {11, 12};
  const Outcome r = run({"10", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
            "__gpio_as_nand_16bit\n"
            "nand erase from block 10 to 14\n"
            "--Mark one BadBlock: 11\n"
            "--Mark one BadBlock: 12\n"
            "nand erase finished!\n");
  // The counter leaves out failed erases: of the four blocks, 10 and 13 were erased.
  EXPECT_EQ(soc->chip.erases(), 2u);
}

}  // namespace
