// The slips a person makes at vandrel-nand, each one keystroke from erasing a factory-bad
// marker or the boot loader: on an image holding a boot loader and factory-bad blocks, every
// one is refused (or, for an operation that only reads, warned of), and the image stays byte
// for byte as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

// A chip, its factory-bad blocks, and what the tool must be told of its geometry (nothing
// when its parameter page says it all).
struct Chip {
  // Arguments for the simulator, ahead of `--nand`; they shape the simulated chip and go with each
  // run on the image, not just the first.
  std::vector<std::string> options;
  // Passed to `--bad` as it stands and parsed again by the marker loop in NoSlipChangesTheChip, so
  // it must stay plain decimal block numbers parted by commas: that loop has no handling for a
  // range.
  const char* bad;
  // Only lay_out adds these. A slip's own run goes without them, which is what lets the kNoPage
  // rows show the tool being told nothing or too little.
  std::vector<std::string> geometry;
  // Main area plus spare area, the stride from one page to the next in the image file: 2048 + 128
  // = 2176.
  std::size_t stored;  // bytes a page holds in the image
};

// Blocks are 64 pages of 2048 bytes, 128 KiB, so 4m is block 32 and 384k is block 3. Blocks 33 and
// 34 are bad so that a write from 4m that runs past one block meets them.
const Chip kChip{{"--chip-blocks", "48"}, "3,33,34", {}, 2048 + 128};
// 16 blocks of 128 KiB make 2 MiB, so the offset 2m in the `--blocks 32` row is the first byte
// past the chip's end.
const Chip kSmallChip{{"--chip-blocks", "16"}, "3", {}, 2048 + 128};
// No parameter page; its ID says 8 bits and 64 spare bytes, as it has.
const Chip kNoPage{{"--chip-blocks", "48", "--chip-onfi", "off", "--chip-id",
                    "0xec,0xda,0x10,0x95,0x44", "--chip-bus", "8", "--chip-oobsize", "64"},
                   "33",
                   {"--bus", "8", "--oobsize", "64"},
                   2048 + 64};

// Runs the tool in-process on one image file in a scratch directory. That file is the only state
// carried from one nand() call to the next: lay_out makes it, a slip then runs against it, and the
// tests compare its bytes before and after.
class NandSlips : public ::testing::Test {
 protected:
  // The order of arguments matters: the simulator's own come first, then `--nand`, then what the
  // tool itself is to see.
  Outcome nand(const Chip& chip, const std::vector<std::string>& tool) {
    std::vector<std::string> args{"--image", dir.path("board.img"), "--bad", chip.bad};
    args.insert(args.end(), chip.options.begin(), chip.options.end());
    args.push_back("--nand");
    args.insert(args.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  }
  // A fresh image with the boot loader written from page 0.
  void lay_out(const Chip& chip) {
    // Without this the last chip's contents would carry over, and the chips differ in size and in
    // bytes per page (2176 against 2112).
    vt::remove_tree(dir.path("board.img"));
    // The geometry options go ahead of the command. For kNoPage the tool gets `--bus 8 --oobsize
    // 64 -q write 0` and the loader's path.
    std::vector<std::string> tool = chip.geometry;
    tool.insert(tool.end(), {"-q", "write", "0", loader});
    const Outcome r = nand(chip, tool);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Must stay declared before the files below: members are initialised in order of declaration,
  // and file() writes into this directory.
  vt::Scratch dir;
  // 20 pages, so written from page 0 it lies within block 0's 64 pages.
  const std::string loader = file("loader.bin", 20 * 2048, 1);
  // 70 pages, 6 more than a block holds: from 4m (block 32) a write has to go on past block 33,
  // which is bad on kChip and kNoPage.
  const std::string kernel = file("kernel.bin", 70 * 2048, 2);
  const std::string page = file("page.bin", 2048, 3);

 private:
  // Writes `size` bytes made from `seed` and returns the path, ready to be an argument. Each file
  // has its own seed, so their contents can be told apart.
  std::string file(const std::string& name, std::size_t size, unsigned seed) {
    const std::vector<std::uint8_t> bytes = vt::random_bytes(size, seed);
    dir.write(name, std::string(bytes.begin(), bytes.end()));
    return dir.path(name);
  }
};

TEST_F(NandSlips, NoSlipChangesTheChip) {
  const std::string out = dir.path("out.bin");
  struct Slip {
    const char* what;
    const Chip& chip;
    std::vector<std::string> tool;
    // 2 for a refusal, which must also leave standard output empty; 0 for a read that goes ahead
    // with a warning.
    int status;
    // Looked for right after `vandrel-nand: ` and may be just the start of the message; a row ends
    // it with a newline where the line must stop there.
    std::string line;  // on standard error
  };
  const std::string page_says = "the options contradict the parameter page: ";
  // The geometry rows use places that look aligned by the mistaken option. With `--ppb 32` a block
  // would be 64 KiB and 64k the start of block 1; by the parameter page it is page 32, in the
  // middle of block 0, which holds the boot loader.
  const Slip slips[] = {
      {"a cut option name",
       kChip,
       {"--pages", "4096", "write", "4m", kernel},
       2,
       "unknown option \"--pages\" (did you mean --pagesize?)"},
      {"nandwrite's --oob",
       kChip,
       {"--oob", "64", "write", "4m", kernel},
       2,
       "--oob: write --raw PLACE FILE programs pages as stored"},
      {"smaller blocks than the page's",
       kChip,
       {"--ppb", "32", "write", "64k", page},
       2,
       "write: " + page_says +
           "--ppb 32 (the page: 64); --force-geometry goes ahead by the options"},
      {"an erase of a smaller block",
       kChip,
       {"--ppb", "32", "erase", "128k", "128k"},
       2,
       "erase: " + page_says + "--ppb 32 (the page: 64)"},
      {"larger blocks than the page's",
       kChip,
       {"--ppb", "128", "write", "256k", page},
       2,
       "write: " + page_says + "--ppb 128 (the page: 64)"},
      {"more blocks than the chip has",
       kSmallChip,
       {"--blocks", "32", "erase", "2m", "128k"},
       2,
       "erase: " + page_says + "--blocks 32 (the page: 16)"},
      {"no parameter page and the defaults",
       kNoPage,
       {"write", "4m", kernel},
       2,
       "write: no parameter page; the ID says bus 8, oobsize 64; give --bus 8 --oobsize 64"},
      {"no parameter page, part of it given",
       kNoPage,
       {"--bus", "8", "markbad", "5m"},
       2,
       "markbad: no parameter page; the ID says oobsize 64; give --oobsize 64"},
      {"a scrub over a factory-bad block",
       kChip,
       {"--scrub", "erase", "384k", "128k"},
       2,
       "erase: block 3 (page 192, offset 0x00060000) tests bad\n"},
      {"no spare bytes",
       kChip,
       {"--oobsize", "0", "erase", "256k", "384k"},
       2,
       "--oobsize 0 must be from 2 (the bad-block marker's bytes) to 512"},
      {"one spare byte",
       kChip,
       {"--oobsize", "1", "erase", "256k", "384k"},
       2,
       "--oobsize 1 must be from 2 (the bad-block marker's bytes) to 512"},
      // Operations that only read go ahead, warning of the field in doubt.
      {"a read by smaller blocks",
       kChip,
       {"--ppb", "32", "read", "128k", "2k", out},
       0,
       "warning: " + page_says + "--ppb 32 (the page: 64)\n"},
      {"a dump without a parameter page",
       kNoPage,
       {"dump", "256k"},
       0,
       "warning: no parameter page; the ID does not confirm bus 16 (the ID: 8), oobsize 128 (the "
       "ID: 64)\n"},
  };
  // Each slip gets a newly laid out image, so no row depends on what an earlier one did.
  for (const Slip& s : slips) {
    SCOPED_TRACE(s.what);
    lay_out(s.chip);
    const std::string before = dir.read("board.img");
    const Outcome r = nand(s.chip, s.tool);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_NE(r.err.find("vandrel-nand: " + s.line), std::string::npos) << r.err;
    if (s.status == 2) {
      EXPECT_EQ(r.out, "");
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two images of several
    // megabytes.
    EXPECT_TRUE(dir.read("board.img") == before);
    // The factory-bad markers in particular.
    const std::string image = dir.read("board.img");
    for (const char* b = s.chip.bad; *b != '\0';) {
      char* end = nullptr;
      const unsigned long block = std::strtoul(b, &end, 10);
      // The marker is the first two spare bytes of the block's first page. For block 3 of kChip: 3
      // * 64 = page 192, 192 * 2176 + 2048 = byte 419840.
      const std::size_t at = block * 64 * s.chip.stored + 2048;
      // Checks the value itself, which the comparison above cannot: that would also pass if the
      // markers had been missing before the slip.
      EXPECT_EQ(image.substr(at, 2), std::string(2, '\0')) << "block " << block;
      // Steps over a comma to the next number; after the last one `end` is at the terminating
      // zero, which ends the loop.
      b = *end == ',' ? end + 1 : end;
    }
  }
}

// What the users of nandwrite, nanddump and U-Boot's nand type by habit: one line with the
// form that does it here, status 2, nothing on standard output, the chip untouched.
TEST_F(NandSlips, PeersHabitsGetTheFormThatDoesItHere) {
  const std::string out = dir.path("out.bin");
  // The texts from here to `skip` are shared by rows that differ in the word typed: a long option,
  // its short form and a dotted command must all lead to the same advice.
  const std::string write_raw =
      "write --raw PLACE FILE programs pages as stored, main area then spare area, no ECC (whole "
      "blocks, as read --raw makes them)";
  const std::string read_raw =
      "read --raw PLACE LENGTH FILE reads pages as stored, main area then spare area, no ECC "
      "(dump PLACE shows one page)";
  const std::string test =
      "test --yes PLACE LENGTH erases each good block and programs, reads back and erases "
      "patterns over it (its data are lost; --mark marks the blocks that fail)";
  const std::string pad = "a write always pads its last page; nothing to add";
  const std::string skip = "write --skip-ff PLACE FILE leaves pages all 0xFF unprogrammed";
  struct Habit {
    std::vector<std::string> tool;
    // The whole of standard error but for the `vandrel-nand: ` prefix and the final newline;
    // unlike Slip's line, it is compared for equality.
    std::string line;
  };
  const Habit habits[] = {
      // nandwrite's
      {{"write", "--pad", "4m", kernel}, "--pad: " + pad},
      {{"write", "-p", "4m", kernel}, "-p: " + pad},
      {{"write", "--skip-all-ffs", "4m", kernel}, "--skip-all-ffs: " + skip},
      {{"write", "-k", "4m", kernel}, "-k: " + skip},
      {{"write", "--oob", "4m", kernel}, "--oob: " + write_raw},
      {{"write", "-n", "4m", kernel}, "-n: " + write_raw},
      {{"write", "-s", "4m", kernel}, "-s: the place is write's first argument: write PLACE FILE"},
      // nanddump's
      {{"read", "--oob", "0", "1m", out}, "--oob: " + read_raw},
      {{"read", "-o", "0", "1m", out}, "-o: " + read_raw},
      {{"read", "--noecc", "0", "1m", out}, "--noecc: " + read_raw},
      {{"read", "-n", "0", "1m", out}, "-n: " + read_raw},
      {{"read", "-s", "0", "1m", out},
       "-s: the place is read's first argument: read PLACE LENGTH FILE"},
      {{"read", "-l", "1m", "0", out},
       "-l: the length is read's second argument: read PLACE LENGTH FILE"},
      {{"read", "--bb=skipbad", "0", "1m", out},
       "--bb: read passes over blocks that test bad (nanddump's skipbad); read --raw PLACE LENGTH "
       "FILE keeps them as they read (dumpbad)"},
      // U-Boot's nand and mtd-utils' nandtest
      {{"-y", "erase", "0", "1m"}, "-y: --yes is the form here (erase --scrub, test)"},
      {{"scrub", "0", "1m"},
       "scrub: erase --scrub --yes PLACE LENGTH erases blocks that test bad too (bad --save FILE "
       "first keeps their list for markbad --from FILE)"},
      {{"erase.part", "kernel"},
       "erase.part: erase PART erases a partition, passing over blocks that test bad"},
      {{"erase.chip"}, "erase.chip: erase all erases the chip, passing over blocks that test bad"},
      {{"write.trimffs", "4m", kernel}, "write.trimffs: " + skip},
      {{"read.raw", "0", "1m", out}, "read.raw: " + read_raw},
      {{"write.raw", "0", out}, "write.raw: " + write_raw},
      {{"torture", "0", "1m"}, "torture: " + test},
      {{"nandtest", "0", "1m"}, "nandtest: " + test},
      // A FILE left out is named as missing.
      {{"read", "4m", "1m"},
       "read: FILE is missing: usage: vandrel-nand [options] read PLACE [LENGTH] FILE (the second "
       "number is LENGTH; ./NAME names a file)"},
      {{"write", "4m"}, "write: FILE is missing: usage: vandrel-nand [options] write PLACE FILE"},
      {{"verify", "4m"},
       "verify: FILE is missing: usage: vandrel-nand [options] verify PLACE FILE"},
  };
  // Laid out once for all rows, since none may change it. `before` stays fixed, so a row that did
  // change the image would make the rows after it fail as well.
  lay_out(kChip);
  const std::string before = dir.read("board.img");
  for (const Habit& h : habits) {
    std::string typed;
    for (const std::string& t : h.tool) typed += t + " ";
    SCOPED_TRACE(typed);
    const Outcome r = nand(kChip, h.tool);
    EXPECT_EQ(r.status, 2);
    // Equality, not a search: a second message, such as one about a missing input file in the
    // `write.raw` row, would fail here.
    EXPECT_EQ(r.err, "vandrel-nand: " + h.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.read("board.img") == before);
    // The read rows name this file as their destination, so the refusal has to come before the
    // output file is created.
    EXPECT_FALSE(dir.exists("out.bin"));
  }
}

}  // namespace
