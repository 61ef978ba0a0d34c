// write and verify fed from a pipe, a few blocks at a time: the same run as from a file, the
// fit found at the pipe's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

constexpr std::size_t kPage = 2048;
constexpr std::size_t kStored = 2048 + 128;

class Streaming : public ::testing::Test {
 protected:
  Outcome on_image(std::vector<std::string> sim, const std::vector<std::string>& tool) {
    sim.insert(sim.begin(),
               {"--image", dir.path("board.img"), "--chip-blocks", std::to_string(blocks)});
    sim.push_back("--nand");
    sim.insert(sim.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
  }
  // The same with standard input a pipe that a thread fills with `data` (and then closes);
  // what the run does not read is dropped when it ends.
  Outcome piped(const std::string& data, std::vector<std::string> sim,
                const std::vector<std::string>& tool) {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    const int stdin_copy = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    std::thread writer([&data, fd = p[1]] {
      // A run that stops reading closes the pipe: EPIPE here, not a signal for the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (std::size_t at = 0; at < data.size();) {
        const ssize_t n =
            write(fd, data.data() + at, std::min<std::size_t>(1 << 16, data.size() - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
    const Outcome r = on_image(sim, tool);
    dup2(stdin_copy, STDIN_FILENO);  // the run's end of the pipe closed: the writer ends
    close(stdin_copy);
    writer.join();
    return r;
  }
  std::string data(std::size_t size, unsigned seed) {
    const auto bytes = vt::random_bytes(size, seed);
    return {bytes.begin(), bytes.end()};
  }

  vt::Scratch dir;
  int blocks = 80;
};

// From 0 (the boot area first) across a factory-bad block, a page that fails to program late
// in its block (its pages go again from a piece before) and a part-filled last page: the pipe's
// run says what the file's says, leaves the same image, and reads back equal.
TEST_F(Streaming, APipeWritesWhatAFileWrites) {
  const std::string bytes = data(3 * (1u << 20) + 1000, 29);
  dir.write("data.bin", bytes);
  const std::vector<std::string> faults{"--bad", "5", "--fail-program", "1279"};
  for (const char* start : {"0", "256k"}) {
    SCOPED_TRACE(start);
    const Outcome file = on_image(faults, {"write", start, dir.path("data.bin")});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string image = dir.read("board.img");
    vt::remove_tree(dir.path("board.img"));
    const Outcome pipe = piped(bytes, faults, {"write", start, "-"});
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.err, file.err);
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_TRUE(dir.read("board.img") == image);
    const Outcome verify = piped(bytes, faults, {"verify", start, "-"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    const Outcome read =
        on_image(faults, {"-q", "read", start, std::to_string(bytes.size()), dir.path("back.bin")});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(dir.read("back.bin") == bytes);
    vt::remove_tree(dir.path("board.img"));
  }
}

// A pipe that holds more than the chip takes from OFFSET: the write runs to the chip's end and
// fails there, nothing wrapped onto the chip's first pages; a verify fails at the same end.
TEST_F(Streaming, APipePastTheChipsEndFailsThereAndNeverWraps) {
  blocks = 16;  // 2 MiB
  const std::string bytes = data(3u << 20, 7);
  const Outcome w = piped(bytes, {}, {"-q", "write", "1m", "-"});
  EXPECT_EQ(w.status, 1) << w.err;
  EXPECT_NE(w.err.find("vandrel-nand: write: standard input did not fit: the write ran to the "
                       "chip's end at 0x200000 with "),
            std::string::npos)
      << w.err;
  EXPECT_EQ(w.err.find("warning"), std::string::npos) << w.err;
  // Blocks 0 to 7 untouched, blocks 8 to 15 the pipe's first MiB.
  const std::string image = dir.read("board.img");
  EXPECT_EQ(image.substr(0, 8 * 64 * kStored).find_first_not_of('\xff'), std::string::npos);
  EXPECT_EQ(image.substr(8 * 64 * kStored, kPage), bytes.substr(0, kPage));

  // A pipe that fills the chip to its end exactly fits.
  const Outcome exact = piped(bytes.substr(0, 1u << 20), {}, {"-q", "write", "1m", "-"});
  EXPECT_EQ(exact.status, 0) << exact.err;

  const Outcome v = piped(bytes, {}, {"-q", "verify", "1m", "-"});
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_NE(v.err.find("the chip's end"), std::string::npos) << v.err;
}

// An empty pipe is refused before anything is touched, as an empty file is.
TEST_F(Streaming, AnEmptyPipeIsRefused) {
  for (const char* op : {"write", "verify"}) {
    const Outcome r = piped("", {}, {op, "256k", "-"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string("vandrel-nand: ") + op +
                         ": standard input is empty: nothing to " + op + "\n"),
              std::string::npos)
        << r.err;
  }
}

// A pipe that differs from the chip: the verify says where, by the offset in the whole input,
// not in the piece that held it.
TEST_F(Streaming, APipesDifferencesAreSaidByTheirOffsetInTheInput) {
  std::string bytes = data(2u << 20, 3);
  dir.write("data.bin", bytes);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", dir.path("data.bin")}).status, 0);
  bytes[1500000] = static_cast<char>(bytes[1500000] ^ 0x10);
  const Outcome r = piped(bytes, {}, {"-q", "verify", "256k", "-"});
  EXPECT_EQ(r.status, 1);
  const std::size_t page = 1500000 / kPage;
  EXPECT_NE(r.err.find("differs from standard input in 1 byte, the first at byte " +
                       std::to_string(1500000 - page * kPage) + " (offset 1500000 in the file)"),
            std::string::npos)
      << r.err;
}

}  // namespace
