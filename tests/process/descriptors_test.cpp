// vandrel-sim as a child process: its standard descriptors, their failures and the limits a
// shell sets, each row reproducing a command line as a user would type it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/scratch.h"

namespace {

using vt::Descriptor;

// 256k, the offset the tests write to and read from, is 262144 / 2048 = page 128, so the rows can
// name the same data by byte offset or by page number.
constexpr std::size_t kPage = 2048;

// Bytes that can be rebuilt from `n` alone. `i * 7` by itself repeats every 256 bytes, which would
// make every 2048-byte page alike; `i / 251` shifts it, so byte 0 is 0 while byte 2048 is 14336 +
// 8, which is 8 as a char. A page read from the wrong place therefore shows up as different data.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// `first` is taken by value, so a shared prefix such as `chip` stays as it was for the next
// command line.
std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// How many lines of `text` are `line`.
int lines_equal(const std::string& text, const std::string& line) {
  int n = 0;
  // Stopping at `text.size()` means a final newline opens no extra empty line: "a\n" is one line.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // The whole line has to match, so a message with something before or after it is not counted.
    // A last line without a newline is compared up to the end of the text.
    if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, line) == 0) ++n;
    // Without this break, `npos + 1` would wrap to 0 and the scan would start over without end.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// A 16-block image holding three pages of data at page 128, the data itself, an old output.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("data.bin", pattern(3 * kPage));
    scratch.write("old.txt", "old output");
    vt::Launch make;
    make.dir = scratch.dir();
    // 256k is page 128, and the 3 * 2048 bytes of data.bin are the 6k that a row later reads back.
    make.args = with(chip, {"--nand", "-q", "write", "256k", "data.bin"});
    const vt::Finished made = vt::run_child(make);
    // A fatal failure in SetUp keeps the test body from running, so no row is judged against an
    // image that was not made.
    ASSERT_EQ(made.status, 0) << made.err;
    char real[PATH_MAX];
    ASSERT_NE(realpath(scratch.dir().c_str(), real), nullptr);
    dir = real;
  }

  // Each run starts in the scratch folder with the same chip options, so relative names such as
  // d.img and out.bin mean the fixture's files.
  vt::Launch launch(const std::vector<std::string>& args) const {
    vt::Launch l;
    l.dir = scratch.dir();
    l.args = with(chip, args);
    return l;
  }

  vt::Scratch scratch;
  std::string dir;  // its real path, as messages name files
  const std::vector<std::string> chip = {"--chip-blocks", "16", "--image", "d.img"};
};

TEST_F(Process, StandardDescriptorsTakeNoFileOfTheRun) {
  const Descriptor closed{Descriptor::closed, ""};
  const Descriptor null{Descriptor::device, "/dev/null"};
  const Descriptor full{Descriptor::device, "/dev/full"};
  const Descriptor image{Descriptor::file, "d.img"};
  const Descriptor old{Descriptor::file, "old.txt"};
  const Descriptor pipe{};
  // One command line with what its fds 1 and 2 are, and what must come of it. `line` stays empty
  // where standard error is closed or is a file, as there is no pipe to read it from.
  struct Row {
    std::vector<std::string> args;
    Descriptor out, err;
    int status;
    std::string line;      // on standard error: the only one for a refusal, once otherwise
    bool product = false;  // out.bin holds the data read
  };
  const std::string closed_out = "standard output was closed when the program started";
  const Row rows[] = {
      // The image and out.bin would have been fds 1 and 3: the driver's lines into them.
      {{"--nand", "read", "256k", "6k", "out.bin"}, closed, pipe, 0, "", true},
      {{"--nand", "info"}, null, closed, 0, ""},
      {{"--nand", "read", "256k", "2k", "-"},
       closed,
       pipe,
       2,
       "vandrel-nand: read: " + closed_out + ": the product would be lost"},
      {{"--do", "read-pages", "128", "1", "-"},
       closed,
       pipe,
       2,
       "vandrel-sim: FILE -: " + closed_out + ": the output would be lost"},
      {{"--map", "-", "--nand", "info"},
       closed,
       pipe,
       2,
       "vandrel-sim: --map -: standard output already carries the operation's product: give it "
       "a file"},
      {{"--nand", "read", "256k", "2k", "-"},
       image,
       pipe,
       2,
       "vandrel-sim: --image d.img: is the same file as standard output"},
      {{"--trace", "old.txt", "--nand", "info"},
       old,
       pipe,
       2,
       "vandrel-sim: --trace old.txt: is the same file as standard output"},
      // Standard error is the image: the refusal has nowhere to go and writes nothing.
      {{"--nand", "info"}, pipe, image, 2, ""},
      {{"--trace", "old.txt", "--nand", "read", "256k", "2k", "-"}, pipe, old, 2, ""},
      {{"--map", "-", "--nand", "info", "--json"},
       pipe,
       pipe,
       2,
       "vandrel-sim: --map -: standard output already carries the operation's product: give it "
       "a file"},
      {{"--trace", "-", "--do", "read-pages", "128", "1", "-"},
       pipe,
       pipe,
       2,
       "vandrel-sim: --trace -: standard output already carries the operation's product: give "
       "it a file"},
      {{"5", "1"}, full, pipe, 1, "vandrel-sim: standard output: No space left on device"},
      {{"--nand", "-v", "erase", "640k", "128k"},
       full,
       pipe,
       1,
       "vandrel-sim: standard output: No space left on device"},
      {{"--nand", "dump", "400k"},
       full,
       pipe,
       1,
       "vandrel-nand: dump: standard output: No space left on device"},
  };
  // Taken once for all rows: each run must leave the folder as SetUp did, so a row that changed
  // the image or old.txt also fails the rows after it.
  const vt::Snapshot before = scratch.snapshot();
  const std::vector<std::string> names = vt::list_folder(scratch.dir());
  for (const Row& r : rows) {
    std::string shown;
    for (const std::string& a : r.args) shown += " " + a;
    SCOPED_TRACE(shown + " (fd 1 " + r.out.path + ", fd 2 " + r.err.path + ")");
    vt::Launch l = launch(r.args);
    l.fds[1] = r.out;
    l.fds[2] = r.err;
    const vt::Finished f = vt::run_child(l);
    EXPECT_EQ(f.status, r.status) << f.err;
    // A refusal must print its one line and nothing else, and with an empty `line` nothing at all.
    // Other runs may print driver lines too, so there the line is only counted.
    if (r.status == 2) {
      EXPECT_EQ(f.err, r.line.empty() ? "" : r.line + "\n");
    } else if (!r.line.empty()) {
      EXPECT_EQ(lines_equal(f.err, r.line), 1) << f.err;
    }
    vt::Snapshot after = scratch.snapshot();
    std::vector<std::string> expected = names;
    if (r.product) {
      EXPECT_EQ(scratch.read("out.bin"), scratch.read("data.bin"));
      // out.bin is the one permitted change. It is checked against data.bin first, then taken out
      // so that the rest can be compared with `before`.
      after.erase("out.bin");
      expected.push_back("out.bin");
      // The listings are compared position by position, so the appended name has to be moved to
      // its sorted place.
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_TRUE(after == before);
    EXPECT_EQ(vt::list_folder(scratch.dir()), expected);
    // Clears the product so that the next row starts from the folder `names` describes.
    vt::remove_tree(scratch.path("out.bin"));
  }
}

TEST_F(Process, AFailedWriteUnderALimitNamesTheFileAndKeepsTheOldOne) {
  // Written before the snapshot, so the comparison after each run covers this old content as well.
  scratch.write("out.bin", "old output");
  struct Row {
    std::vector<std::string> args;
    rlim_t file_size;
    std::string line;
  };
  // Each output outgrows its limit: 128k, or 64 pages of 2048 bytes, is 131072 bytes against
  // 65536. The expected lines use `dir`, the resolved path, though the commands give bare names.
  const Row rows[] = {
      {{"--nand", "read", "256k", "128k", "out.bin"},
       64 * 1024,
       "vandrel-nand: read: " + dir + "/out.bin: File too large"},
      {{"--do", "read-pages", "128", "64", "out.bin"},
       64 * 1024,
       "vandrel-sim: FILE " + dir + "/out.bin: File too large"},
      {{"--trace", "old.txt", "--nand", "info"},
       256,
       "vandrel-sim: --trace " + dir + "/old.txt: File too large"},
  };
  const vt::Snapshot before = scratch.snapshot();
  const std::vector<std::string> names = vt::list_folder(scratch.dir());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    vt::Launch l = launch(r.args);
    l.file_size = r.file_size;
    const vt::Finished f = vt::run_child(l);
    // Going over a file-size limit raises SIGXFSZ, which by default kills the process; status 1
    // shows that the run lived on to report the error itself.
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_EQ(lines_equal(f.err, r.line), 1) << f.err;
    EXPECT_TRUE(scratch.snapshot() == before);
    // The same names as before: a partly written output may not stay behind under another name.
    EXPECT_EQ(vt::list_folder(scratch.dir()), names);
  }
}

// FILE larger than the address space the run may take, the image on disk: written from a
// file and from a pipe a few blocks at a time, and read back equal.
TEST_F(Process, AFileLargerThanTheAddressSpaceIsWrittenAndReadBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized child cannot start within an address-space limit";
#else
  // 3000 is 2048 + 952, so the last page holds 952 bytes of data.
  const std::size_t size = (256u << 20) + 3000;  // the last page part full
  const std::string data = pattern(size);
  scratch.write("big.bin", data);
  const std::string fifo = scratch.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> image{"--image", "c.img", "--chip-blocks", "2100", "--nand", "-q"};
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    vt::Launch l;
    l.dir = scratch.dir();
    // 128 MiB, half the size of the data, so a run that held or mapped the whole file at once
    // could not succeed.
    l.address_space = rlim_t{128} << 20;
    l.args = with(image, {"write", "0", pipe ? "-" : "big.bin"});
    // The pipe's writer: the child's open of the fifo waits for it.
    std::thread writer;
    if (pipe) {
      l.fds[0] = {Descriptor::device, fifo};
      // Opening a fifo waits for its other end and `run_child` returns only with the child's
      // result, so the writing needs a thread of its own.
      writer = std::thread([&] {
        // O_CLOEXEC keeps this end out of the child: a reader that also held a write end would
        // never see the end of its input.
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t at = 0; fd >= 0 && at < data.size();) {
          const ssize_t n =
              write(fd, data.data() + at, std::min<std::size_t>(1 << 16, data.size() - at));
          if (n <= 0) break;
          // A write to a pipe may take fewer bytes than offered, so the position moves by what was
          // taken.
          at += static_cast<std::size_t>(n);
        }
        // The close is what ends the child's input, as `write 0 -` names no length.
        if (fd >= 0) close(fd);
      });
    }
    const vt::Finished written = vt::run_child(l);
    // The thread uses `data` and `fifo` by reference, and destroying a `std::thread` that is still
    // joinable ends the program. In the pass from a file none was started.
    if (writer.joinable()) writer.join();
    EXPECT_EQ(written.status, 0) << written.err;
    // Back to the default descriptor: the fifo has no writer any more, and opening it for reading
    // would wait for one.
    l.fds[0] = {};
    // The exact byte count is asked for, so back.bin ends inside the last page, as big.bin does.
    l.args = with(image, {"read", "0", std::to_string(size), "back.bin"});
    const vt::Finished read = vt::run_child(l);
    EXPECT_EQ(read.status, 0) << read.err;
    // EXPECT_EQ would print both strings of over 256 MiB on a mismatch.
    EXPECT_TRUE(scratch.read("back.bin") == data);
  }
#endif
}

}  // namespace
