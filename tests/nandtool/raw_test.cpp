// vandrel-nand's raw backup and restore and its block test, through vandrel-sim --nand on
// image files: what the chip holds after each, and the lines that name what was passed by.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kBlockStored = 64 * kStored;
constexpr int kBlocks = 16;

class NandRaw : public ::testing::Test {
 protected:
  // vandrel-sim --image IMAGE --chip-blocks 16 SIM... then --nand TOOL... or --do ...
  Outcome sim(const std::string& image, std::vector<std::string> args) {
    args.insert(args.begin(), {"--image", dir.path(image), "--chip-blocks", "16"});
    return vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  }
  Outcome nand(const std::string& image, std::vector<std::string> faults,
               const std::vector<std::string>& tool) {
    faults.push_back("--nand");
    faults.insert(faults.end(), tool.begin(), tool.end());
    return sim(image, faults);
  }
  std::string block_of(const std::string& image, int b) {
    return dir.read(image).substr(b * kBlockStored, kBlockStored);
  }
  static bool erased(const std::string& bytes) {
    return bytes.find_first_not_of('\xff') == std::string::npos;
  }
  std::string bad_list(const std::string& image) { return nand(image, {}, {"-q", "bad"}).out; }
  // The board: data from block 4 on (page 266 fails to program: block 4 retired, the data go
  // on in block 5), block 3 bad from the factory, block 12 marked bad by hand.
  void make_board() {
    const auto data = vt::random_bytes(300 * 1024, 7);
    dir.write("data.bin", std::string(data.begin(), data.end()));
    ASSERT_EQ(sim("board.img", {"--bad", "3", "--fail-program", "266", "--do", "program-pages",
                                "256", dir.path("data.bin")})
                  .status,
              0);
    ASSERT_EQ(sim("board.img", {"--do", "mark-bad", "12"}).status, 0);
    ASSERT_EQ(bad_list("board.img"),
              "bad block 3 at 0x60000\nbad block 4 at 0x80000\nbad block 12 at 0x180000\n");
  }

  vt::Scratch dir;
};

// A whole-chip backup is the chip's image as it is; opened as an image it is the same chip: the
// same bad blocks, the same data read through the ECC.
TEST_F(NandRaw, ABackupIsTheChipAsStored) {
  make_board();
  Outcome r = nand("board.img", {}, {"read", "--raw", "all", dir.path("backup.img")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vandrel-nand: read done: blocks 16, pages 1024\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("backup.img"), dir.read("board.img"));
  EXPECT_EQ(bad_list("backup.img"), bad_list("board.img"));
  for (const char* image : {"board.img", "backup.img"}) {
    const std::string out = std::string(image) + ".data";
    ASSERT_EQ(sim(image, {"--do", "read-pages", "256", "150", dir.path(out)}).status, 0);
  }
  EXPECT_EQ(dir.read("backup.img.data"), dir.read("board.img.data"));
  EXPECT_EQ(dir.read("board.img.data").substr(0, 300 * 1024), dir.read("data.bin"));

  // A part of the chip to standard output: blocks 4 and 5, as stored.
  r = nand("board.img", {}, {"-q", "read", "--raw", "0x80000", "256k", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, block_of("board.img", 4) + block_of("board.img", 5));
}

// The restore puts every block back as stored but those it names: one bad on the new chip
// (left alone, status 1), and those marked bad in the backup (not programmed; marked only with
// --mark-bad).
TEST_F(NandRaw, ARestoreEqualsTheBackupButTheBlocksItNames) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "all", dir.path("backup.img")}).status, 0);
  struct Case {
    bool mark_bad;
    const char* bad_after;
  };
  for (const Case c : {Case{false, "bad block 7 at 0xe0000\n"},
                       Case{true,
                            "bad block 3 at 0x60000\nbad block 4 at 0x80000\nbad block 7 at "
                            "0xe0000\nbad block 12 at 0x180000\n"}}) {
    SCOPED_TRACE(c.mark_bad);
    const std::string image = c.mark_bad ? "marked.img" : "erased.img";
    std::vector<std::string> tool{"write", "--raw", "0", dir.path("backup.img")};
    if (c.mark_bad) tool.insert(tool.begin() + 1, "--mark-bad");
    const Outcome r = nand(image, {"--bad", "7"}, tool);
    EXPECT_EQ(r.status, 1);
    const std::string how = c.mark_bad ? "not programmed\n"
                                       : "not programmed, left erased "
                                         "(--mark-bad marks it)\n";
    for (const char* line :
         {"vandrel-nand: write: block 3 (page 192, offset 0x00060000) is marked bad in ",
          "vandrel-nand: write: block 4 (page 256, offset 0x00080000) is marked bad in ",
          "vandrel-nand: write: block 12 (page 768, offset 0x00180000) is marked bad in "}) {
      EXPECT_NE(r.err.find(line + dir.path("backup.img") + ": " + how), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("vandrel-nand: write: block 7 (page 448, offset 0x000e0000) tests bad "
                         "on the chip: left alone, its data not written\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("vandrel-nand: write failed: blocks restored 12, pages "
                                     "programmed 768, blocks bad on the chip 1, blocks marked "
                                     "bad in the file 3, blocks marked ") +
                         (c.mark_bad ? "3" : "0") + ", bits flipped 0, pages differing 0\n"),
              std::string::npos)
        << r.err;
    for (int b = 0; b < kBlocks; ++b) {
      SCOPED_TRACE(b);
      if (b == 3 || b == 4 || b == 12) {
        EXPECT_EQ(erased(block_of(image, b)), !c.mark_bad);
      } else if (b != 7) {
        EXPECT_EQ(block_of(image, b), block_of("backup.img", b));
      }
    }
    EXPECT_EQ(bad_list(image), c.bad_after);
  }
}

// Raw bit errors up to a step's strength are the chip's, reported as flips; one more in a step
// is a difference, named with its page and byte.
TEST_F(NandRaw, TheReadBackToleratesAStepsStrengthOfFlips) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0xa0000", "128k", dir.path("b.img")}).status,
            0);
  struct Case {
    int flips;  // in page 330's second step
    int status;
    const char* line;
  };
  const Case cases[] = {
      {4, 0,
       "vandrel-nand: write: page 330 (block 5, offset 0x000a5000) read back with 4 flipped bits, "
       "at most 4 in a step: the chip's own bit errors\n"},
      {5, 1, "vandrel-nand: write: page 330 (block 5, offset 0x000a5000) differs from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flips);
    std::vector<std::string> faults;
    for (int i = 0; i < c.flips; ++i) {
      faults.insert(faults.end(), {"--flip", "330:" + std::to_string(600 + i) + ":1"});
    }
    const Outcome r = nand("copy.img", faults, {"write", "--raw", "640k", dir.path("b.img")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(" in 5 bits (5 in one step), the first at byte 600 of the page as "
                           "stored (main area): "),
                std::string::npos)
          << r.err;
    }
  }
}

// A block that will not erase is named and left unmarked, the rest restored; the hint it gives
// is a command line that marks it.
TEST_F(NandRaw, ARestoreNamesABlockThatWillNotEraseWithAHintThatMarksIt) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0xa0000", "256k", dir.path("b.img")}).status,
            0);
  Outcome r =
      nand("copy.img", {"--fail-erase", "5"}, {"write", "--raw", "640k", dir.path("b.img")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vandrel-nand: write: block 5 (page 320, offset 0x000a0000) did not erase: "
                       "not programmed; it is not marked bad (markbad 0xa0000 marks it)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(block_of("copy.img", 6), block_of("b.img", 1));
  r = nand("copy.img", {}, {"markbad", "0xa0000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bad_list("copy.img"), "bad block 5 at 0xa0000\n");
}

// --skip-ff programs only the pages that hold something: one program, of page 64.
TEST_F(NandRaw, SkipFfLeavesErasedPagesUnprogrammed) {
  std::string block(kBlockStored, '\xff');
  block.replace(0, 5, "hello");
  dir.write("one.bin", block);
  const Outcome r = nand("t.img", {"--trace", dir.path("trace.txt")},
                         {"-q", "write", "--raw", "--skip-ff", "128k", dir.path("one.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = dir.read("trace.txt");
  std::size_t programs = 0;
  for (std::size_t at = 0; (at = trace.find("CMD  0x80\n", at)) != std::string::npos; ++at) {
    ++programs;
  }
  EXPECT_EQ(programs, 1u);
  EXPECT_NE(trace.find("CMD  0x80\nADDR 0x00\nADDR 0x00\nADDR 0x40\nADDR 0x00\nADDR 0x00\n"
                       "DATA out 2176 bytes (1088 x16)\nCMD  0x10\n"),
            std::string::npos);
  EXPECT_EQ(block_of("t.img", 1), block);
}

// An odd spare area on a 16-bit bus: the page's last byte never crosses the bus. The backup
// holds 0xFF there whatever the chip holds, and a restore does not send it (the program's data
// cycles stop a byte short), so the chip keeps it erased; on an 8-bit bus every byte moves.
TEST_F(NandRaw, TheByteA16BitBusCannotMoveIsFfInABackupAndNotRestored) {
  constexpr std::size_t kOddStored = 2048 + 65;
  struct Case {
    const char* bus;
    const char* program;  // the data cycles of each page's program
    char last;            // the last byte of each page in the backup and then on the chip
  };
  const Case cases[] = {
      {"16",
       "CMD  0x80\nADDR 0x00\nADDR 0x00\nADDR 0x40\nADDR 0x00\nADDR 0x00\n"
       "DATA out 2112 bytes (1056 x16)\nCMD  0x10\n",
       '\xff'},
      {"8",
       "CMD  0x80\nADDR 0x00\nADDR 0x00\nADDR 0x40\nADDR 0x00\nADDR 0x00\n"
       "DATA out 2113 bytes (2113 x8)\nCMD  0x10\n",
       '\x5a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    const std::vector<std::string> chip{"--chip-oobsize", "65", "--chip-bus", c.bus};
    // Block 1 as a chip holds it: every byte data, the markers 0xFF, each last byte 0x5a.
    const auto random = vt::random_bytes(64 * kOddStored, 23);
    std::string block(random.begin(), random.end());
    for (std::size_t p = 0; p < 64; ++p) {
      block.replace(p * kOddStored + 2048, 2, 2, '\xff');
      block[p * kOddStored + kOddStored - 1] = '\x5a';
    }
    std::string image(kBlocks * 64 * kOddStored, '\xff');
    image.replace(64 * kOddStored, block.size(), block);
    const std::string chip_image = std::string("chip") + c.bus + ".img";
    const std::string copy = std::string("copy") + c.bus + ".img";
    const std::string backup = std::string("backup") + c.bus + ".bin";
    dir.write(chip_image, image);

    Outcome r = nand(chip_image, chip, {"-q", "read", "--raw", "128k", "128k", dir.path(backup)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = block;
    for (std::size_t p = 0; p < 64; ++p) want[p * kOddStored + kOddStored - 1] = c.last;
    EXPECT_TRUE(dir.read(backup) == want);

    // The backup's last bytes as the chip held them: a bus that cannot send them leaves them
    // erased, and the read back does not count them as a difference.
    dir.write(backup, block);
    std::vector<std::string> traced = chip;
    traced.insert(traced.end(), {"--trace", dir.path("trace.txt")});
    r = nand(copy, traced, {"-q", "write", "--raw", "128k", dir.path(backup)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dir.read("trace.txt").find(c.program), std::string::npos);
    const std::string now = dir.read(copy);
    ASSERT_EQ(now.size(), image.size());
    EXPECT_TRUE(now.substr(64 * kOddStored, block.size()) == want);
  }
}

// Refused before anything is touched: the image is never created.
TEST_F(NandRaw, RefusalsTouchNothing) {
  dir.write("short.bin", std::string(kBlockStored + 1, '\xff'));
  dir.write("big.bin", std::string(2 * kBlockStored, '\xff'));
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const std::string shorter = dir.path("short.bin"), big = dir.path("big.bin");
  const Case cases[] = {
      {{"write", "--raw", "0", shorter},
       "holds 139265 bytes: not whole blocks of 64 pages of 2176 "
       "bytes as stored (2048 main, 128 spare)"},
      {{"write", "--raw", "0x1e0000", big},
       "holds 2 blocks: 1 fit from block 15 (page 960, offset 0x001e0000) to the chip's end"},
      {{"write", "--raw", "4096", big}, "4096 is not on a block boundary"},
      {{"write", "--mark-bad", "0", big}, "--mark-bad goes with write --raw"},
      {{"read", "--raw", "0", "3", "x"}, "not on a block boundary"},
      {{"read", "--raw", "most", "x"}, "read: PLACE \"most\" is not a number of bytes"},
      {{"erase", "--raw", "0", "1"}, "--raw: only read and write take it"},
      {{"test", "0", "128k"},
       "test: it erases and programs every block it tests, and their data "
       "are lost: --yes goes ahead"},
      {{"test", "--yes", "0", "3m"}, "runs past the chip's end"},
      {{"read", "--mark", "0", "1", "x"}, "--mark: only test takes it"},
      {{"--parts", "gen_nand:256k(boot)ro,-(rootfs)", "write", "--raw", "0", big},
       "write: partition boot is read-only (ro)"},
      {{"--parts", "gen_nand:256k(boot)ro,-(rootfs)", "test", "--yes", "boot"},
       "test: partition boot is read-only (ro)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const Outcome r = nand("new.img", {}, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("new.img"));
    EXPECT_FALSE(dir.exists("x"));
  }
  // The whole chip needs its size.
  const Outcome r =
      vt::run_command(vandrel_sim_main, "vandrel-sim",
                      {"--chip-onfi", "off", "--nand", "read", "--raw", "all", dir.path("x")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("read: all: the chip's size is not known"), std::string::npos) << r.err;
}

// The block test: a block whose program fails and one whose erase fails are named with the
// step, marked only with --mark; the others end erased, the factory-bad one keeps its marker.
TEST_F(NandRaw, TheBlockTestNamesAndMarksTheBlocksThatFail) {
  const std::vector<std::string> faults{"--bad", "2", "--fail-program", "200", "--fail-erase", "4"};
  for (const bool mark : {false, true}) {
    SCOPED_TRACE(mark);
    std::vector<std::string> tool{"test", "--yes", "0", "1m"};
    if (mark) tool.insert(tool.begin() + 1, "--mark");
    const Outcome r = nand("t.img", faults, tool);
    EXPECT_EQ(r.status, 1);
    const std::string marked3 =
        mark ? "vandrel-nand: test: block 3 (page 192, offset 0x00060000) marked bad\n" : "";
    const std::string marked4 =
        mark ? "vandrel-nand: test: block 4 (page 256, offset 0x00080000) marked bad\n" : "";
    EXPECT_EQ(r.err,
              "vandrel-nand: geometry: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, blocks "
              "16 from the parameter page\n"
              "vandrel-nand: test: block 2 (page 128, offset 0x00040000) tests bad: passed over, "
              "its marker kept\n"
              "vandrel-nand: test: page 200 (block 3, offset 0x00064000) failed: the pattern 0x55 "
              "did not program\n" +
                  marked3 +
                  "vandrel-nand: test: block 4 (page 256, offset 0x00080000) failed: its erase\n" +
                  marked4 + "vandrel-nand: test failed: blocks tested 7, failed 2, marked " +
                  (mark ? "2" : "0") + ", passed over 1, bits flipped 0\n");
    if (mark) break;
    EXPECT_EQ(bad_list("t.img"), "bad block 2 at 0x40000\n");
  }
  EXPECT_EQ(bad_list("t.img"),
            "bad block 2 at 0x40000\nbad block 3 at 0x60000\nbad block 4 at 0x80000\n");
  for (int b : {0, 1, 5, 6, 7}) EXPECT_TRUE(erased(block_of("t.img", b))) << b;
}

// A partition by its name: its blocks alone.
TEST_F(NandRaw, TheBlockTestTakesAPartition) {
  const Outcome r =
      nand("t.img", {}, {"--parts", "gen_nand:1m(boot)ro,-(rootfs)", "test", "--yes", "rootfs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("vandrel-nand: test done: blocks tested 8, failed 0, marked 0, passed "
                       "over 0, bits flipped 0\n"),
            std::string::npos)
      << r.err;
}

// Patterns over main and spare: a block whose page reads back wrong fails the step.
TEST_F(NandRaw, TheBlockTestReadsEveryPatternBack) {
  std::vector<std::string> faults;
  for (int i = 0; i < 5; ++i)
    faults.insert(faults.end(), {"--flip", "65:" + std::to_string(2048 + i) + ":0"});
  const Outcome r = nand("t.img", faults, {"-q", "test", "--yes", "128k", "128k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vandrel-nand: test: page 65 (block 1, offset 0x00020800) failed: it does not read "
            "erased after its erase, 5 bits (5 in one step) not 1, the first at byte 2048 of the "
            "page as stored (spare byte 0)\n");
}

}  // namespace
