// vandrel-nand's raw backup and restore and its block test, through vandrel-sim --nand on
// image files: what the chip holds after each, and the lines that name what was passed by.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>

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

  // Runs `run` with standard input a pipe that a thread feeds `input` (the device itself when
  // `input` names /dev/zero).
  template <typename Run>
  Outcome from_stdin(const std::string& input, Run run) {
    const int saved = dup(STDIN_FILENO);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    int fds[2] = {-1, -1};
    std::thread feeder;
    if (input == "/dev/zero") {
      fds[0] = open("/dev/zero", O_RDONLY);
    } else if (pipe(fds) == 0) {
      feeder = std::thread([&input, fd = fds[1]] {
        for (std::size_t at = 0; at < input.size();) {
          const ssize_t n = write(fd, input.data() + at, input.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        close(fd);
      });
    }
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    Outcome r = run();
    dup2(saved, STDIN_FILENO);  // the pipe's read end closed: the feeder ends
    close(saved);
    if (feeder.joinable()) feeder.join();
    sigaction(SIGPIPE, &old, nullptr);
    return r;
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
  // Its record, which no file beside it holds, goes to standard error, -q or not: the one
  // beside the whole-chip backup, word for word.
  std::string record = dir.read("backup.img.geometry");
  record.pop_back();
  EXPECT_EQ(r.err,
            "vandrel-nand: read: the backup's record, for write --raw --record: " + record + "\n");
}

// The restore keeps the copy's bad blocks: marked bad on the chip once the copy is read (or
// left erased and unmarked with --no-mark-bad); a block bad on the chip and in the copy is
// consistent; one bad on the chip alone is a failure, named.
TEST_F(NandRaw, ARestoreKeepsTheCopysBadBlocks) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "all", dir.path("backup.img")}).status, 0);
  const std::string copy = dir.path("backup.img");
  struct Case {
    const char* name;
    bool same_chip;  // onto the board itself, else onto a new chip with block 7 bad
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
    const char* bad_after;
  };
  const char* all_bad =
      "bad block 3 at 0x60000\nbad block 4 at 0x80000\nbad block 7 at 0xe0000\nbad block 12 at "
      "0x180000\n";
  const std::string marked_summary =
      "write failed: blocks restored 12, pages programmed 768, blocks bad on the chip 1, blocks "
      "marked bad in the file 3, bad on the chip too 0, blocks marked 3, bits flipped 0, pages "
      "differing 0\n";
  const Case cases[] = {
      {"marked by default",
       false,
       {},
       1,
       {"write: block 7 (page 448, offset 0x000e0000) tests bad on the chip: left alone, its data "
        "not written\n",
        "write: block 3 (page 192, offset 0x00060000) is marked bad in " + copy +
            ": not programmed, marked bad on the chip\nvandrel-nand: write: block 3 (page 192, "
            "offset 0x00060000) marked bad\n",
        marked_summary},
       all_bad},
      {"--mark-bad, the default", false, {"--mark-bad"}, 1, {marked_summary}, all_bad},
      {"--no-mark-bad",
       false,
       {"--no-mark-bad"},
       1,
       {"write: block 4 (page 256, offset 0x00080000) is marked bad in " + copy +
            ": not programmed, left erased and unmarked (--no-mark-bad)\n",
        "write failed: blocks restored 12, pages programmed 768, blocks bad on the chip 1, "
        "blocks marked bad in the file 3, bad on the chip too 0, blocks marked 0, bits flipped "
        "0, pages differing 0\n"},
       "bad block 7 at 0xe0000\n"},
      {"onto the same chip",
       true,
       {},
       0,
       {"write: block 12 (page 768, offset 0x00180000) is bad on the chip and in " + copy +
            ": left as it is\n",
        "write done: blocks restored 13, pages programmed 832, blocks bad on the chip 0, blocks "
        "marked bad in the file 3, bad on the chip too 3, blocks marked 0, bits flipped 0, pages "
        "differing 0\n"},
       "bad block 3 at 0x60000\nbad block 4 at 0x80000\nbad block 12 at 0x180000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = c.same_chip ? "same.img" : "new.img";
    vt::remove_tree(dir.path(image));
    if (c.same_chip) dir.write(image, dir.read("board.img"));
    std::vector<std::string> tool{"write", "--raw"};
    tool.insert(tool.end(), c.options.begin(), c.options.end());
    tool.insert(tool.end(), {"0", copy});
    const std::vector<std::string> faults =
        c.same_chip ? std::vector<std::string>{} : std::vector<std::string>{"--bad", "7"};
    const Outcome r = nand(image, faults, tool);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.err.find("vandrel-nand: " + line), std::string::npos) << r.err;
    }
    const bool marks = c.options.empty() || c.options[0] == "--mark-bad";
    for (int b = 0; b < kBlocks; ++b) {
      SCOPED_TRACE(b);
      const bool copy_bad = b == 3 || b == 4 || b == 12;
      if (copy_bad && !c.same_chip) {
        EXPECT_EQ(erased(block_of(image, b)), !marks);
      } else if (b != 7 || c.same_chip) {
        EXPECT_EQ(block_of(image, b), block_of("backup.img", b));
      }
    }
    EXPECT_EQ(bad_list(image), c.bad_after);
  }
}

// The round trip: a board with a factory-bad block, a retired one and one marked by hand, backed
// up, restored onto itself and onto a new chip: the data verify on every image, and each has the
// board's bad blocks.
TEST_F(NandRaw, ABackupRestoresOntoTheSameChipAndANewOne) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"-q", "read", "--raw", "all", dir.path("backup.img")}).status,
            0);
  dir.write("same.img", dir.read("board.img"));
  for (const char* image : {"same.img", "new.img"}) {
    SCOPED_TRACE(image);
    Outcome r = nand(image, {}, {"-q", "write", "--raw", "0", dir.path("backup.img")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = nand(image, {}, {"-q", "verify", "512k", dir.path("data.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bad_list(image), bad_list("board.img"));
  }
}

// A copy that would mark more blocks than the chip may have bad is refused before any mark: a
// file up front, nothing touched.
TEST_F(NandRaw, ACopyOfMostlyBadBlocksMarksNothing) {
  // Five blocks of zeros: five marks, one more than the parameter page allows a 16-block chip.
  dir.write("zeros.bin", std::string(5 * kBlockStored, '\0'));
  Outcome r =
      nand("new.img", {}, {"write", "--raw", "--force-geometry", "0", dir.path("zeros.bin")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("vandrel-nand: write: " + dir.path("zeros.bin") +
                       " holds 5 blocks marked bad: a restore marks at most 4, the most bad blocks "
                       "the chip may have; nothing marked (--no-mark-bad restores them erased and "
                       "unmarked)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(dir.exists("new.img"));
  // Four are taken, and marked.
  dir.write("zeros.bin", std::string(4 * kBlockStored, '\0'));
  r = nand("new.img", {}, {"-q", "write", "--raw", "--force-geometry", "0", dir.path("zeros.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bad_list("new.img"),
            "bad block 0 at 0x0\nbad block 1 at 0x20000\nbad block 2 at 0x40000\nbad block 3 at "
            "0x60000\n");
}

// Raw bit errors up to what a codeword corrects are the chip's, reported as flips: a 512-byte
// step with its 7 parity bytes at eccpos, the rest of the spare area, a boot step; one more is a
// difference, named with its page and byte, once a second read shows the same bits wrong. The
// marker bytes of the pages the bad-block test reads allow none.
TEST_F(NandRaw, TheReadBackToleratesACodewordsStrengthOfFlips) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0", "128k", dir.path("b.img")}).status, 0);
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0xa0000", "128k", dir.path("c.img")}).status,
            0);
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> flips;  // page, byte: bit 1 of each flipped on every read
    int status;
    const char* line;
  };
  const auto run = [](int page, int first, int n) {
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < n; ++i) v.emplace_back(page, first + i);
    return v;
  };
  const auto with = [](std::vector<std::pair<int, int>> a,
                       const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const char* five = " in 5 bits (5 in one codeword) on two reads, the first at byte ";
  const Case cases[] = {
      {"4 in a step", run(330, 600, 4), 0,
       "write: page 330 (block 5, offset 0x000a5000) read back with 4 flipped bits, none past "
       "what its code corrects: the chip's own bit errors\n"},
      {"5 in a step", run(330, 600, 5), 1,
       "write: page 330 (block 5, offset 0x000a5000) differs from "},
      // Step 1's parity: spare bytes 31 to 37.
      {"3 in a step, 2 in its parity", with(run(330, 600, 3), {{330, 2048 + 31}, {330, 2048 + 37}}),
       1, five},
      {"2 in a step, 2 in its parity, 4 in another",
       with(with(run(330, 600, 2), {{330, 2048 + 31}, {330, 2048 + 37}}), run(330, 10, 4)), 0,
       "read back with 8 flipped bits"},
      {"4 in the spare area's rest", run(330, 2100, 4), 0, "read back with 4 flipped bits"},
      {"5 in the spare area's rest", with(run(330, 2100, 4), {{330, 2048 + 2}}), 1, five},
      // One flipped bit on a marker reads good by the marker rule, and is a difference still.
      {"a marker byte of a block's first page",
       {{320, 2048}},
       1,
       "write: page 320 (block 5, offset 0x000a0000) differs from "},
      {"a marker byte of a block's last page",
       {{383, 2049}},
       1,
       "write: page 383 (block 5, offset 0x000bf800) differs from "},
      {"a marker byte of another page", {{330, 2048}}, 0, "read back with 1 flipped bits"},
      // The boot area's data page 2: boot steps of 256 bytes, 24 bits each.
      {"20 in a boot step", run(2, 300, 20), 0,
       "write: page 2 (block 0, offset 0x00001000) read back with 20 flipped bits"},
      {"25 in a boot step", run(2, 300, 25), 1,
       "write: page 2 (block 0, offset 0x00001000) differs from "},
      // Its parity: bytes 39 to 77 of the parity page after it.
      {"20 in a boot step, 4 in its parity", with(run(2, 300, 20), run(3, 40, 4)), 0,
       "write: page 2 (block 0, offset 0x00001000) read back with 20 flipped bits"},
      {"20 in a boot step, 5 in its parity", with(run(2, 300, 20), run(3, 40, 5)), 1,
       "write: page 2 (block 0, offset 0x00001000) differs from "},
      {"24 in a boot step's parity", run(3, 40, 24), 0,
       "write: page 3 (block 0, offset 0x00001800) read back with 24 flipped bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults;
    for (const auto& [page, byte] : c.flips) {
      faults.insert(faults.end(),
                    {"--flip", std::to_string(page) + ":" + std::to_string(byte) + ":1"});
    }
    vt::remove_tree(dir.path("copy.img"));
    const bool boot = c.flips[0].first < 64;
    const Outcome r =
        nand("copy.img", faults,
             {"write", "--raw", boot ? "0" : "640k", dir.path(boot ? "b.img" : "c.img")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

// Random flips of one read (--flips) are not the chip's: a page over what its codes correct is
// read again, and only the bits wrong on both reads count.
TEST_F(NandRaw, RandomReadFlipsPassOnTheSecondRead) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0xa0000", "128k", dir.path("c.img")}).status,
            0);
  int reread = 0;
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::string> faults{"--flips", "1", "--seed", std::to_string(seed)};
    // Step 1 of page 330 at its strength: a random flip there puts it over on one read.
    for (int i = 0; i < 4; ++i) {
      faults.insert(faults.end(), {"--flip", "330:" + std::to_string(600 + i) + ":1"});
    }
    vt::remove_tree(dir.path("copy.img"));
    const Outcome r = nand("copy.img", faults, {"write", "--raw", "640k", dir.path("c.img")});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.err.find("flipped bits on both reads") != std::string::npos) ++reread;
  }
  EXPECT_GT(reread, 0);
  // The block test alike: four flips that stay in a step of page 65, one more at random in every
  // read (some seeds put it in that step), and every run passes.
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::string> faults{"--flips", "1", "--seed", std::to_string(seed)};
    for (int i = 0; i < 4; ++i) {
      faults.insert(faults.end(), {"--flip", "65:" + std::to_string(100 + i) + ":0"});
    }
    vt::remove_tree(dir.path("t.img"));
    const Outcome r = nand("t.img", faults, {"-q", "test", "--yes", "128k", "128k"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A backup carries its geometry beside it, in the capture's form (vandrel-sim --chip-from reads
// it); a restore takes the copy only onto that geometry, and a copy without its record only with
// --force-geometry.
TEST_F(NandRaw, ABackupCarriesItsGeometryAndARestoreHoldsTheChipToIt) {
  // 34 blocks of 2048 + 64 bytes are exactly 33 of 2048 + 128: only the record tells them apart.
  const std::vector<std::string> small{"--chip-blocks", "64", "--chip-oobsize", "64"};
  std::vector<std::string> args{"--image", dir.path("small.img")};
  args.insert(args.end(), small.begin(), small.end());
  args.insert(args.end(), {"--nand", "-q", "read", "--raw", "0", "34x", dir.path("b.img")});
  args[args.size() - 2] = std::to_string(34 * 128 * 1024);
  Outcome r = vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string record = dir.read("b.img.geometry");
  EXPECT_EQ(record.find("{\"id\":[90,"), 0u) << record;
  EXPECT_NE(record.find(",\"geometry\":{\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":16,"
                        "\"row\":3,\"blocks\":64,\"eccpos\":24,\"badblockpos\":0},"
                        "\"bad_blocks\":null}\n"),
            std::string::npos)
      << record;
  EXPECT_EQ(record.find('\n'), record.size() - 1);
  // The record is a capture: the simulator makes its chip from it.
  r = vt::run_command(vandrel_sim_main, "vandrel-sim",
                      {"--chip-from", dir.path("b.img.geometry"), "--nand", "-q", "bad"});
  EXPECT_EQ(r.status, 0) << r.err;

  const std::string big = "vandrel-nand: write: " + dir.path("b.img");
  struct Case {
    const char* name;
    std::vector<std::string> tool;
    int status;
    std::string line;
  };
  dir.write("c.img", dir.read("b.img"));
  dir.write("not.json", "pagesize 2048\n");
  const Case cases[] = {
      {"another geometry",
       {"write", "--raw", "0", dir.path("b.img")},
       2,
       big + " was backed up with pagesize 2048, oobsize 64, ppb 64, bus 16, blocks 64 (" +
           dir.path("b.img.geometry") +
           "), the geometry in use is pagesize 2048, oobsize 128, ppb 64, bus 16, blocks 64: "
           "refused (--force-geometry restores it all the same)\n"},
      {"no record",
       {"write", "--raw", "0", dir.path("c.img")},
       2,
       "vandrel-nand: write: " + dir.path("c.img") +
           " has no record of the geometry it was backed up with (no " +
           dir.path("c.img.geometry") +
           " beside it): --record PATH gives it, --force-geometry restores it by the geometry in "
           "use\n"},
      {"not a record",
       {"write", "--raw", "--record", dir.path("not.json"), "0", dir.path("c.img")},
       2,
       "vandrel-nand: write: " + dir.path("not.json") +
           " is not the record of a backup: not JSON: not a JSON value (at byte 0)\n"},
      {"a contradicted read",
       {"-q", "--oobsize", "64", "read", "--raw", "0", "128k", dir.path("x")},
       2,
       "vandrel-nand: read: the options contradict the parameter page: --oobsize 64 (the page: "
       "128); --force-geometry goes ahead by the options\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::remove_tree(dir.path("new.img"));
    std::vector<std::string> a{"--image", dir.path("new.img"), "--chip-blocks", "64", "--nand"};
    a.insert(a.end(), c.tool.begin(), c.tool.end());
    r = vt::run_command(vandrel_sim_main, "vandrel-sim", a);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.line);
    EXPECT_FALSE(dir.exists("new.img"));
    EXPECT_FALSE(dir.exists("x"));
    EXPECT_FALSE(dir.exists("x.geometry"));
  }
  // Without a parameter page, options the ID contradicts refuse a backup as well.
  r = vt::run_command(vandrel_sim_main, "vandrel-sim",
                      {"--chip-onfi", "off", "--chip-blocks", "16", "--nand", "-q", "--bus", "8",
                       "read", "--raw", "0", "128k", dir.path("x")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-nand: read: the options contradict the ID: --bus 8 (the ID: 16); "
            "--force-geometry goes ahead by the options\n");
  EXPECT_FALSE(dir.exists("x"));
  // Its own geometry takes it, whole.
  args = {"--image", dir.path("small2.img")};
  args.insert(args.end(), small.begin(), small.end());
  args.insert(args.end(), {"--nand", "-q", "write", "--raw", "0", dir.path("b.img")});
  r = vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.read("small2.img") == dir.read("small.img"));
}

// A restore from a stream is checked at both ends: an empty one is refused as an empty file, one
// longer than the place fails and says so, and the marks wait for its clean end.
TEST_F(NandRaw, AStreamIsCheckedAtBothEnds) {
  make_board();
  ASSERT_EQ(nand("board.img", {}, {"read", "--raw", "0xa0000", "256k", dir.path("two.img")}).status,
            0);
  const std::string two = dir.read("two.img");
  const std::string zeros(kBlockStored, '\0');
  const std::string record = dir.path("two.img.geometry");
  struct Case {
    const char* name;
    std::string input;
    std::string place;
    int status;
    std::string line;
    const char* bad_after;
  };
  const Case cases[] = {
      {"empty", "", "0", 2, "write: standard input is empty: nothing to restore\n", ""},
      {"longer than the chip", two + zeros + std::string(100, 'x'), "0x1a0000", 1,
       "write: standard input holds more than fits from block 13 (page 832, offset 0x001a0000) to "
       "the chip's end: at least 100 bytes were left, not written; nothing marked\n",
       ""},
      {"cut short after a bad copy", two + zeros + zeros.substr(0, 4096), "0", 1,
       "write: standard input ends 4096 bytes into a block: not whole blocks of 64 pages of 2176 "
       "bytes; the rest not written\n",
       ""},
      {"whole, with a bad copy", two + zeros, "0", 0,
       "write: block 2 (page 128, offset 0x00040000) marked bad\n", "bad block 2 at 0x40000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::remove_tree(dir.path("new.img"));
    const Outcome r = from_stdin(c.input, [&] {
      return nand("new.img", {}, {"write", "--raw", "--record", record, c.place, "-"});
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("vandrel-nand: " + c.line), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_FALSE(dir.exists("new.img"));
    } else {
      EXPECT_EQ(bad_list("new.img"), c.bad_after);
    }
  }
  // Without a record a stream is refused; /dev/zero, with --force-geometry, is a copy of bad
  // blocks only, refused before one mark.
  Outcome r = from_stdin(two, [&] { return nand("new.img", {}, {"write", "--raw", "0", "-"}); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-nand: write: standard input has no record of the geometry it was backed up "
            "with: --record PATH gives the one read --raw made, --force-geometry restores it by "
            "the geometry in use\n");
  vt::remove_tree(dir.path("new.img"));
  r = from_stdin("/dev/zero", [&] {
    return nand("new.img", {}, {"-q", "write", "--raw", "--force-geometry", "0", "-"});
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-nand: write: standard input holds more than 4 blocks marked bad: a restore "
            "marks at most 4, the most bad blocks the chip may have; nothing marked (--no-mark-bad "
            "restores them erased and unmarked)\n");
  EXPECT_EQ(bad_list("new.img"), "");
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
  const Outcome r =
      nand("t.img", {"--trace", dir.path("trace.txt")},
           {"-q", "write", "--raw", "--skip-ff", "--force-geometry", "128k", dir.path("one.bin")});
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
      {{"write", "--mark-bad", "0", big}, "--mark-bad and --no-mark-bad go with write --raw"},
      {{"write", "--no-mark-bad", "0", big}, "--mark-bad and --no-mark-bad go with write --raw"},
      {{"read", "--record", "r", "0", "1", "x"}, "--record goes with write --raw"},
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

// The block test's read backs count flips per 512 bytes of the main area and the spare area, 4
// in each; a marker byte of a block's first or last page allows none.
TEST_F(NandRaw, TheBlockTestToleratesAStepsStrengthOfFlips) {
  struct Case {
    const char* name;
    std::vector<std::string> flips;  // page:byte:bit, on every read
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"4 in a step", {"65:10:0", "65:11:0", "65:12:0", "65:13:0"}, 0, "bits flipped 16\n"},
      {"5 in a step",
       {"65:10:0", "65:11:0", "65:12:0", "65:13:0", "65:14:0"},
       1,
       "test: page 65 (block 1, offset 0x00020800) failed: it does not read erased after its "
       "erase, 5 bits (5 in one step) not 1 on two reads, the first at byte 10 of the page as "
       "stored (main area)\n"},
      {"4 in the spare area",
       {"65:2048:0", "65:2049:0", "65:2050:0", "65:2100:0"},
       0,
       "bits flipped 16\n"},
      {"a marker byte of the first page",
       {"64:2049:3"},
       1,
       "test: page 64 (block 1, offset 0x00020000) failed: it does not read erased after its "
       "erase, 1 bit (1 in one step) not 1 on two reads, the first at byte 2049 of the page as "
       "stored (spare byte 1)\n"},
      {"a marker byte of the last page",
       {"127:2048:0"},
       1,
       "test: page 127 (block 1, offset 0x0003f800) failed: it does not read erased after its "
       "erase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults;
    for (const std::string& f : c.flips) faults.insert(faults.end(), {"--flip", f});
    vt::remove_tree(dir.path("t.img"));
    const Outcome r = nand("t.img", faults, {"test", "--yes", "128k", "128k"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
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
            "erased after its erase, 5 bits (5 in one step) not 1 on two reads, the first at byte "
            "2048 of the page as stored (spare byte 0)\n");
}

}  // namespace
