// vandrel-nand interrupted by a signal, as a child process: the run is held mid-operation on
// a full pipe of the driver's lines (a line that never goes busy prints one a wait), the
// signal sent there, and the run then let go; it stops at its next point between two chip
// operations, says where, and leaves the chip as that line says and no file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"
#include "tests/support/ubi_image.h"

namespace {

// 256 blocks of 16 pages of 2048+128 bytes.
constexpr std::size_t kMain = 2048;
constexpr std::size_t kStored = kMain + 128;
constexpr std::uint64_t kPpb = 16;
constexpr std::uint64_t kBlocks = 256;

std::string old_image() {
  std::string image(kBlocks * kPpb * kStored, '\xff');
  // Old data in every main area; the spare areas erased, so no block tests bad.
  for (std::uint64_t p = 0; p < kBlocks * kPpb; ++p) {
    image.replace(p * kStored, kMain, kMain, static_cast<char>(p % 0x7f));
  }
  return image;
}

std::string page_of(const std::string& image, std::uint64_t p) {
  return image.substr(p * kStored, kStored);
}

// The number after `lead` in the line that `pattern` (with one group) finds in `text`, -1
// when none or more than one line does.
long long one_line(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  long long found = -1;
  int lines = 0;
  for (std::sregex_iterator i(text.begin(), text.end(), re), end; i != end; ++i, ++lines) {
    found = std::stoll((*i)[1].str());
  }
  return lines == 1 ? found : -1;
}

TEST(Interrupt, ARunStopsBetweenChipOperationsSaysWhereAndLeavesNoFile) {
  vt::Scratch scratch;
  const std::string image = old_image();
  std::string data(200 * kPpb * kMain, '\0');
  std::mt19937 rng(21);
  for (char& c : data) c = static_cast<char>(rng());
  scratch.write("data.bin", data);
  struct Case {
    int sig;
    std::vector<std::string> tool;
    bool lines_on_err;    // the driver's lines go to standard error (a product on standard out)
    std::string pattern;  // the one line, its group the page or block it stopped at
  };
  const std::string place = R"( \((block|page) \d+, offset 0x[0-9a-f]{8}\): )";
  // The span done and the bytes it covers, from `from` (page 32 and block 2 are at 64k).
  const auto bytes = [](const std::string& from) {
    return R"( \()" + from + R"( up to 0x[0-9a-f]+\) )";
  };
  const Case cases[] = {
      {SIGINT,
       {"write", "64k", "data.bin"},
       false,
       "vandrel-nand: write: interrupted at page (\\d+)" + place + "pages 32 to \\d+" +
           bytes("0x10000") + "written\n"},
      {SIGTERM,
       {"erase", "64k", "8000k"},
       false,
       "vandrel-nand: erase: interrupted at block (\\d+)" + place + "blocks 2 to \\d+" +
           bytes("0x10000") + "erased or passed over\n"},
      {SIGHUP,
       {"read", "64k", "6000k", "out.bin"},
       false,
       "vandrel-nand: read: interrupted at page (\\d+)" + place + "pages 32 to \\d+" +
           bytes("0x10000") + "read\n"},
      {SIGINT,
       {"bad", "--save", "list.txt", "0", "8m"},
       true,
       "vandrel-nand: bad: interrupted at block (\\d+)" + place + "blocks 0 to \\d+" +
           bytes("0x0") + "tested\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool[0]);
    scratch.write("d.img", image);
    vt::Launch l;
    l.dir = scratch.dir();
    l.small_pipes = true;
    l.args = {"--chip-blocks", "256",    "--chip-ppb", "16",     "--image",
              "d.img",         "--busy", "instant",    "--nand", "-v"};
    l.args.insert(l.args.end(), c.tool.begin(), c.tool.end());
    vt::Child child(l);
    // The run is under way and, as long as the test reads no more, held there. The
    // identification makes one wait: on standard error it comes before the geometry line,
    // on standard output a second wait is the run's (a write's after its first block line).
    ASSERT_TRUE(c.lines_on_err ? child.wait_for_err("parameter page\n--nand sync timout!!")
                               : child.wait_for_out(
                                     "sync timout!!\n" +
                                     std::string(c.tool[0] == "write" ? "Program block 2 \n" : "") +
                                     "--nand sync timout!!"));
    child.send(c.sig);
    const bool taken = child.wait_taken(c.sig);
    const int status = child.finish();
    ASSERT_TRUE(taken) << status << "\n"
                       << child.err.substr(child.err.size() > 3000 ? child.err.size() - 3000 : 0);
    EXPECT_EQ(status, 128 + c.sig) << child.err;
    const long long at = one_line(child.err, c.pattern);
    ASSERT_GE(at, 0) << child.err;
    EXPECT_NE(child.err.find("vandrel-nand: " + c.tool[0] + " interrupted: "), std::string::npos)
        << child.err;
    // No output, no temporary: the image and the FILE read.
    EXPECT_EQ(vt::list_folder(scratch.dir()), (std::vector<std::string>{"d.img", "data.bin"}));
    const std::string now = scratch.read("d.img");
    ASSERT_EQ(now.size(), image.size());
    const std::uint64_t stop = static_cast<std::uint64_t>(at);
    if (c.tool[0] == "write") {
      // Every page before the stop programmed whole; the stop's block erased from it on when
      // the run had erased it (it had, unless the stop is its first page); the rest as it was.
      ASSERT_GT(stop, 32u);
      for (std::uint64_t p = 32; p < stop; ++p) {
        ASSERT_EQ(now.substr(p * kStored, kMain), data.substr((p - 32) * kMain, kMain)) << p;
      }
      const std::uint64_t block_end = (stop / kPpb + 1) * kPpb;
      for (std::uint64_t p = stop; p < block_end; ++p) {
        const std::string want =
            stop % kPpb == 0 ? page_of(image, p) : std::string(kStored, '\xff');
        ASSERT_TRUE(page_of(now, p) == want) << p;
      }
      EXPECT_TRUE(now.substr(block_end * kStored) == image.substr(block_end * kStored));
      EXPECT_TRUE(now.substr(0, 32 * kStored) == image.substr(0, 32 * kStored));
    } else if (c.tool[0] == "erase") {
      ASSERT_GT(stop, 2u);
      const std::size_t from = 2 * kPpb * kStored, to = stop * kPpb * kStored;
      EXPECT_EQ(now.substr(from, to - from).find_first_not_of('\xff'), std::string::npos);
      EXPECT_TRUE(now.substr(0, from) == image.substr(0, from));
      EXPECT_TRUE(now.substr(to) == image.substr(to));
    } else {
      EXPECT_TRUE(now == image);
    }
  }
}

TEST(Interrupt, ALineToAClosedPipeEndsTheRunAsSIGPIPEWould) {
  // A log piped to a reader that went away (`2>&1 | tee log`, tee killed): the tool's next
  // line meets EPIPE and the run stops at its next point between two chip operations.
  vt::Scratch scratch;
  std::string image = old_image();
  // Block 150 marked bad: passing it over is the run's first line after the reader closes.
  constexpr std::uint64_t kBad = 150;
  image.replace(kBad * kPpb * kStored + kMain, 2, 2, '\0');
  scratch.write("d.img", image);
  std::string data(200 * kPpb * kMain, '\0');
  std::mt19937 rng(22);
  for (char& c : data) c = static_cast<char>(rng());
  scratch.write("data.bin", data);
  vt::Launch l;
  l.dir = scratch.dir();
  l.small_pipes = true;
  l.args = {"--chip-blocks", "256",    "--chip-ppb", "16",    "--image", "d.img",   "--busy",
            "instant",       "--nand", "-v",         "write", "64k",     "data.bin"};
  vt::Child child(l);
  // Held on the driver's lines (standard output) in block 2, far before block 150: the pipes
  // hold too little for the run to get there before the test reads on.
  ASSERT_TRUE(child.wait_for_out("Program block 2 \n--nand sync timout!!"));
  child.close_err();
  EXPECT_EQ(child.finish(), 128 + SIGPIPE);
  EXPECT_EQ(child.out.find("Program block 151 "), std::string::npos);
  // Blocks 2 to 149 written, block 150 passed over, and the run stopped before block 151's
  // erase: from there on the image is as it was.
  const std::string now = scratch.read("d.img");
  ASSERT_EQ(now.size(), image.size());
  for (std::uint64_t p = 32; p < kBad * kPpb; ++p) {
    ASSERT_EQ(now.substr(p * kStored, kMain), data.substr((p - 32) * kMain, kMain)) << p;
  }
  const std::size_t untouched = kBad * kPpb * kStored;
  EXPECT_TRUE(now.substr(untouched) == image.substr(untouched));
  EXPECT_TRUE(now.substr(0, 32 * kStored) == image.substr(0, 32 * kStored));
  EXPECT_EQ(vt::list_folder(scratch.dir()), (std::vector<std::string>{"d.img", "data.bin"}));
}

TEST(Interrupt, ABlockTestStopsAfterABlocksLastErase) {
  // Each block's patterns cover its marker bytes: a stop inside a block would leave one that
  // tests bad. The run finishes the block it is in, erased, and stops before the next.
  vt::Scratch scratch;
  const std::string image = old_image();
  scratch.write("d.img", image);
  vt::Launch l;
  l.dir = scratch.dir();
  l.small_pipes = true;
  l.args = {"--chip-blocks", "256",    "--chip-ppb", "16",   "--image", "d.img", "--busy",
            "instant",       "--nand", "-v",         "test", "--yes",   "64k",   "640k"};
  vt::Child child(l);
  // The identification's wait, then the run's first (block 2's marker read); the driver's
  // lines hold the run a few blocks on at most.
  ASSERT_TRUE(child.wait_for_out("sync timout!!\n--nand sync timout!!"));
  child.send(SIGINT);
  ASSERT_TRUE(child.wait_taken(SIGINT));
  EXPECT_EQ(child.finish(), 130) << child.err;
  const long long at = one_line(
      child.err,
      R"(vandrel-nand: test: interrupted at block (\d+) \(page \d+, offset 0x[0-9a-f]{8}\): )"
      R"(blocks 2 to \d+ \(0x10000 up to 0x[0-9a-f]+\) tested\n)");
  ASSERT_GT(at, 2) << child.err;
  ASSERT_LT(at, 22) << child.err;
  const std::uint64_t stop = static_cast<std::uint64_t>(at);
  EXPECT_NE(child.err.find("vandrel-nand: test interrupted: blocks tested " +
                           std::to_string(stop - 2) + ", failed 0, marked 0, passed over 0"),
            std::string::npos)
      << child.err;
  // The blocks before the stop tested and erased, main and spare; the rest as they were.
  const std::string now = scratch.read("d.img");
  ASSERT_EQ(now.size(), image.size());
  const std::size_t from = 2 * kPpb * kStored, to = stop * kPpb * kStored;
  EXPECT_EQ(now.substr(from, to - from).find_first_not_of('\xff'), std::string::npos);
  EXPECT_TRUE(now.substr(0, from) == image.substr(0, from));
  EXPECT_TRUE(now.substr(to) == image.substr(to));
}

// Starts the run, writes `bytes` into the FIFO it reads (the write returns once the run has
// read all but what the pipe holds), sends SIGTERM there and lets the run end: its status
// (-1 when the signal was never taken), its standard error in `err`.
int terminated_while_fed(const vt::Launch& l, const std::string& fifo, const std::string& bytes,
                         std::string& err) {
  vt::Child child(l);
  const int feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(feed, 0);
  EXPECT_EQ(write(feed, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(child.wait_caught(SIGTERM));
  child.send(SIGTERM);
  const bool taken = child.wait_taken(SIGTERM);
  close(feed);
  const int status = child.finish();
  err = child.err;
  return taken ? status : -1;
}

// A restore from a pipe (`cat backup | vandrel-nand write --raw`) waits on the pipe between
// blocks: a signal there, or between two blocks, stops it with the block it stopped at, the
// blocks before it restored, nothing marked; never the pipe's "Interrupted system call".
TEST(Interrupt, ARestoreFromAPipeSaysTheBlockWhereItStopped) {
  vt::Scratch scratch;
  const std::string image = old_image();
  scratch.write("d.img", image);
  ASSERT_EQ(mkfifo(scratch.path("copy").c_str(), 0600), 0);
  std::string page(kMain, 'c');
  page.append(kStored - kMain, '\xff');
  std::string copy;
  for (std::uint64_t p = 0; p < 3 * kPpb; ++p) copy += page;
  vt::Launch l;
  l.dir = scratch.dir();
  // Opened for reading and writing: the open does not wait for a writer, and the stream
  // never ends while the run holds it.
  l.fds[0] = {vt::Descriptor::file, scratch.path("copy")};
  l.args = {"--chip-blocks", "256",   "--chip-ppb",       "16",  "--image", "d.img", "--nand",
            "write",         "--raw", "--force-geometry", "64k", "-"};
  // Written whole once the run is restoring the copy's blocks, and then waits for a fourth.
  std::string err;
  EXPECT_EQ(terminated_while_fed(l, scratch.path("copy"), copy, err), 143) << err;
  const long long at = one_line(
      err,
      R"(vandrel-nand: write: interrupted at block (\d+) \(page \d+, offset 0x[0-9a-f]{8}\): )"
      R"(blocks 2 to \d+ \(0x10000 up to 0x[0-9a-f]+\) restored or left as the copy says, nothing marked\n)");
  ASSERT_GT(at, 2) << err;
  ASSERT_LE(at, 5) << err;
  EXPECT_EQ(err.find("Interrupted system call"), std::string::npos) << err;
  EXPECT_EQ(err.find("write done"), std::string::npos) << err;
  const std::string now = scratch.read("d.img");
  const std::size_t from = 2 * kPpb * kStored, to = static_cast<std::size_t>(at) * kPpb * kStored;
  EXPECT_TRUE(now.substr(from, to - from) == copy.substr(0, to - from));
  EXPECT_TRUE(now.substr(0, from) == image.substr(0, from));
  EXPECT_TRUE(now.substr(to) == image.substr(to));
}

// A signal after the last chip operation (the product held on a full pipe) ends the run as
// interrupted, with its status: never "read done".
TEST(Interrupt, ASignalAfterTheLastChipOperationIsNoDone) {
  vt::Scratch scratch;
  scratch.write("d.img", std::string(kBlocks * kPpb * kStored, '\xff'));
  vt::Launch l;
  l.dir = scratch.dir();
  l.small_pipes = true;
  l.args = {"--chip-blocks", "256",  "--chip-ppb", "16",  "--image", "d.img",
            "--nand",        "read", "32k",        "32k", "-"};
  vt::Child child(l);
  // One block, read whole before its 32 KiB go out: they fill the small pipe, and the run is
  // held writing its product, its chip operations done.
  ASSERT_TRUE(child.wait_caught(SIGTERM));
  ASSERT_TRUE(child.wait_for_out(std::string(16, '\xff')));
  child.send(SIGTERM);
  ASSERT_TRUE(child.wait_taken(SIGTERM));
  EXPECT_EQ(child.finish(), 143) << child.err;
  EXPECT_EQ(child.err.find("read done"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("vandrel-nand: read: interrupted "), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("vandrel-nand: read interrupted: "), std::string::npos) << child.err;
}

// info tests the markers of each partition's blocks: it stops at the first signal and says its
// text is cut short (a whole-chip partition of a large chip is many blocks).
TEST(Interrupt, InfoStopsAtTheFirstSignal) {
  vt::Scratch scratch;
  scratch.write("d.img", old_image());
  vt::Launch l;
  l.dir = scratch.dir();
  l.small_pipes = true;
  l.args = {"--chip-blocks", "256",    "--chip-ppb", "16",      "--image",   "d.img", "--busy",
            "instant",       "--nand", "-v",         "--parts", "4m(whole)", "info"};
  vt::Child child(l);
  // The identification's wait, then the partition's first marker reads: held there on the
  // driver's lines, which go to standard error beside the product.
  ASSERT_TRUE(
      child.wait_for_err("--nand sync timout!!\n--nand sync timout!!\n--nand sync timout!!"));
  child.send(SIGTERM);
  ASSERT_TRUE(child.wait_taken(SIGTERM));
  EXPECT_EQ(child.finish(), 143) << child.err.substr(
      child.err.size() > 2000 ? child.err.size() - 2000 : 0);
  EXPECT_NE(child.err.find("vandrel-nand: info: interrupted while it tested the blocks' markers: "
                           "what it printed is cut short\n"),
            std::string::npos)
      << child.err.substr(child.err.size() > 2000 ? child.err.size() - 2000 : 0);
}

}  // namespace

// ubiformat from a pipe waits on it between eraseblocks: a signal there stops the run before
// the block the next eraseblock would go to, nothing erased there, the blocks before it
// holding the image's first eraseblocks.
TEST(Interrupt, AUbiformatFromAPipeStopsBeforeTheNextBlock) {
  VT_UBI_IMAGE(ubi);
  constexpr std::size_t kUbiPpb = 64, kFirst = 44, kEnd = 80;
  const std::size_t block_stored = kUbiPpb * kStored, peb = kUbiPpb * kMain;
  std::string image(kEnd * block_stored, '\xff');
  for (std::size_t p = kFirst * kUbiPpb; p < kEnd * kUbiPpb; ++p) {
    image.replace(p * kStored, kMain, kMain, 'o');
  }
  vt::Scratch scratch;
  scratch.write("d.img", image);
  ASSERT_EQ(mkfifo(scratch.path("image").c_str(), 0600), 0);
  vt::Launch l;
  l.dir = scratch.dir();
  l.fds[0] = {vt::Descriptor::file, scratch.path("image")};
  l.args = {"--chip-blocks",         "80",        "--image", "d.img", "--nand", "--parts",
            "5632k(boot),-(rootfs)", "ubiformat", "rootfs",  "-"};
  // Written whole once the run is past the scan, into the image's third eraseblock.
  std::string err;
  EXPECT_EQ(terminated_while_fed(l, scratch.path("image"), ubi.bytes.substr(0, 3 * peb), err), 143)
      << err;
  const long long at = one_line(
      err,
      R"(vandrel-nand: ubiformat: interrupted at block (\d+) \(page \d+, offset 0x[0-9a-f]{8}\): )"
      R"(blocks 44 to \d+ \(0x580000 up to 0x[0-9a-f]+\) written or formatted\n)");
  ASSERT_GT(at, static_cast<long long>(kFirst)) << err;
  ASSERT_LE(at, static_cast<long long>(kFirst + 3)) << err;
  EXPECT_EQ(err.find("ubiformat done"), std::string::npos) << err;
  const std::string now = scratch.read("d.img");
  const std::size_t stop = static_cast<std::size_t>(at);
  for (std::size_t b = kFirst; b < stop; ++b) {
    // Eraseblock b - 44 there, but for its counter and CRC (bytes 8 to 15 and 60 to 63).
    const std::string want = ubi.bytes.substr((b - kFirst) * peb, kMain);
    const std::string got = now.substr(b * block_stored, kMain);
    EXPECT_TRUE(got.substr(0, 8) == want.substr(0, 8) &&
                got.substr(16, 44) == want.substr(16, 44) && got.substr(64) == want.substr(64))
        << "block " << b;
  }
  EXPECT_TRUE(now.substr(stop * block_stored) == image.substr(stop * block_stored));
  EXPECT_TRUE(now.substr(0, kFirst * block_stored) == image.substr(0, kFirst * block_stored));
}
