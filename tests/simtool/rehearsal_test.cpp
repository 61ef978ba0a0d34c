// vandrel-sim as a user's shell runs it, in a child process: runs at once on one image, an
// image only readable, a memory limit, and the power cut. Each run is held at a point the test
// controls (a named pipe it reads its FILE from), never after a sleep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

using ChildResult = vt::Finished;

// 8 blocks of 64 pages of 2048+128 bytes; blocks 1 and 2 hold data.
constexpr std::size_t kPage = 2176;
constexpr std::size_t kBlock = 64 * kPage;
constexpr std::size_t kImageBytes = 8 * kBlock;

class Rehearsal : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.assign(kImageBytes, '\xFF');
    std::mt19937 rng(9);
    for (std::size_t i = kBlock; i < 3 * kBlock; ++i) image_[i] = static_cast<char>(rng());
    scratch.write("b.img", image_);
    scratch.write("old", "the old contents");
    scratch.write("page.bin", std::string(2048, 'p'));
  }

  // In the scratch folder, standard input from /dev/null, standard output and error piped.
  vt::Launch here() const {
    vt::Launch l;
    l.dir = scratch.dir();
    l.fds[0] = {vt::Descriptor::device, "/dev/null"};
    return l;
  }
  static vt::Launch on_the_chip(std::vector<std::string> args, vt::Launch l) {
    l.args = {"--chip-blocks", "8"};
    l.args.insert(l.args.end(), args.begin(), args.end());
    return l;
  }
  ChildResult sim(std::vector<std::string> args, const vt::Launch& l) const {
    return vt::run_child(on_the_chip(std::move(args), l));
  }
  ChildResult sim(std::vector<std::string> args) const { return sim(std::move(args), here()); }
  vt::Child start(std::vector<std::string> args) const {
    return vt::Child(on_the_chip(std::move(args), here()));
  }
  // A named pipe the held run reads its FILE from; opening it for writing returns once the
  // run has opened it, so the run has then made every step before that.
  int rendezvous(const char* name) const {
    const int fd = open(scratch.path(name).c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
  void make_fifo(const char* name) const { ASSERT_EQ(mkfifo(scratch.path(name).c_str(), 0600), 0); }

  std::string image_;
  vt::Scratch scratch;
};

TEST_F(Rehearsal, ReadingRunsShareTheImageAndAChangingOneIsRefused) {
  make_fifo("fifo");
  // A verify holds the image, shared, while it waits for its FILE.
  vt::Child reader = start({"--image", "b.img", "--nand", "verify", "384k", "fifo"});
  const int feed = rendezvous("fifo");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // the whole of standard error when a refusal, else ""
  };
  const Case cases[] = {
      {{"--image", "b.img", "--nand", "-q", "info"}, 0, ""},
      {{"--image", "b.img", "--nand", "-q", "dump", "140k"}, 0, ""},
      {{"--image", "b.img", "--do", "read-raw", "70", "/dev/null"}, 0, ""},
      {{"--image", "b.img", "--nand", "erase", "128k", "128k"},
       2,
       "vandrel-sim: --image b.img: in use by another run\n"},
      {{"--image", "b.img", "--do", "erase", "1"},
       2,
       "vandrel-sim: --image b.img: in use by another run\n"},
      {{"--image", "b.img", "1", "1"}, 2, "vandrel-sim: --image b.img: in use by another run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult r = sim(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(scratch.read("b.img") == image_);
  }
  // The verify goes on with its FILE: pages 192 and 193 as the image holds them, erased.
  const std::string file(2 * 2048, '\xFF');
  ASSERT_EQ(write(feed, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  close(feed);
  EXPECT_EQ(reader.finish(), 0) << reader.err;
  EXPECT_NE(reader.err.find("verify done: pages 2"), std::string::npos) << reader.err;
}

TEST_F(Rehearsal, ASecondRunCreatingTheSameImageIsRefusedBeforeItWrites) {
  make_fifo("fifo");
  const std::vector<std::string> before = vt::list_folder(scratch.dir());
  // The first run has claimed the new image's name and waits for its FILE.
  vt::Child first = start({"--image", "new.img", "--nand", "write", "256k", "fifo"});
  int feed = rendezvous("fifo");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--image", "new.img", "--nand", "info"},
        {"--image", "new.img", "--do", "erase", "3"},
        {"--image", "./new.img", "1", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult r = sim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vandrel-sim: --image " + args[1] +
                         ": in use by another run (which is creating it)\n");
    EXPECT_EQ(vt::list_folder(scratch.dir()), before);
  }
  ASSERT_EQ(write(feed, "data", 4), 4);
  close(feed);
  EXPECT_EQ(first.finish(), 0) << first.err;
  EXPECT_EQ(scratch.read("new.img").size(), kImageBytes);

  // A run killed while it holds the claim leaves nothing, and frees the name.
  vt::Child killed = start({"--image", "gone.img", "--nand", "write", "256k", "fifo"});
  feed = rendezvous("fifo");
  ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
  close(feed);
  EXPECT_EQ(killed.finish(), 128 + SIGKILL);
  EXPECT_FALSE(scratch.exists("gone.img"));
  std::vector<std::string> now = before;
  now.push_back("new.img");
  std::sort(now.begin(), now.end());
  EXPECT_EQ(vt::list_folder(scratch.dir()), now);
  const ChildResult r = sim({"--image", "gone.img", "--nand", "-q", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scratch.read("gone.img").size(), kImageBytes);
}

TEST_F(Rehearsal, AReadingRunNeedsOnlyToReadTheImage) {
  // As another user where the test may switch, else as the owner of a file without write
  // permission.
  const std::string read = sim({"--image", "b.img", "--nand", "-q", "read", "128k", "2k", "-"}).out;
  ASSERT_EQ(read.size(), 2048u);
  ASSERT_EQ(chmod(scratch.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(scratch.path("b.img").c_str(), 0444), 0);
  vt::Launch other = here();
  other.uid = geteuid() == 0 ? 65534 : 0;
  if (other.uid != 0) {
    // The build's own binary may lie where the other user cannot reach it (a clone in a
    // folder of mode 0700, as root's home is): that user runs a copy in the scratch folder.
    std::ifstream binary(VANDREL_SIM_BINARY, std::ios::binary);
    scratch.write("vandrel-sim", std::string{std::istreambuf_iterator<char>(binary), {}});
    ASSERT_EQ(chmod(scratch.path("vandrel-sim").c_str(), 0755), 0);
    other.program = scratch.path("vandrel-sim");
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{"--image", "b.img", "--nand", "-q", "info"}, 0, ""},
      {{"--image", "b.img", "--nand", "-q", "read", "128k", "2k", "-"}, 0, ""},
      {{"--image", "b.img", "--do", "is-bad", "1"}, 0, ""},
      {{"--image", "b.img", "--nand", "erase", "128k", "128k"},
       2,
       "vandrel-sim: --image b.img: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult r = sim(c.args, other);
    ASSERT_NE(r.status, 127) << "vandrel-sim did not start as user " << other.uid;
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(scratch.read("b.img") == image_);
  }
  EXPECT_TRUE(sim({"--image", "b.img", "--nand", "-q", "read", "128k", "2k", "-"}, other).out ==
              read);
}

TEST_F(Rehearsal, AChipInMemoryThatRunsOutFailsTheRunWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a 100 MB address space";
#endif
  // The tool holds a few blocks of FILE at a time: the chip's pages run out of what is left.
  // Should the tool's own allocation fail first, that is one line and status 1 as well.
  scratch.write("big.bin", std::string(96u << 20, 'd'));
  vt::Launch limited = here();
  limited.address_space = 100000 * 1024;
  limited.args = {"--chip-blocks", "1024", "--nand", "-q", "write", "256k", "big.bin"};
  const ChildResult r = vt::run_child(limited);
  EXPECT_EQ(r.status, 1) << r.err;
  const bool chip = r.err.rfind("vandrel-sim: the chip's memory: no memory left for page ", 0) == 0;
  const bool tool = r.err.rfind("vandrel-nand: write: out of memory for ", 0) == 0;
  EXPECT_TRUE(chip || tool) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
}

// Under any address-space limit at which the program starts, a write of 16 MiB ends with one
// line and a status of its own (refused, failed or done): never an abort from a failure line
// that itself ran out of memory.
TEST_F(Rehearsal, AtEveryMemoryLimitTheRunEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit these address spaces";
#endif
  std::string data(16u << 20, '\0');
  std::mt19937 rng(16);
  for (char& c : data) c = static_cast<char>(rng());
  scratch.write("r16.bin", data);
  std::vector<rlim_t> limits;
  for (rlim_t kib = 8000; kib <= 64000; kib += 1000) limits.push_back(kib);
  for (const rlim_t kib : limits) {
    SCOPED_TRACE(kib);
    vt::Launch limited = here();
    limited.address_space = kib * 1024;
    limited.args = {"--nand", "-q", "write", "4m", "r16.bin"};
    const ChildResult r = vt::run_child(limited);
    if (r.status == 127) continue;  // the program itself does not start
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status << " " << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), r.status == 0 ? 0 : 1) << r.err;
  }
}

// `read ... out.bin >out.bin`: the FILE is the file standard output is on, so the product
// goes there, once, and the file holds it; the same for `read --raw`.
TEST_F(Rehearsal, AFileThatIsStandardOutputHoldsTheProduct) {
  struct Case {
    std::vector<std::string> read;
    std::string want;
  };
  const Case cases[] = {
      {{"--nand", "-q", "read", "--raw", "128k", "128k", "out.bin"}, image_.substr(kBlock, kBlock)},
      {{"--nand", "-q", "read", "0", "4k", "out.bin"}, std::string(4096, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read[3]);
    scratch.write("out.bin", "the old contents, longer than nothing");
    vt::Launch l = here();
    l.fds[1] = {vt::Descriptor::file, scratch.path("out.bin")};
    std::vector<std::string> args{"--image", "b.img"};
    args.insert(args.end(), c.read.begin(), c.read.end());
    const ChildResult r = sim(args, l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(scratch.read("out.bin").substr(0, c.want.size()) == c.want);
  }
}

// The bits where the image before and after the whole work agree, a cut-short one keeps; of
// those where they differ it takes some, not all nor none.
void expect_half_done(const std::string& before, const std::string& whole, const std::string& cut) {
  ASSERT_EQ(cut.size(), before.size());
  bool some = false, all = true;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const auto o = static_cast<std::uint8_t>(before[i]), w = static_cast<std::uint8_t>(whole[i]),
               c = static_cast<std::uint8_t>(cut[i]);
    ASSERT_EQ((c ^ o) & ~(o ^ w), 0) << "byte " << i;
    some = some || ((c ^ o) & (o ^ w)) != 0;
    all = all && c == w;
  }
  EXPECT_TRUE(some);
  EXPECT_FALSE(all);
}

TEST_F(Rehearsal, APowerCutLeavesTheWorkUnderWayHalfDone) {
  enum class Left { untouched, half_done, whole };
  struct Case {
    std::vector<std::string> args;
    const char* cut;  // the erase's confirm is its 5th cycle, the program's its 1095th
    Left left;
    const char* why;
  };
  const std::vector<std::string> erase{"--do", "erase", "1"};
  // Into block 3, erased: blocks 1 and 2 hold data, and a page programmed over it breaks the
  // chip's page order.
  const std::vector<std::string> program{"--do", "program-ecc", "192", "page.bin"};
  const std::vector<std::string> never{"--busy", "never", "--do", "erase", "1"};
  const Case cases[] = {
      {erase, "4", Left::untouched, "no program or erase under way"},
      {erase, "5", Left::half_done, "the erase of block 1 was under way: part of it took"},
      {erase, "6", Left::whole, "no program or erase under way"},
      {program, "1094", Left::untouched, "no program or erase under way"},
      {program, "1095", Left::half_done, "the program of page 192 was under way: part of it took"},
      {program, "1096", Left::whole, "no program or erase under way"},
      // A line stuck at ready hides the work, which goes on all the same.
      {never, "5", Left::half_done, "the erase of block 1 was under way: part of it took"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " cut at " + c.cut);
    std::vector<std::string> args{"--image", "b.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    scratch.write("b.img", image_);
    ASSERT_EQ(sim(args).status, 0);
    const std::string whole = scratch.read("b.img");
    scratch.write("b.img", image_);
    args.insert(args.begin(), {"--power-cut", c.cut});
    const ChildResult r = sim(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "__gpio_as_nand_16bit\n");
    EXPECT_EQ(r.err, std::string("vandrel-sim: power cut after chip cycle ") + c.cut + " (" +
                         c.why + "); --image b.img holds what the chip held\n");
    const std::string cut = scratch.read("b.img");
    switch (c.left) {
      case Left::untouched:
        EXPECT_TRUE(cut == image_);
        break;
      case Left::whole:
        EXPECT_TRUE(cut == whole);
        break;
      case Left::half_done: {
        expect_half_done(image_, whole, cut);
        // What was left is the seed's: again the same, and another seed's another.
        scratch.write("b.img", image_);
        ASSERT_EQ(sim(args).status, 3);
        EXPECT_TRUE(scratch.read("b.img") == cut);
        scratch.write("b.img", image_);
        args.insert(args.begin(), {"--seed", "2"});
        ASSERT_EQ(sim(args).status, 3);
        const std::string other = scratch.read("b.img");
        expect_half_done(image_, whole, other);
        EXPECT_FALSE(other == cut);
        break;
      }
    }
  }
}

TEST_F(Rehearsal, AWriteCutShortIsMendedByWritingAgain) {
  std::string data(100 * 2048, '\0');
  std::mt19937 rng(3);
  for (char& b : data) b = static_cast<char>(rng());
  scratch.write("data.bin", data);
  scratch.write("ref.img", image_);
  // The whole write, on a copy, with a cut it never reaches: how many cycles it takes.
  ChildResult r = sim({"--image", "ref.img", "--power-cut", "1000000000", "--nand", "-q", "write",
                       "256k", "data.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ended = "vandrel-sim: the run ended after ";
  ASSERT_EQ(r.err.find(ended), 0u) << r.err;
  const std::uint64_t cycles = std::stoull(r.err.substr(ended.size()));
  const std::string written = scratch.read("ref.img");
  const std::vector<std::string> names = vt::list_folder(scratch.dir());

  // Cut while it programs (the read back is the last half).
  const std::string at = std::to_string(cycles / 4);
  r = sim({"--image", "b.img", "--power-cut", at, "--nand", "-q", "write", "256k", "data.bin"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("vandrel-sim: power cut after chip cycle " + at + " (", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(scratch.read("b.img").size(), kImageBytes);
  EXPECT_EQ(vt::list_folder(scratch.dir()), names);
  EXPECT_EQ(sim({"--image", "b.img", "--nand", "-q", "verify", "256k", "data.bin"}).status, 1);

  // Written again, the image is what an uninterrupted write leaves.
  r = sim({"--image", "b.img", "--nand", "-q", "write", "256k", "data.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(scratch.read("b.img") == written);
  EXPECT_EQ(sim({"--image", "b.img", "--nand", "-q", "verify", "256k", "data.bin"}).status, 0);
}

TEST_F(Rehearsal, APowerCutDropsTheRunsOutputs) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--image", "b.img", "--power-cut", "20", "--do", "read-pages", "64", "2", "old"},
       "vandrel-sim: power cut after chip cycle 20 (no program or erase under way); --image "
       "b.img holds what the chip held\n"},
      {{"--image", "b.img", "--power-cut", "20", "--trace", "t", "--map", "m", "--do", "read-raw",
        "70", "out"},
       "vandrel-sim: power cut after chip cycle 20 (no program or erase under way); --image "
       "b.img holds what the chip held\n"},
      {{"--power-cut", "5", "--do", "erase", "1"},
       "vandrel-sim: power cut after chip cycle 5 (the erase of block 1 was under way: part of "
       "it took); the chip was in memory\n"},
      // Before the board tool goes ahead the new image is not there yet.
      {{"--image", "new.img", "--power-cut", "3", "--nand", "info"},
       "vandrel-sim: power cut after chip cycle 3 (no program or erase under way); --image "
       "new.img not created: the run had not gone ahead\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vt::Snapshot files = scratch.snapshot();
    const std::vector<std::string> names = vt::list_folder(scratch.dir());
    const ChildResult r = sim(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(scratch.snapshot(), files);
    EXPECT_EQ(vt::list_folder(scratch.dir()), names);
  }
}

}  // namespace

namespace {

// An image holds what a chip had programmed: each page that is not all 0xFF counts as
// programmed once since its block's erase, the highest as the block's last, so a program
// below it breaks the page order (and the image is changed as the chip would change it).
TEST_F(Rehearsal, AnImageCountsItsProgrammedPages) {
  const ChildResult below = sim({"--image", "b.img", "--do", "program-ecc", "64", "page.bin"});
  EXPECT_EQ(below.status, 4);
  EXPECT_NE(below.err.find("vandrel-sim: chip: page 64 programmed after page 127 of block 1: a "
                           "block's pages program in ascending order (cycle 1095)\n"),
            std::string::npos)
      << below.err;
  scratch.write("b.img", image_);
  const ChildResult erased = sim({"--image", "b.img", "--do", "program-ecc", "192", "page.bin"});
  EXPECT_EQ(erased.status, 0) << erased.err;
  EXPECT_EQ(erased.err, "");
}

}  // namespace
