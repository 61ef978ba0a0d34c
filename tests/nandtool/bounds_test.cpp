// Where vandrel-nand's operations may act and where their products go, through vandrel-sim
// --nand in-process: a FILE that is standard output, a `-` partition on a chip of unknown size,
// byte places bounded by their partition, LENGTH 0 and `-`, the rules of a mark. Each row runs
// on a fresh image and checks the status, the one line, the image byte for byte and the files.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nandtool/nand_main.h"
#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

constexpr std::size_t kPage = 2048;
constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kBlock = 64 * kPage;
constexpr std::size_t kBlockStored = 64 * kStored;
// 128 blocks: loader 0-7, env 8-31 (ro), kernel 32-79, rootfs 80-127.
constexpr const char* kParts = "1m(loader),3m(env)ro,6m(kernel),-(rootfs)";

struct Case {
  std::vector<std::string> sim;   // vandrel-sim's options before --nand
  std::vector<std::string> tool;  // FILE names are in the scratch folder
  int status;
  const char* says;                     // a line (or part of one) on standard error; "" for none
  std::size_t out = std::string::npos;  // bytes on standard output, when checked
};

std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

class NandBounds : public ::testing::Test {
 protected:
  // The image the rows start from: erased, with data written by the tool at 256k and in the
  // chip's last block.
  void SetUp() override {
    dir.write("board.img", std::string(128 * kBlockStored, '\xff'));
    const std::vector<std::uint8_t> a = vt::random_bytes(kBlock, 7),
                                    b = vt::random_bytes(kBlock, 8);
    at_256k.assign(a.begin(), a.end());
    last.assign(b.begin(), b.end());
    dir.write("a.bin", at_256k);
    dir.write("b.bin", last);
    ASSERT_EQ(on_image({}, {"-q", "write", "256k", dir.path("a.bin")}).status, 0);
    ASSERT_EQ(on_image({}, {"-q", "write", "0xfe0000", dir.path("b.bin")}).status, 0);
    base = dir.read("board.img");
  }
  Outcome on_image(std::vector<std::string> sim, const std::vector<std::string>& tool,
                   const std::vector<std::string>& chip = {"--chip-blocks", "128"}) {
    sim.insert(sim.begin(), chip.begin(), chip.end());
    sim.insert(sim.begin(), {"--image", dir.path("board.img")});
    sim.push_back("--nand");
    sim.insert(sim.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
  }
  // Runs each row on the base image; a row with status 2 leaves it and the folder as they
  // were.
  void run_rows(const std::vector<Case>& cases,
                const std::vector<std::string>& chip = {"--chip-blocks", "128"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(shown(c.tool));
      dir.write("board.img", base);
      vt::remove_tree(dir.path("o.bin"));
      const vt::Snapshot before = dir.snapshot();
      const Outcome r = on_image(c.sim, c.tool, chip);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (*c.says != '\0') {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      }
      if (c.out != std::string::npos) {
        EXPECT_EQ(r.out.size(), c.out);
      }
      if (c.status == 2) {
        EXPECT_TRUE(dir.snapshot() == before);
        EXPECT_TRUE(r.out.empty()) << r.out;
      }
    }
  }
  std::string stored_block(std::size_t b) const {
    return base.substr(b * kBlockStored, kBlockStored);
  }

  vt::Scratch dir;
  std::string base, at_256k, last;
};

// /dev/stdout and /proc/self/fd/1 are standard output: the product goes there, never to what
// the tool put on descriptor 1 meanwhile; bad's list is its product already.
TEST_F(NandBounds, AFileThatIsStandardOutputIsTheProduct) {
  const std::vector<Case> cases = {
      {{}, {"-q", "read", "256k", "4k", "/dev/stdout"}, 0, "", 4096},
      {{}, {"-q", "read", "256k", "4k", "/proc/self/fd/1"}, 0, "", 4096},
      {{}, {"-q", "read", "--raw", "256k", "128k", "/dev/stdout"}, 0, "", kBlockStored},
      {{},
       {"-q", "bad", "--save", "/dev/stdout"},
       2,
       "vandrel-nand: bad: --save /dev/stdout: the list goes to standard output already\n"},
      {{},
       {"-q", "bad", "--save", "/proc/self/fd/1"},
       2,
       "bad: --save /proc/self/fd/1: the list goes to standard output already"},
      {{}, {"-q", "bad", "--save", "-"}, 2, "bad: --save -: the list goes to standard output"},
  };
  run_rows(cases);
  // What the read put out is what the chip holds, byte for byte.
  dir.write("board.img", base);
  Outcome r = on_image({}, {"-q", "read", "256k", "4k", "/dev/stdout"});
  EXPECT_TRUE(r.out == at_256k.substr(0, 4096));
  r = on_image({}, {"-q", "read", "--raw", "256k", "128k", "/proc/self/fd/1"});
  EXPECT_TRUE(r.out == stored_block(2));
}

// A `-` partition on a chip that states no size (no parameter page, no --blocks) has no end:
// as a place it is refused as `erase all` is; info shows it to the chip's end, untested.
TEST_F(NandBounds, ARestPartitionNeedsTheChipsSize) {
  const std::vector<std::string> chip = {"--chip-blocks", "128", "--chip-oobsize", "64",
                                         "--chip-onfi",   "off"};
  base = std::string(128 * 64 * (kPage + 64), '\xff');
  const std::string no_end =
      "partition rootfs runs to the chip's end, and the chip's size is not known (it has no "
      "parameter page that checks): give --blocks N";
  std::vector<Case> cases;
  const std::vector<std::vector<std::string>> ops = {
      {"erase", "rootfs"},
      {"bad", "rootfs"},
      {"test", "--yes", "rootfs"},
      {"read", "rootfs", "o.bin"},
      {"read", "--raw", "rootfs", "o.bin"},
      {"write", "rootfs", "board.img"},
      {"dump", "rootfs"},
  };
  for (const auto& op : ops) {
    std::vector<std::string> tool = {"--oobsize", "64", "--row", "3", "--parts", kParts};
    for (const std::string& a : op) tool.push_back(a == "o.bin" ? dir.path(a) : a);
    cases.push_back({{}, tool, 2, no_end.c_str()});
  }
  cases.push_back(
      {{},
       {"--oobsize", "64", "--row", "3", "--parts", kParts, "read", "11m", "-", dir.path("o.bin")},
       2,
       "read: LENGTH -: the chip's size is not known"});
  // With --blocks it has an end.
  cases.push_back({{},
                   {"-q", "--oobsize", "64", "--row", "3", "--blocks", "128", "--parts", kParts,
                    "bad", "rootfs"},
                   0,
                   "",
                   0});
  run_rows(cases, chip);

  dir.write("board.img", base);
  // The spare size given: a driver told another than the chip's breaks its rules.
  Outcome r = on_image({}, {"-q", "--oobsize", "64", "--parts", kParts, "info"}, chip);
  EXPECT_EQ(r.status, 0) << r.err;
  // Without the chip's size no partition's markers are read: past the chip's unknown end the
  // chip would answer for a low block.
  EXPECT_NE(r.out.find("partition loader: 1m at 0x0, blocks 0 to 7; bad blocks not tested (the "
                       "chip's size is not known: --blocks N)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("partition rootfs: the rest of the chip from 0xa00000, blocks 80 to the "
                       "chip's end (its size is not known: --blocks N); bad blocks not tested\n"),
            std::string::npos)
      << r.out;
  r = on_image({}, {"-q", "--oobsize", "64", "--parts", kParts, "info", "--json"}, chip);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"name\":\"rootfs\",\"offset\":10485760,\"size\":null,\"ro\":false,"
                       "\"bad_blocks\":null,\"bad_offsets\":null,"),
            std::string::npos)
      << r.out;
}

// A byte place inside a partition bounds the operation as the partition's name does; a mark
// takes one block's place, in a partition that may change, the boot area only with --yes.
TEST_F(NandBounds, APlaceInsideAPartitionStaysInsideIt) {
  const std::string o = dir.path("o.bin");
  dir.write("two.bin", std::string(2 * 1024 * 1024, 'k'));
  const std::string list_head =
      "# vandrel-nand bad blocks: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, "
      "badblockpos 0\n";
  dir.write("env.txt", list_head + "bad block 8 at 0x100000\n");
  dir.write("boot.txt", list_head + "bad block 0 at 0x0\n");
  dir.write("none.txt", list_head + "bad block 16 at 0x200000\n");
  const std::vector<std::string> p = {"--parts", kParts};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.begin(), p.begin(), p.end());
    return a;
  };
  const std::vector<Case> cases = {
      {{},
       with({"read", "4m", "7m", o}),
       2,
       "vandrel-nand: read: 7m from 0x400000 runs past partition kernel's end at 0xa00000\n"},
      {{},
       with({"read", "--raw", "9m", "2m", o}),
       2,
       "read: 2m from 0x900000 runs past partition kernel's end at 0xa00000"},
      {{},
       with({"bad", "9m", "2m"}),
       2,
       "bad: 2m from 0x900000 runs past partition kernel's end at 0xa00000"},
      {{},
       with({"test", "--yes", "9m", "2m"}),
       2,
       "test: 2m from 0x900000 does not lie in one partition"},
      {{},
       with({"verify", "9m", dir.path("two.bin")}),
       2,
       "holds more than the 1m that partition kernel holds from 0x900000"},
      {{},
       with({"markbad", "kernel"}),
       2,
       "markbad: kernel is a partition's name: markbad takes the place of one block (the "
       "partition's first block is at 0x400000)"},
      {{}, with({"markbad", "1m"}), 2, "markbad: partition env is read-only (ro)"},
      {{},
       with({"markbad", "0"}),
       2,
       "markbad: block 0 (page 0, offset 0x00000000) holds the boot area, which the boot ROM "
       "reads: a mark there may leave the board unable to boot; --yes marks it"},
      {{},
       with({"markbad", "--from", dir.path("env.txt")}),
       2,
       "markbad: partition env is read-only (ro)"},
      {{}, with({"markbad", "--from", dir.path("boot.txt")}), 2, "--yes marks it"},
      {{},
       {"--parts", "1m(loader),6m@4m(kernel)", "markbad", "--from", dir.path("none.txt")},
       2,
       "markbad: 0x200000 lies in no partition"},
      // An explicit LENGTH the partition's good blocks cannot give fails and leaves no FILE;
      // `-` reads what they hold.
      {{"--bad", "75"},
       with({"read", "9m", "1m", o}),
       1,
       "read: the run stopped at 0xa00000, the end of partition kernel: 131072 bytes not read"},
      {{"--bad", "75"}, with({"-q", "read", "9m", "-", o}), 0, ""},
  };
  run_rows(cases);
  EXPECT_EQ(dir.read("o.bin").size(), 7 * kBlock);
  // With --yes the boot block takes its mark; nothing else changes.
  dir.write("board.img", base);
  const Outcome r = on_image({}, with({"-q", "--yes", "markbad", "0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string after = dir.read("board.img");
  EXPECT_TRUE(after.substr(kBlockStored) == base.substr(kBlockStored));
  EXPECT_NE(after.substr(kPage, 2), "\xff\xff");
}

// LENGTH 0 is no range for any operation; LENGTH `-` is what the good blocks from the place
// to the chip's end hold; a LENGTH that would be a block count says what those blocks are.
TEST_F(NandBounds, LengthZeroIsRefusedAndDashIsTheRest) {
  const std::string o = dir.path("o.bin");
  std::vector<Case> cases;
  const std::vector<std::vector<std::string>> zero = {
      {"erase", "128k", "0"}, {"read", "128k", "0", o},          {"test", "--yes", "128k", "0"},
      {"bad", "128k", "0"},   {"read", "--raw", "128k", "0", o},
  };
  for (const auto& z : zero) {
    cases.push_back({{}, z, 2, "LENGTH 0: a range of no bytes, nothing to do"});
  }
  cases.push_back({{},
                   {"erase", "4m", "4"},
                   2,
                   "vandrel-nand: erase: LENGTH: 4 from 0x400000 ends at 0x400004, not on a "
                   "block boundary (blocks are 128 KiB; nearest 0x400000 and 0x420000); 4 "
                   "blocks are 512k\n"});
  cases.push_back({{}, {"bad", "0", "1"}, 2, "; 1 block is 128k\n"});
  run_rows(cases);

  // From 0 a run holds the boot area's data pages, then blocks 2 on.
  dir.write("board.img", base);
  Outcome r = on_image({}, {"-q", "read", "0", "-", o});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("o.bin").size(), 4 * kPage + 126 * kBlock);
  r = on_image({"--bad", "100"}, {"-q", "read", "128k", "-", o});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string read = dir.read("o.bin");
  ASSERT_EQ(read.size(), 126 * kBlock);
  // Block 127's data come last, after block 100 was passed over.
  EXPECT_TRUE(read.substr(125 * kBlock) == last);
  EXPECT_TRUE(read.substr(kBlock, kBlock) == at_256k);
}

// The table's refusals name where it came from; a name must be printable ASCII.
TEST_F(NandBounds, PartitionRefusalsNameTheirSource) {
  const std::vector<Case> cases = {
      {{}, {"info"}, 2, "vandrel-nand: partitions (VANDREL_PARTS): "},
      {{},
       {"--parts", "1m(k\xc3\xa9rnel)", "info"},
       2,
       "vandrel-nand: partitions: entry 1 \"1m(k\\xc3\\xa9rnel)\": the name \"k\\xc3\\xa9rnel\" "
       "has the byte 0xc3 at 2: names are printable ASCII\n"},
  };
  ASSERT_EQ(setenv("VANDREL_PARTS", "", 1), 0);
  run_rows(cases);
  ASSERT_EQ(setenv("VANDREL_PARTS", "1m(a),1m(a)", 1), 0);
  run_rows({{{}, {"info"}, 2, "vandrel-nand: partitions (VANDREL_PARTS): entry 2"}});
  ASSERT_EQ(unsetenv("VANDREL_PARTS"), 0);
}

// A signal while the caller makes its outputs durable at the run's end (vandrel-sim syncs its
// image there) is the run's interruption: the line says so and no "done" follows.
class NandEnd : public vt::SimTest {};

TEST_F(NandEnd, ASignalDuringTheLastSyncIsNoDone) {
  boot({.blocks = 16});
  vt::Scratch dir;
  dir.write("data.bin", std::string(4096, 'd'));
  int syncs = 0;
  auto sync = [&] {
    ++syncs;
    return raise(SIGTERM) == 0;
  };
  vandrel_nand_on_finish([](void* f) { return (*static_cast<decltype(sync)*>(f))(); }, &sync);
  const Outcome r =
      vt::run_command(vandrel_nand_main, "vandrel-nand", {"write", "128k", dir.path("data.bin")});
  vandrel_nand_on_finish(nullptr, nullptr);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_NE(r.err.find("vandrel-nand: write: interrupted after its last chip operation: the work "
                       "on the chip is complete\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("write done"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vandrel-nand: write interrupted: pages 2,"), std::string::npos) << r.err;
}

}  // namespace
