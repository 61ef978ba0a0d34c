// vandrel-sim from its command line, in-process.
#include "simtool/tool.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vt::Outcome;

// The arguments go without a program name, which run_command is given on its own. They are taken
// by value and moved, so a test can pass a braced list or a vector it has built up.
Outcome sim_run(std::vector<std::string> args) {
  return vt::run_command(vandrel_sim_main, "vandrel-sim", std::move(args));
}

// mkstemp writes the unique name over the X's in p's own buffer and creates the file. The file is
// closed and removed again, so the caller gets a path where nothing exists. Tests rely on that:
// some let the simulator create the file, others check that it did not.
std::string temp_path(const char* tag) {
  std::string p = std::string("/tmp/vandrel-") + tag + "-XXXXXX";
  const int fd = mkstemp(p.data());
  close(fd);
  unlink(p.c_str());
  return p;
}

// Reads in binary, so image bytes arrive unchanged. A file that cannot be opened gives an empty
// string and no error, so a missing file shows up in the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The stream is a temporary, destroyed at the end of the
// statement, so the bytes are flushed and the file closed before the simulator opens it.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The output of a run with arguments 10 and 4. The second argument is a count and the printed end
// is exclusive: 10 + 4 gives 14, and the last block erased is 13.
constexpr const char* kDemo =
    "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
    "__gpio_as_nand_16bit\n"
    "nand erase from block 10 to 14\n"
    "nand erase finished!\n";

// Both streams are compared whole: the simulator may add nothing of its own to a run that breaks
// no rule.
TEST(Tool, DemoPrintsWhatTheBoardPrints) {
  const Outcome r = sim_run({"10", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDemo);
  EXPECT_EQ(r.err, "");
}

// The trace goes to its own file, so standard output must still equal kDemo to the byte.
TEST(Tool, TraceShowsEachEraseInOrder) {
  const std::string trace = temp_path("trace");
  const Outcome r = sim_run({"--trace", trace, "--", "10", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDemo);
  const std::string text = slurp(trace);
  std::string expected;
  // The low two bytes of each block's row address, low byte first. Block 10 starts at page 10 * 64
  // = 640 = 0x280, sent as 0x80 then 0x02; block 11 at 704 = 0x2C0, block 12 at 768 = 0x300 and
  // block 13 at 832 = 0x340.
  for (const char* row :
       {"0x80\nADDR 0x02", "0xc0\nADDR 0x02", "0x00\nADDR 0x03", "0x40\nADDR 0x03"}) {
    // One erase as the bus sees it: the third row byte is 0x00 for these low pages, 0xD0 starts
    // the erase, and the status is read only after the wait. Bit 0 of the status 0xe0 is clear,
    // which is how a NAND chip reports success.
    expected += std::string("CE on\nCMD  0x60\nADDR ") + row +
                "\nADDR 0x00\nCMD  0xd0\nWAIT 3 polls, 2 busy\nCMD  0x70\nDATA in  0xe0 (x8)\n";
  }
  // Whatever the trace holds before the first chip enable is left out of the comparison. From
  // there it must match to the end, so an extra or missing cycle fails. The assertion has to come
  // first, because substr throws when given npos.
  const std::size_t first = text.find("CE on");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.substr(first), expected);
  unlink(trace.c_str());
}

TEST(Tool, ImageBlocksInTheRangeAreErasedAndNothingElseChanges) {
  const std::string image = temp_path("image");
  // A page in the image is its 2048 data bytes and its 64 spare bytes, matching --chip-oobsize
  // below. The file's size must equal the chip's, here 16 blocks of 135168 bytes.
  constexpr std::size_t kBlock = 64 * 2112;
  std::string bytes(16 * kBlock, '\0');
  // The multiplier 7 is odd, so the pattern runs through all 256 byte values before it repeats. An
  // erased or shifted stretch therefore differs from what was there.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  spit(image, bytes);
  const Outcome r =
      sim_run({"--image", image, "--chip-oobsize", "64", "--chip-blocks", "16", "10", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string after = slurp(image);
  ASSERT_EQ(after.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Blocks 10 to 13, spare bytes included, must read 0xFF. The upper bound is exclusive, so the
    // first byte of block 14 must still hold the pattern.
    const bool erased = i >= 10 * kBlock && i < 14 * kBlock;
    if (after[i] != (erased ? '\xFF' : bytes[i])) {
      // FAIL returns from the test at the first wrong byte, so a wholly wrong image gives one
      // message and not one for each byte.
      FAIL() << "byte " << i << " of block " << i / kBlock;
    }
  }
  unlink(image.c_str());
}

TEST(Tool, BadUsageTouchesNoFile) {
  const std::string image = temp_path("image");
  const std::string trace = temp_path("trace");
  struct Case {
    std::vector<std::string> args;
    // A null err marks the row whose arguments are accepted; the others are refused with exactly
    // this text.
    const char* err;
  };
  const Case cases[] = {
      {{"--chip-bus", "12", "10", "4"},
       "vandrel-sim: --chip-bus: '12' is not 8 or 16 (see --help)\n"},
      {{"--busy", "sometimes", "10", "4"},
       "vandrel-sim: --busy: 'sometimes' is not normal, never, stuck or instant (see --help)\n"},
      {{"--bad", "3,x", "10", "4"},
       "vandrel-sim: --bad: 'x' is not a number or a range A-B (see --help)\n"},
      {{"--bad", "1020-1030", "10", "4"},
       "vandrel-sim: --bad: 1030 is beyond the chip (limit 1024) (see --help)\n"},
      {{"--fail-erase", "7-5", "10", "4"},
       "vandrel-sim: --fail-erase: '7-5' is not a number or a range A-B (see --help)\n"},
      {{"--chip-ppb", "0", "10", "4"},
       "vandrel-sim: --chip-ppb: '0' is not a number from 1 to 4096 (see --help)\n"},
      {{"--frobnicate", "1", "10", "4"}, "vandrel-sim: unknown option --frobnicate (see --help)\n"},
      {{"--", "--help"}, nullptr},  // after "--": an argument of the tool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // The two file options stand before the faulty one, so their paths are already parsed when the
    // error is found. The files must still not appear, which means they may be opened only once
    // the whole command line is accepted.
    std::vector<std::string> args{"--image", image, "--trace", trace};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = sim_run(args);
    // The accepted row really runs, so its image and trace may exist and are removed here. The
    // checks below for absent files do not apply to it.
    if (c.err == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]\n");
      unlink(image.c_str());
      unlink(trace.c_str());
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // temp_path left nothing at these paths, so a file found here can only have come from the
    // refused run.
    EXPECT_NE(access(image.c_str(), F_OK), 0) << "image created";
    EXPECT_NE(access(trace.c_str(), F_OK), 0) << "trace created";
  }
}

// The default chip has 1024 blocks of 64 pages of 2048 + 128 bytes, which gives the 142606336
// bytes in the message. The ten-byte file must be neither padded nor cut to fit.
TEST(Tool, AnImageOfTheWrongSizeIsLeftAlone) {
  const std::string image = temp_path("image");
  spit(image, "not a chip");
  const Outcome r = sim_run({"--image", image, "10", "4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("does not match the chip's 142606336 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(image), "not a chip");
  unlink(image.c_str());
}

// A line stuck at ready: the erase command, which trusts the line, sends block 11's erase while
// the chip still erases block 10; the chip ignores it, and the status the command reads is
// block 10's. The chip says so; the run keeps the line fault's status.
TEST(Tool, FaultOptionsReachTheChip) {
  const Outcome r = sim_run({"--fail-erase", "11,13", "--busy", "never", "10", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "start_block 10, row 3, bus 16, pagesize 2048, ppb 64, oobsize 128\n"
            "__gpio_as_nand_16bit\n"
            "nand erase from block 10 to 12\n"
            "--nand sync timout!!\n"
            "--nand sync timout!!\n"
            "nand erase finished!\n");
  EXPECT_NE(r.err.find("vandrel-sim: chip: command 0x60 while the chip is busy"), std::string::npos)
      << r.err;
  // The same faults with a working ready line: the tool waits for block 10, so block 11's erase
  // reaches the chip and fails as asked. Block 13 is in the fault list but outside the run, which
  // covers blocks 10 and 11.
  const Outcome line_works = sim_run({"--fail-erase", "11,13", "10", "2"});
  EXPECT_EQ(line_works.status, 0);
  EXPECT_NE(line_works.out.find("--Mark one BadBlock: 11\n"), std::string::npos);
  EXPECT_EQ(line_works.err, "");
}

TEST(Tool, HelpListsTheOptions) {
  const Outcome r = sim_run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--image",        "--chip-pagesize", "--chip-oobsize", "--chip-ppb", "--chip-blocks",
        "--chip-bus",     "--chip-onfi",     "--chip-id",      "--bad",      "--fail-erase",
        "--fail-program", "--busy",          "--flip",         "--flips",    "--seed",
        "--pagesize",     "--ppb",           "--oobsize",      "--row",      "--bus",
        "--eccpos",       "--badblockpos",   "--map",          "--trace",    "--version",
        "--do",           "--nand",          "--chip-from"}) {
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  }
}

}  // namespace

// A driver told 2048-byte pages on a 512-byte chip: the chip says each rule the run broke, one
// line each, and the run exits 4, the chip would not have taken it.
TEST(Tool, ARunThatBreaksTheChipsRulesSaysEachAndExitsFour) {
  // The --chip- options fix the chip, and the three parameters are what the driver is told about
  // it. Only the driver's view differs between the two runs below.
  const auto small_chip_read = [](const char* pagesize, const char* oobsize, const char* row) {
    return sim_run({"--chip-pagesize",
                    "512",
                    "--chip-oobsize",
                    "16",
                    "--chip-ppb",
                    "32",
                    "--chip-blocks",
                    "256",
                    "--chip-bus",
                    "8",
                    "--bus",
                    "8",
                    "--pagesize",
                    pagesize,
                    "--oobsize",
                    oobsize,
                    "--row",
                    row,
                    "--do",
                    "read-raw-page",
                    "3",
                    "/dev/null"});
  };
  // The driver sends 0x00, two column and three row bytes, then 0x30, as cycles 1 to 7. A 512-byte
  // chip needs one column and two row bytes, so it goes busy after cycle 4 and objects to cycles
  // 5, 6 and 7. Its 512 + 16 bytes fill cycles 8 to 535, so cycle 536 reads past the page.
  const Outcome r = small_chip_read("2048", "64", "3");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "vandrel-sim: chip: address 0x00 while the chip is busy (cycle 5)\n"
            "vandrel-sim: chip: address 0x00 while the chip is busy (cycle 6)\n"
            "vandrel-sim: chip: command 0x30 while the chip is busy (cycle 7)\n"
            "vandrel-sim: chip: read past the end of the page (cycle 536)\n");
  // The chip's own geometry (its two row cycles among it) breaks none.
  const Outcome own = small_chip_read("512", "16", "2");
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.err, "");
}

namespace {

// --bad on an existing image: a board-tool run that only reads shows the marks and leaves the
// image byte for byte as it was (a verify of a backup never changes the backup); a run that
// changes the chip and a driver operation program them in.
TEST(Tool, BadMarksAnExistingImageOnlyForARunThatMayChangeIt) {
  const std::string image = temp_path("bad-image");
  const std::string out = temp_path("bad-out");
  spit(image, std::string(16 * 64 * 2176, '\xff'));
  const std::string blank = slurp(image);
  struct Case {
    std::vector<std::string> run;
    const char* shows;  // on standard output
    bool image_changes;
  };
  // Block 5 starts at 5 * 128k = 640k = 0xa0000, which is page 5 * 64 = 320. The erase row touches
  // only block 0, already blank, so the marks are the only change it can make to the image. The
  // read-spare row only reads, yet changes the image because it is a driver operation.
  const Case cases[] = {
      {{"--nand", "-q", "bad"}, "bad block 5 at 0xa0000\n", false},
      {{"--nand", "-q", "info"}, "", false},
      {{"--nand", "-q", "dump", "640k"}, "spare 0800  00 00 ff", false},
      {{"--nand", "-q", "read", "0", "-", out}, "", false},
      {{"--nand", "-q", "read", "--raw", "all", out}, "", false},
      {{"--nand", "-q", "verify", "0", image}, "", false},
      {{"--nand", "-q", "erase", "0", "128k"}, "", true},
      {{"--do", "read-spare", "320", "2"}, "00, 00, ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run[1] + " " + c.run[2]);
    // Each case starts from the blank image again, so marks programmed by one case cannot pass for
    // another's.
    spit(image, blank);
    std::vector<std::string> args = {"--image", image, "--chip-blocks", "16", "--bad", "5"};
    args.insert(args.end(), c.run.begin(), c.run.end());
    const Outcome r = sim_run(args);
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out << r.err;
    const std::string after = slurp(image);
    EXPECT_EQ(after != blank, c.image_changes);
    if (c.image_changes) {
      // The marker is the first two spare bytes of the block's first page: five blocks of 64 pages
      // of 2176 bytes, then the page's 2048 data bytes.
      EXPECT_EQ(after.substr(5 * 64 * 2176 + 2048, 2), std::string(2, '\0'));
    }
  }
  std::remove(image.c_str());
  std::remove(out.c_str());
}

}  // namespace

namespace {

// The board tool uses the cache commands where the chip's parameter page states them, and
// --no-cache goes without; the same data land and read back either way.
TEST(Tool, TheCacheCommandsWhereThePageStatesThemAndNoCacheWithout) {
  const std::string image = temp_path("cache-img"), data = temp_path("cache-data");
  // Three whole pages, because cache commands overlap one page with the next and a single page
  // would give them nothing to do.
  std::string bytes(3 * 2048, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  spit(data, bytes);
  struct Case {
    // Kept apart because of their place on the command line: chip options go before --nand, the
    // board tool's own after it.
    std::vector<std::string> chip, tool;
    bool cache;
  };
  const Case cases[] = {
      {{"--chip-cache", "on"}, {}, true},
      {{"--chip-cache", "on"}, {"--no-cache"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache ? "cache" : "no cache");
    // The image goes before each case, so each write starts on a new chip and not on pages the
    // previous case programmed.
    unlink(image.c_str());
    const std::string trace = temp_path("cache-trace");
    std::vector<std::string> args{"--image", image, "--chip-blocks", "16", "--trace", trace};
    args.insert(args.end(), c.chip.begin(), c.chip.end());
    args.push_back("--nand");
    args.push_back("-q");
    args.insert(args.end(), c.tool.begin(), c.tool.end());
    args.insert(args.end(), {"write", "256k", data});
    const Outcome r = sim_run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string t = slurp(trace);
    // 0x15 programs a page through the cache and 0x31 reads on through it. One write command shows
    // both in the trace, since it also reads its pages back. Comparing with c.cache makes the rows
    // without cache fail if either command turns up.
    EXPECT_EQ(t.find("CMD  0x15") != std::string::npos, c.cache);
    EXPECT_EQ(t.find("CMD  0x31") != std::string::npos, c.cache);
    unlink(trace.c_str());
  }
  unlink(image.c_str());
  unlink(data.c_str());
}

}  // namespace
