// Signals sent to vandrel-sim as a child process, each at a point the test controls: its
// handlers in place and the run waiting on a pipe the test holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

TEST(Signals, AStopWhileAWriteWaitsForItsInputTouchesNothing) {
  vt::Scratch scratch;
  vt::Launch make;
  make.dir = scratch.dir();
  make.args = {"--chip-blocks", "16", "--image", "d.img", "--do", "erase", "3"};
  ASSERT_EQ(vt::run_child(make).status, 0);
  const vt::Snapshot before = scratch.snapshot();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    vt::Launch l = make;
    l.args = {"--chip-blocks", "16", "--image", "d.img", "--nand", "write", "256k", "-"};
    vt::Child child(l);
    // Standard input stays open: the write waits for it.
    ASSERT_TRUE(child.wait_caught(sig));
    child.send(sig);
    EXPECT_EQ(child.finish(), 128 + sig) << child.err;
    EXPECT_NE(child.err.find("vandrel-nand: write: standard input: interrupted\n"),
              std::string::npos)
        << child.err;
    EXPECT_TRUE(scratch.snapshot() == before);
    EXPECT_EQ(vt::list_folder(scratch.dir()), std::vector<std::string>{"d.img"});
  }
}

TEST(Signals, AnOutputInterruptedOrKilledKeepsItsOldFileAndLeavesNoTemporary) {
  // A driver operation ends at the first signal; a kill ends anything. The run's driver lines
  // fill standard output's pipe, which the test stops reading: the run is still going when
  // the signal comes, the output being written.
  vt::Scratch scratch;
  scratch.write("out.bin", "old output");
  const vt::Snapshot before = scratch.snapshot();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    vt::Launch l;
    l.dir = scratch.dir();
    l.args = {"--chip-blocks", "64",  "--flips", "40",     "--do",
              "read-pages",    "128", "3000",    "out.bin"};
    vt::Child child(l);
    ASSERT_TRUE(child.wait_for_out("Uncorrectable"));
    child.send(sig);
    EXPECT_EQ(child.finish(), 128 + sig) << child.err;
    EXPECT_TRUE(scratch.snapshot() == before);
    EXPECT_EQ(vt::list_folder(scratch.dir()), std::vector<std::string>{"out.bin"});
  }
}

TEST(Signals, AnInterruptedRunLeavesNoWaveform) {
  // The waveform is one of the run's outputs: an interrupted run leaves none, as it leaves no
  // FILE, trace or map. The run is held on a full pipe of the driver's lines (a line that
  // never goes busy prints one a wait) and the signal sent there.
  vt::Scratch scratch;
  scratch.write("d.img", std::string(std::size_t{256} * 16 * (2048 + 128), '\xff'));
  const vt::Snapshot before = scratch.snapshot();
  vt::Launch l;
  l.dir = scratch.dir();
  l.small_pipes = true;
  l.args = {"--chip-blocks", "256",   "--chip-ppb", "16", "--image", "d.img", "--busy", "instant",
            "--vcd",         "w.vcd", "--nand",     "-v", "read",    "64k",   "6000k",  "out.bin"};
  vt::Child child(l);
  ASSERT_TRUE(child.wait_for_out("sync timout!!\n--nand sync timout!!")) << child.err;
  child.send(SIGHUP);
  ASSERT_TRUE(child.wait_taken(SIGHUP));
  EXPECT_EQ(child.finish(), 128 + SIGHUP) << child.err;
  EXPECT_TRUE(scratch.snapshot() == before);
  EXPECT_EQ(vt::list_folder(scratch.dir()), std::vector<std::string>{"d.img"});
}

}  // namespace
