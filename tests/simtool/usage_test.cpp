// vandrel-sim's command line: numbers by the one rule, lists that add up, options wherever
// they stand, bounded work for huge lists, and the warning of a rehearsal that addresses past
// the chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tools/campaign_options.h"

namespace {

using vt::Outcome;

// The driver's setup line, which comes before an operation's own output. Tests that compare
// standard output whole put it in front of what they expect.
constexpr const char* kSetup = "__gpio_as_nand_16bit\n";

// Paths are passed as they stand here: a test that needs a file builds its full path with Scratch
// first.
Outcome sim(std::vector<std::string> args) {
  return vt::run_command(vandrel_sim_main, "vandrel-sim", std::move(args));
}

TEST(SimNumbers, EveryNumberIsReadByTheOneRule) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // A row fills only the column its status calls for; the loop below does not look at the other.
    const char* out_has;  // with status 0
    const char* err_has;  // with status 2
  };
  // What the rows pin down: a leading zero stays decimal, so 010 is 10; 0x takes hexadecimal but
  // 0X is refused; leading blanks and a plus sign are allowed, trailing characters are not. The
  // same holds inside lists, ranges and the fields of --flip, and a trailing comma in --bad leaves
  // an empty item that is refused. The result 23233 is the chip's two id bytes, 0x5a * 256 + 0xc1.
  const Case cases[] = {
      // Decimal, not octal: block 10 (its erase fails on purpose, so the output names it).
      {{"--fail-erase", "10", "--do", "erase", "010"}, 0, "--Mark one BadBlock: 10\n", ""},
      {{"--fail-erase", "16", "--do", "erase", "0x10"}, 0, "--Mark one BadBlock: 16\n", ""},
      {{"--fail-erase", "16", "--do", "erase", " 16"}, 0, "--Mark one BadBlock: 16\n", ""},
      {{"--fail-erase", "16", "--do", "erase", "\t+16"}, 0, "--Mark one BadBlock: 16\n", ""},
      {{"--fail-erase", "0x10", "--do", "erase", "16"}, 0, "--Mark one BadBlock: 16\n", ""},
      {{"--do", "erase", "0X10"}, 2, "", "erase: block '0X10' must be"},
      {{"--do", "erase", "16 "}, 2, "", "erase: block '16 ' must be"},
      {{"--do", "erase", "1e3"}, 2, "", "erase: block '1e3'"},
      {{"--do", "erase", "0x"}, 2, "", "erase: block '0x'"},
      {{"--do", "erase", ""}, 2, "", "erase: block ''"},
      {{"--do", "read-spare", "0", "0x1A"}, 2, "", "length '0x1A'"},
      {{"--chip-blocks", "0X40", "--do", "read-id"}, 2, "", "--chip-blocks: '0X40'"},
      {{"--chip-blocks", "064", "--do", "bad-blocks"}, 0, "result: 0\n", ""},
      {{"--flips", "1 ", "--do", "read-id"}, 2, "", "--flips: '1 '"},
      {{"--seed", "banana", "--do", "read-id"}, 2, "", "--seed: 'banana'"},
      {{"--eccpos", "0x18", "--do", "read-id"}, 0, "result: 23233\n", ""},
      {{"--eccpos", "24x", "--do", "read-id"}, 2, "", "--eccpos: '24x' is not a 32-bit number"},
      {{"--bad", "0x3,010", "--do", "bad-blocks"}, 0, "bad block 3\nbad block 10\nresult: 2\n", ""},
      {{"--bad", "3-0x5", "--do", "bad-blocks"}, 0, "bad block 3\nbad block 4\nbad block 5\n", ""},
      {{"--bad", "-1", "--do", "bad-blocks"}, 2, "", "--bad: '-1' is not a number or a range"},
      {{"--bad", "3,", "--do", "bad-blocks"}, 2, "", "--bad: '' is not a number or a range"},
      {{"--flip", "0x40:010:7", "--do", "read-id"}, 0, "result: 23233\n", ""},
      {{"--flip", "64:0X1:7", "--do", "read-id"}, 2, "", "--flip: '64:0X1:7'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = sim(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Accepted numbers are checked through their effect: the erase is made to fail on the expected
    // block, so the output names the block that was really addressed.
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    } else {
      // Not even the driver's setup line may appear, so a bad number has to be found before the
      // driver starts.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
  }
}

TEST(SimOptions, ListOptionsAddUp) {
  // Block 5 is given twice, alone and in the range 4-5, but is listed and counted once: the result
  // is 3, not 4.
  Outcome r = sim({"--bad", "3", "--bad", "5", "--bad", "4-5", "--do", "bad-blocks"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kSetup) + "bad block 3\nbad block 4\nbad block 5\nresult: 3\n");
  // Start block 3 and count 3 cover blocks 3, 4 and 5. The two messages must follow each other
  // directly, so block 4 between them erased without a fault. Had the second --fail-erase replaced
  // the first, block 3 would not be named.
  r = sim({"--fail-erase", "3", "--fail-erase", "5", "3", "3"});
  EXPECT_NE(r.out.find("--Mark one BadBlock: 3\n--Mark one BadBlock: 5\n"), std::string::npos)
      << r.out;
}

TEST(SimOptions, AMarkerWithoutRoomIsRefused) {
  for (const char* oob : {"0", "1"}) {
    SCOPED_TRACE(oob);
    // read-id does not need the spare area, so the refusal comes from the two options alone,
    // whatever the operation.
    const Outcome r = sim({"--chip-oobsize", oob, "--bad", "2", "--do", "read-id"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("vandrel-sim: --bad: the factory-bad marker takes 2 spare bytes; "
                                 "--chip-oobsize is ") +
                         oob + " (see --help)\n");
  }
  // Without --bad the small spare area is fine.
  EXPECT_EQ(sim({"--chip-oobsize", "1", "--do", "read-id"}).status, 0);
}

// An entry kept for each page or block named would take billions of them here. The lists must stay
// ranges, and the chip must hold only what the run touches, for these runs to finish.
TEST(SimOptions, HugeListsCostWhatTheRunNeeds) {
  // A fault on every page of a chip of 2^32 - 2^20 pages, and factory-bad blocks of 4096
  // pages of 65536 bytes, every block of the chip: one range each.
  Outcome r = sim({"--chip-blocks", "1048320", "--chip-ppb", "4096", "--fail-program",
                   "0-4293918719", "--fail-erase", "0-1048319", "--do", "erase", "7"});
  // 1048320 blocks of 4096 pages are 4293918720 pages, so the last page of the --fail-program
  // range is 4293918719. Only block 7 is erased, and its fault is found inside a range that covers
  // the whole chip.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kSetup) + "--Mark one BadBlock: 7\nresult: 1\n");
  // The last block, 1048574, starts at page 1048574 * 4096 = 4294959104, which needs all four row
  // bytes of --row 4. The driver is told the chip's page size and pages per block as well, so that
  // it looks for the marker where the chip put it.
  r = sim({"--chip-pagesize", "65536", "--chip-oobsize", "2048", "--chip-ppb", "4096",
           "--chip-blocks", "1048575", "--bad", "0-1048574", "--pagesize", "65536", "--ppb", "4096",
           "--row", "4", "--do", "is-bad", "1048574"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 1\n");
}

TEST(SimOptions, AReadLargerThanTheDiskFailsAtOnceAndLeavesNothing) {
  // 4e9 pages of 2048 bytes: the output is reserved on disk before the run, not held in
  // memory, and a disk (or an address space) too small says so before any page is read.
  vt::Scratch scratch;
  // 4000000000 pages lie within the chip's 4293918720, so the run cannot fail for going past the
  // end. The data alone would be 4000000000 * 2048 bytes, about 8.2 TB.
  const Outcome r = sim({"--chip-blocks", "1048320", "--chip-ppb", "4096", "--do", "read-pages",
                         "0", "4000000000", scratch.path("out")});
  // Status 1 sets this apart from a refused command line, which gives 2: the arguments are valid
  // and the machine lacks the room.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Which message appears depends on the machine: the disk may fill first, or the size may already
  // be more than the address space can map.
  EXPECT_TRUE(r.err.find("No space left on device") != std::string::npos ||
              r.err.find("more than this machine addresses") != std::string::npos)
      << r.err;
  // The output file must be gone too, so a failed reservation leaves no empty or partial file
  // behind.
  EXPECT_TRUE(scratch.snapshot().empty());
}

TEST(SimOptions, OptionsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  // With no arguments the board's usage goes to standard output and the simulator's hint to
  // standard error; with "--" in front the hint is absent. In the read-id row the result is the
  // two id bytes as one number: 0x5a * 256 + 0xf1 = 23281.
  const Case cases[] = {
      {{"10", "4", "--bogus"}, 2, "", "vandrel-sim: unknown option --bogus (see --help)\n"},
      {{"--bogus"}, 2, "", "vandrel-sim: unknown option --bogus (see --help)\n"},
      {{"--do", "read-id", "--bogus", "1"},
       2,
       "",
       "vandrel-sim: unknown option --bogus (see --help)\n"},
      // A close real option is named; vandrel-sim takes only exact names.
      {{"--chip-block", "16", "10", "4"},
       2,
       "",
       "vandrel-sim: unknown option --chip-block (did you mean --chip-blocks?) (see --help)\n"},
      {{"--imgae", "x", "10", "4"},
       2,
       "",
       "vandrel-sim: unknown option --imgae (did you mean --image?) (see --help)\n"},
      {{"--trace"}, 2, "", "vandrel-sim: --trace: needs a value (see --help)\n"},
      {{"--do"}, 2, "", "vandrel-sim: --do: needs an operation (see --help)\n"},
      {{"--version"}, 0, "vandrel-sim 0.1\n", ""},
      {{},
       0,
       "usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]\n",
       "vandrel-sim: the simulator's options and operations: vandrel-sim --help\n"},
      // Options may follow the arguments; after "--" everything is an argument.
      {{"--do", "read-id", "--chip-bus", "8", "--bus", "8"},
       0,
       "__gpio_as_nand_16bit\n\nvid: 0x5a, did: 0xf1, extid: 0x00001500\nresult: 23281\n",
       ""},
      {{"--", "--help"},
       0,
       "usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = sim(c.args);
    EXPECT_EQ(r.status, c.status);
    // Both streams are compared whole, so a message sent to the wrong stream fails, as does any
    // extra line.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The chip takes an address past its end at its low bits, as a real one does; the rehearsal
// says so once for each kind, and fails.
TEST(SimBeyond, ARehearsalPastTheChipWarnsAndFails) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Taking the low address bits is a remainder here: block 1024 becomes 1024 - 1024 = 0, and page
  // 65600 becomes 65600 - 65536 = 64. In the second row blocks 1020 to 1023 fit and 1024 to 1029
  // do not, hence 6 erases and one warning that names the first.
  const Case cases[] = {
      {{"--do", "erase", "1024"},
       "vandrel-sim: warning: 1 block erase past the chip's end (1024 blocks of 64 pages), "
       "taken at the low address bits as a real chip does: the first asked for block 1024, the "
       "chip took block 0\n"},
      {{"1020", "10"},
       "vandrel-sim: warning: 6 block erases past the chip's end (1024 blocks of 64 pages), "
       "taken at the low address bits as a real chip does: the first asked for block 1024, the "
       "chip took block 0\n"},
      {{"--do", "read-raw", "65600", "/dev/null"},
       "vandrel-sim: warning: 1 page read past the chip's end (1024 blocks of 64 pages), taken "
       "at the low address bits as a real chip does: the first asked for page 65600, the chip "
       "took page 64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome r = sim(c.args);
    // Status 3 belongs to a run that went past the chip. It takes the place of the board's own
    // status, so a script notices even when the driver saw nothing wrong.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("warning"), std::string::npos);  // standard output is the board's
  }
  // Within the chip: no warning, the board's own status.
  const Outcome r = sim({"1016", "8"});
  // Blocks 1016 to 1023 end exactly at the chip's last block, so this catches a limit that is off
  // by one.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(SimBeyond, AProgramRunOntoASmallChipOverwritesItsStartAndSaysSo) {
  vt::Scratch scratch;
  // 450 pages starting at page 128 end at page 577, while the chip has 8 * 64 = 512. The last 66
  // pages wrap round to pages 0 to 65.
  scratch.write("data", std::string(450 * 2048, 'd'));
  const Outcome r =
      sim({"--chip-blocks", "8", "--do", "program-pages", "128", scratch.path("data")});
  EXPECT_EQ(r.status, 3);
  // The result is the page after the last one programmed, 128 + 450 = 578. The driver counts on
  // past the end as if the chip were large enough; only the simulator's warning tells.
  EXPECT_NE(r.out.find("result: 578\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("page programs past the chip's end (8 blocks of 64 pages), taken at the "
                       "low address bits as a real chip does: the first asked for page 512, the "
                       "chip took page 0\n"),
            std::string::npos)
      << r.err;
  // The operation reads pages as well as programming them, and reads are a kind of their own with
  // a separate warning.
  EXPECT_NE(r.err.find("page reads past the chip's end"), std::string::npos) << r.err;
}

TEST(Campaign, BadNumbersAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Runs are numbered on from --first, so the last index is first + runs - 1. With 4294967295 and
  // 2 that is 4294967296, one past the limit, although each number is valid by itself.
  const Case cases[] = {
      {{"--runs", "abc"}, "--runs: 'abc' is not a number from 1 to 100000000"},
      {{"--runs", "-1"}, "--runs: '-1' is not a number from 1 to 100000000"},
      {{"--runs", "0"}, "--runs: '0' is not a number from 1 to 100000000"},
      {{"--seed", "banana"}, "--seed: 'banana' is not a number from 0 to 4611686018427387904"},
      {{"--jobs", "2x"}, "--jobs: '2x' is not a number from 1 to 1024"},
      {{"--first", "4294967295", "--runs", "2"},
       "--first 4294967295 with --runs 2 goes past run index 4294967295"},
      {{"--runs"}, "--runs: needs a value"},
      {{"--kinds", "sometimes"}, "unknown kind 'sometimes'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The parser takes writable char pointers and c is const, so the strings are copied. The
    // program name goes in before argv is built, because inserting later would move the strings
    // that argv points to.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vandrel-campaign");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // A new Options and error string for each row, so nothing set by an earlier refusal carries
    // over.
    vc::Options o;
    std::string error;
    EXPECT_FALSE(vc::parse_campaign_options(static_cast<int>(argv.size()), argv.data(), o, error));
    EXPECT_EQ(error, c.err);
  }
  // The largest first index that still fits 16 runs: 4294967280 + 16 - 1 = 4294967295. Together
  // with the refused row above it fixes both sides of the limit.
  std::vector<std::string> args{"vandrel-campaign", "--runs",    "0x10", "--seed", "7",
                                "--first",          "4294967280"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  vc::Options o;
  std::string error;
  ASSERT_TRUE(vc::parse_campaign_options(static_cast<int>(argv.size()), argv.data(), o, error));
  // 0x10 is read as 16, the same number rule as on vandrel-sim's command line.
  EXPECT_EQ(o.runs, 16u);
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.first, 4294967280u);
}

}  // namespace
