// vandrel-nand's progress line: drawn in place when standard error is a terminal (a pseudo
// terminal here), removed at the end, cleared and drawn again around the tool's own lines,
// and absent with -q and -v.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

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

// What a terminal shows of the bytes: the lines ended by a newline, then the line the cursor
// is on. A carriage return goes to the line's start, ESC [ K clears from the cursor on.
struct Screen {
  std::vector<std::string> lines;
  std::string current;
};

Screen render(const std::string& tty) {
  Screen s;
  std::size_t column = 0;
  for (std::size_t i = 0; i < tty.size(); ++i) {
    const char c = tty[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\033' && tty.compare(i, 3, "\033[K") == 0) {
      s.current.resize(column);
      i += 2;
    } else if (c == '\n') {
      s.lines.push_back(s.current);
      s.current.clear();
      column = 0;
    } else {
      if (column < s.current.size()) {
        s.current[column] = c;
      } else {
        s.current += c;
      }
      ++column;
    }
  }
  return s;
}

TEST(NandProgress, OneLineInPlaceOnATerminalRemovedAtTheEnd) {
  const Terminal t = on_terminal({"--chip-blocks", "16", "--nand", "erase", "0", "512k"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, "");
  std::string expected =
      "vandrel-nand: geometry: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, blocks 16 from "
      "the parameter page\n";
  for (int done = 1; done <= 4; ++done) {
    expected += "\rvandrel-nand: erase: " + std::to_string(done) + "/4 blocks (" +
                std::to_string(done * 25) + "%)\033[K";
  }
  expected +=
      "\r\033[Kvandrel-nand: erase done: pages 256, blocks passed over 0, blocks retired 0, "
      "bits corrected 0, uncorrectable steps 0\n" +
      std::string(vt::kInMemory);
  EXPECT_EQ(t.tty, expected);

  for (const char* off : {"-q", "-v"}) {
    SCOPED_TRACE(off);
    const Terminal t = on_terminal({"--chip-blocks", "16", "--nand", off, "erase", "0", "512k"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.tty.find('\r'), std::string::npos) << t.tty;
  }
}

// A write through a bad block: the progress line names its phase, the line about the block
// clears it, stands alone, and the progress line is drawn again after it.
TEST(NandProgress, AnEventInTheMiddleKeepsTheProgressLineOneLine) {
  vt::Scratch dir;
  const std::vector<std::uint8_t> bytes = vt::random_bytes(3 * 64 * 2048, 9);
  dir.write("data.bin", std::string(bytes.begin(), bytes.end()));
  const Terminal t = on_terminal(
      {"--chip-blocks", "16", "--bad", "3", "--nand", "write", "256k", dir.path("data.bin")});
  EXPECT_EQ(t.status, 0);
  const std::string event =
      "vandrel-nand: write: block 3 (page 192, offset 0x00060000) tests bad: passed over";
  const Screen screen = render(t.tty);
  EXPECT_EQ(screen.lines,
            (std::vector<std::string>{
                "vandrel-nand: geometry: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, "
                "blocks 16 from the parameter page",
                event,
                "vandrel-nand: write done: pages 192, blocks passed over 1, blocks retired 0, bits "
                "corrected 0, uncorrectable steps 0; the data lie in pages 128 to 383 (0x40000 up "
                "to 0xc0000), blocks 2 to 5",
                std::string(vt::kInMemory, sizeof vt::kInMemory - 2)}))
      << t.tty;
  EXPECT_EQ(screen.current, "");
  // The event's line comes on a cleared line, and the progress line is drawn again after it.
  const std::size_t at = t.tty.find(event);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(t.tty.compare(at - 4, 4, "\r\033[K"), 0) << t.tty;
  EXPECT_EQ(t.tty.compare(at + event.size(), 30, "\n\rvandrel-nand: write: program"), 0)
      << t.tty.substr(at);
  EXPECT_NE(t.tty.find("\rvandrel-nand: write: read back: 192/192 pages (100%)"),
            std::string::npos);
}

}  // namespace

// From a pipe, whose size is not known: the bytes so far and the rate, no percentage, and the
// line removed at the end.
TEST(NandProgress, APipesWriteShowsBytesAndRate) {
  const auto bytes = vt::random_bytes(3u << 20, 5);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int stdin_copy = dup(STDIN_FILENO);
  dup2(p[0], STDIN_FILENO);
  close(p[0]);
  std::thread writer([&bytes, fd = p[1]] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const Terminal t = on_terminal({"--chip-blocks", "64", "--nand", "write", "256k", "-"});
  dup2(stdin_copy, STDIN_FILENO);
  close(stdin_copy);
  writer.join();
  EXPECT_EQ(t.status, 0);
  for (const char* mib : {"1", "2", "3"}) {
    EXPECT_NE(t.tty.find(std::string("\rvandrel-nand: write: program: ") + mib + " MiB ("),
              std::string::npos)
        << t.tty;
  }
  EXPECT_EQ(t.tty.find('%'), std::string::npos) << t.tty;
  EXPECT_NE(t.tty.find(" MiB/s)\033[K"), std::string::npos) << t.tty;
  const Screen s = render(t.tty);
  ASSERT_GE(s.lines.size(), 2u);
  EXPECT_EQ(s.lines[s.lines.size() - 2].rfind("vandrel-nand: write done: pages 1536,", 0), 0u)
      << t.tty;
  EXPECT_EQ(s.current, "");
}
