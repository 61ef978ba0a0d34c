// Runs cut short, as a child process: the block test by a power cut at 60 points of its run (no
// good block is left looking factory-bad, `bad` names a block the cut left, and the test run
// again restores every block), a restore from a pipe by a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kPpb = 16;
constexpr std::size_t kBlocks = 8;

struct Ran {
  int status;
  std::string out, err;
};

Ran sim(const vt::Scratch& dir, const std::vector<std::string>& args) {
  vt::Launch l;
  l.dir = dir.dir();
  l.args = {"--image", "t.img", "--chip-blocks", "8", "--chip-ppb", "16", "--bad", "2"};
  l.args.insert(l.args.end(), args.begin(), args.end());
  vt::Child child(l);
  const int status = child.finish();
  return {status, child.out, child.err};
}

TEST(PowerCut, AnInterruptedBlockTestLeavesNoBlockThatLooksFactoryBad) {
  vt::Scratch dir;
  // Blocks 1 to 3 tested, block 2 bad from the factory.
  const std::vector<std::string> test{"--nand", "-q", "test", "--yes", "32k", "96k"};
  std::vector<std::string> whole{"--power-cut", "4000000000"};
  whole.insert(whole.end(), test.begin(), test.end());
  const Ran full = sim(dir, whole);
  ASSERT_EQ(full.status, 0) << full.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(full.err, m, std::regex("ended after (\\d+) chip cycles")))
      << full.err;
  const std::uint64_t cycles = std::stoull(m[1].str());
  const std::string listed = "bad block 2 at 0x10000\n";
  int left = 0;
  for (int i = 1; i <= 60; ++i) {
    const std::uint64_t cut = cycles * static_cast<std::uint64_t>(i) / 61;
    SCOPED_TRACE(cut);
    vt::remove_tree(dir.path("t.img"));
    std::vector<std::string> args{"--power-cut", std::to_string(cut), "--seed", std::to_string(i)};
    args.insert(args.end(), test.begin(), test.end());
    ASSERT_EQ(sim(dir, args).status, 3);
    // No good block passed over as bad: the list holds the factory-bad block alone, and a block
    // the cut left is named as such.
    Ran bad = sim(dir, {"--nand", "-q", "bad", "32k", "96k"});
    EXPECT_EQ(bad.status, 0) << bad.err;
    EXPECT_EQ(bad.out, listed);
    if (bad.err.find("was left by an interrupted block test") != std::string::npos) ++left;
    // The recipe: the same test again tests every good block and leaves it erased.
    const Ran again = sim(dir, {"--nand", "test", "--yes", "32k", "96k"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("test done: blocks tested 2, failed 0, marked 0, passed over 1"),
              std::string::npos)
        << again.err;
    bad = sim(dir, {"--nand", "-q", "bad"});
    EXPECT_EQ(bad.out, listed);
    EXPECT_EQ(bad.err, "");
    const std::string image = dir.read("t.img");
    ASSERT_EQ(image.size(), kBlocks * kPpb * kStored);
    for (const std::size_t b : {1u, 3u}) {
      const std::string block = image.substr(b * kPpb * kStored, kPpb * kStored);
      EXPECT_EQ(block.find_first_not_of('\xff'), std::string::npos) << b;
    }
  }
  // Some cuts fell in the last pattern, where the markers hold it.
  EXPECT_GT(left, 0);
}

}  // namespace

namespace {

// A restore held waiting on a pipe that brings nothing: a signal stops it there, naming the
// block it was to restore, and nothing is touched (a signal before the read began is taken
// once the read returns, here when the test closes the pipe).
TEST(Interrupted, ARestoreHeldOnAPipeStopsAtTheBlockItWaitsFor) {
  vt::Scratch dir;
  vt::Launch l;
  l.dir = dir.dir();
  l.args = {"--image", "r.img", "--chip-blocks",    "8", "--nand",
            "write",   "--raw", "--force-geometry", "0", "-"};
  vt::Child child(l);
  ASSERT_TRUE(child.wait_caught(SIGTERM));
  child.send(SIGTERM);
  EXPECT_EQ(child.finish(), 128 + SIGTERM);
  EXPECT_NE(child.err.find("vandrel-nand: write: interrupted at block 0 (page 0, offset "
                           "0x00000000): no block restored or left as the copy says, nothing "
                           "marked\n"),
            std::string::npos)
      << child.err;
  EXPECT_EQ(child.err.find("Interrupted system call"), std::string::npos) << child.err;
  EXPECT_FALSE(dir.exists("r.img"));
}

}  // namespace
