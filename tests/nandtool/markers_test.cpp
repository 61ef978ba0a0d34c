// vandrel-nand's judgement of blocks through marker bytes that read wrong: one flipped bit
// costs no block, a block that tests bad but holds data stops a read rather than shift the
// file, and a write's read back passes over exactly what its program passed over. Then a
// rehearsal with a UBI image from mtd-utils read back through random flips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "nandtool/nand_main.h"
#include "nandtool/verdicts.h"
#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/ubi_image.h"

namespace {

using vt::Outcome;

constexpr std::uint32_t kPpb = 64;
constexpr std::size_t kPage = 2048;
constexpr std::size_t kBlock = kPpb * kPage;

// On a 16-block chip of the default geometry, vandrel-nand in-process: the test sets the
// chip's faults between runs.
class Markers : public vt::SimTest {
 protected:
  void SetUp() override { boot({.blocks = 16}); }
  void TearDown() override {
    nand_tolerant_markers = false;  // set by a test of the tool's parts
    vt::SimTest::TearDown();
  }
  Outcome tool(const std::vector<std::string>& args) {
    return vt::run_command(vandrel_nand_main, "vandrel-nand", args);
  }
  std::string file(const std::string& name, std::size_t size, unsigned seed) {
    const std::vector<std::uint8_t> v = vt::random_bytes(size, seed);
    dir.write(name, std::string(v.begin(), v.end()));
    return dir.path(name);
  }
  // Flips on the first page of `block` that give its marker bytes `zeros` zero bits, on every
  // read (reads 0) or on the next `reads` reads.
  void flip_marker(std::uint32_t block, int zeros, std::uint32_t reads = 0) {
    for (int i = 0; i < zeros; ++i) {
      soc->chip.flips.push_back({block * kPpb, static_cast<std::uint32_t>(kPage + i % 2),
                                 static_cast<std::uint8_t>(i / 2), reads});
    }
  }
  std::string main_area(std::uint32_t first_block, std::uint32_t blocks) {
    std::string out;
    for (std::uint32_t p = first_block * kPpb; p < (first_block + blocks) * kPpb; ++p) {
      const std::vector<std::uint8_t> stored = soc->chip.page(p);
      out.append(stored.begin(), stored.begin() + kPage);
    }
    return out;
  }

  vt::Scratch dir;
};

const char kHoldsData[] =
    "block 3 (page 192, offset 0x00060000) tests bad but holds data: its marker may have flipped\n";

// Blocks 2 to 4 hold a file; block 3's marker then reads with zero bits: one is taken as
// good, two stop a read and a verify, which leave no FILE and fail.
TEST_F(Markers, ABlockThatTestsBadButHoldsDataStopsTheRead) {
  const std::string data = file("data.bin", 3 * kBlock, 1);
  ASSERT_EQ(tool({"-q", "write", "256k", data}).status, 0);
  flip_marker(3, 1);
  Outcome r = tool({"read", "256k", "384k", dir.path("one.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.read("one.bin") == dir.read("data.bin"));
  r = tool({"bad", "0", "2m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vandrel-nand: bad: block 3 (page 192, offset 0x00060000): marker has one "
                       "zero bit: taken as good\n"),
            std::string::npos)
      << r.err;

  soc->chip.flips.clear();
  flip_marker(3, 2);
  struct Case {
    std::vector<std::string> args;
    const char* op;
  };
  const Case cases[] = {
      {{"read", "256k", "384k", dir.path("two.bin")}, "read"},
      {{"verify", "256k", data}, "verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    r = tool(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("vandrel-nand: ") + c.op + ": " + kHoldsData),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("tests bad: passed over"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(dir.exists("two.bin"));
  r = tool({"bad", "0", "2m"});
  EXPECT_EQ(r.out, "bad block 3 at 0x60000\n");
}

// One zero bit in block 3's marker on every read, and every operation that judges blocks
// takes it as good.
TEST_F(Markers, OneFlippedBitCostsNoBlockInAnyOperation) {
  const std::string data = file("data.bin", 3 * kBlock, 5);
  ASSERT_EQ(tool({"-q", "write", "256k", data}).status, 0);
  flip_marker(3, 1);
  const std::vector<std::vector<std::string>> runs = {
      {"bad", "256k", "384k"},  {"read", "256k", "384k", dir.path("back.bin")},
      {"verify", "256k", data}, {"read", "--raw", "256k", "384k", dir.path("raw.bin")},
      {"write", "256k", data},  {"erase", "256k", "384k"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome r = tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("tests bad"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(dir.read("back.bin") == dir.read("data.bin"));
  EXPECT_TRUE(main_area(3, 1) == std::string(kBlock, '\xff'));  // erased, not passed over
}

// A full mark is bad without question, data or not; a factory marker with a flipped bit is
// still bad, and its erased page 0 holds nothing: both passed over, the read whole.
TEST_F(Markers, MarksArePassedOverWhateverTheBlockHolds) {
  const std::string data = file("data.bin", 4 * kBlock, 2);
  ASSERT_EQ(tool({"-q", "write", "256k", data}).status, 0);  // blocks 2 to 5
  // Block 3 marked as it keeps its data (a board's markbad would program the page again).
  std::vector<std::uint8_t> stored = soc->chip.page(3 * kPpb);
  stored[kPage] = stored[kPage + 1] = 0x00;
  soc->chip.put_page(3 * kPpb, stored);
  soc->chip.set_factory_bad(6);
  flip_marker(6, 1);
  const Outcome r = tool({"read", "256k", "512k", dir.path("back.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* block :
       {"block 3 (page 192, offset 0x00060000)", "block 6 (page 384, offset 0x000c0000)"}) {
    EXPECT_NE(r.err.find(std::string("read: ") + block + " tests bad: passed over"),
              std::string::npos)
        << r.err;
  }
  const std::string expected = main_area(2, 1) + main_area(4, 2) + std::string(kBlock, '\xff');
  EXPECT_TRUE(dir.read("back.bin") == expected);
}

// The read back of a write takes its program's verdicts: block 3's marker reads bad on the
// program's two reads only, and the read back passes it over all the same, then finds what
// the block holds.
TEST_F(Markers, AWritesReadBackPassesOverWhatItsProgramPassedOver) {
  struct Case {
    const char* name;
    bool old_data;  // block 3 holds an earlier file
    int status;
  };
  const Case cases[] = {{"an erased block", false, 0}, {"a block with old data", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.old_data) {
      ASSERT_EQ(tool({"-q", "write", "384k", file("old.bin", kPage, 3)}).status, 0);
    }
    const std::string data = file("data.bin", 3 * kBlock, 4);
    flip_marker(3, 2, 2);
    const Outcome r = tool({"write", "256k", data});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("write: block 3 (page 192, offset 0x00060000) tests bad: passed over"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(std::string("write: ") + kHoldsData) != std::string::npos, c.old_data)
        << r.err;
    const std::string file_bytes = dir.read("data.bin");
    EXPECT_TRUE(main_area(2, 1) == file_bytes.substr(0, kBlock));
    EXPECT_TRUE(main_area(4, 2) == file_bytes.substr(kBlock));
    EXPECT_EQ(soc->chip.program_count(3 * kPpb), c.old_data ? 1u : 0u);
  }
}

// A run's verdicts: each block judged once, in whatever order it is asked, and an entry kept
// only for a block that is not good, or that lies outside the span judged in order.
TEST_F(Markers, EachBlockIsJudgedOnceARun) {
  nand_tolerant_markers = true;
  soc->chip.set_factory_bad(4);
  nandtool::Verdicts v;
  const auto spare_reads = [&] {
    int n = 0;
    for (const vt::Cycle& c : cycles()) n += c == vt::cmd(0x30);
    soc->trace.clear();
    return n;
  };
  struct Ask {
    std::uint32_t block;
    nandtool::Verdict verdict;
    int reads;  // spare reads it takes
    std::size_t entries;
  };
  const Ask asks[] = {
      {2, nandtool::Verdict::good, 2, 0},   {3, nandtool::Verdict::good, 2, 0},
      {4, nandtool::Verdict::marked, 2, 1}, {5, nandtool::Verdict::good, 2, 1},
      {3, nandtool::Verdict::good, 0, 1},   {4, nandtool::Verdict::marked, 0, 1},
      {9, nandtool::Verdict::good, 2, 2},   {1, nandtool::Verdict::good, 2, 3},
      {9, nandtool::Verdict::good, 0, 3},   {1, nandtool::Verdict::good, 0, 3},
      {6, nandtool::Verdict::good, 2, 3},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE("block " + std::to_string(a.block));
    EXPECT_EQ(nandtool::verdict_of(v, a.block), a.verdict);
    EXPECT_EQ(spare_reads(), a.reads);
    EXPECT_EQ(v.count, a.entries);
  }
  nandtool::set_retired(v, 5);
  EXPECT_EQ(nandtool::verdict_of(v, 5), nandtool::Verdict::retired);
  EXPECT_EQ(spare_reads(), 0);
  nandtool::verdicts_free(v);
}

// A board's root file system from mkfs.ubifs and ubinize, written with --skip-ff into rootfs
// across two factory-bad blocks, read back through two random flips in every page read: each
// read is the image with exit 0, or fails with status 1 naming the block, never another file
// with exit 0.
TEST(MarkersRehearsal, AUbiImageReadBackThroughRandomFlips) {
  VT_UBI_IMAGE(ubi);
  vt::Scratch dir;
  dir.write("rootfs.ubi", ubi.bytes);
  const std::vector<std::string> chip = {
      "--image", dir.path("board.img"), "--chip-blocks", "80", "--bad", "46,52"};
  const auto sim = [&](std::vector<std::string> extra, const std::vector<std::string>& tool) {
    std::vector<std::string> args = chip;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--nand");
    args.insert(args.end(), {"--parts", "mtdparts=nand:512k(spl),1m(uboot),4m(kernel),-(rootfs)"});
    args.insert(args.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  };
  Outcome r = sim({}, {"-q", "write", "--skip-ff", "rootfs", dir.path("rootfs.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  int whole = 0;
  for (int seed = 1; seed <= 50; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string back = "back" + std::to_string(seed) + ".ubi";
    r = sim({"--flips", "2", "--seed", std::to_string(seed)},
            {"-q", "read", "rootfs", std::to_string(ubi.bytes.size()), dir.path(back)});
    if (r.status == 0) {
      ++whole;
      EXPECT_TRUE(dir.read(back) == ubi.bytes);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("tests bad but holds data: its marker may have flipped"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists(back));
  }
  std::printf("%d of 50 reads whole\n", whole);
}

}  // namespace
