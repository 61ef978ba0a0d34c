// vandrel-nand's progress line: drawn in place when standard error is a terminal (a pseudo
// terminal here), removed at the end, and absent with -q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "simtool/tool.h"

namespace {

struct Terminal {
  int status;
  std::string out;  // standard output, captured
  std::string tty;  // what the terminal on standard error received
};

// Runs vandrel-sim with standard error on a pseudo terminal in raw mode, read as it goes.
Terminal on_terminal(std::vector<std::string> args) {
  Terminal t{};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) t.tty.append(buf, buf + n);
  });

  args.insert(args.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(slave, STDERR_FILENO);
  ::testing::internal::CaptureStdout();
  t.status = vandrel_sim_main(static_cast<int>(args.size()), argv.data());
  t.out = ::testing::internal::GetCapturedStdout();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(slave);  // the reader sees the end once the last slave descriptor is closed
  reader.join();
  close(master);
  return t;
}

TEST(NandProgress, OneLineInPlaceOnATerminalRemovedAtTheEnd) {
  const Terminal t = on_terminal({"--chip-blocks", "16", "--nand", "erase", "0", "4"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, "__gpio_as_nand_16bit\n");
  std::string expected =
      "vandrel-nand: geometry: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, blocks 16 from "
      "the parameter page\n";
  for (int done = 1; done <= 4; ++done) {
    expected += "\rvandrel-nand: erase: " + std::to_string(done) + "/4 blocks (" +
                std::to_string(done * 25) + "%)\033[K";
  }
  expected +=
      "\r\033[Kvandrel-nand: erase done: pages 256, blocks passed over 0, blocks retired 0, "
      "bits corrected 0, uncorrectable steps 0\n";
  EXPECT_EQ(t.tty, expected);

  const Terminal quiet = on_terminal({"--chip-blocks", "16", "--nand", "-q", "erase", "0", "4"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.tty, "");
}

}  // namespace
