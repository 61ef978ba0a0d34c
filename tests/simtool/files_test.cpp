// vandrel-sim and the files around a run, tried as a careless and as a hostile user would: in
// a scratch folder, asserting what every file holds before and after, and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace {

using vt::Outcome;

// 8 blocks of 64 pages of 2048+128 bytes.
constexpr std::size_t kPage = 2176;
constexpr std::size_t kImageBytes = 8 * 64 * kPage;
constexpr const char* kSetup = "__gpio_as_nand_16bit\n";

class SimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string image(kImageBytes, '\xFF');
    std::mt19937 rng(5);
    // Blocks 1 and 2 hold data, so an erase or an overwrite shows.
    for (std::size_t i = 64 * kPage; i < 3 * 64 * kPage; ++i) image[i] = static_cast<char>(rng());
    scratch.write("b.img", image);
    scratch.write("old", "the old contents");
    scratch.write("page.bin", std::string(2048, 'p'));
  }

  Outcome sim(std::vector<std::string> args) {
    std::vector<std::string> all{"--chip-blocks", "8"};
    for (std::string& a : args) {
      // Names of the scratch folder's files, written as '@name'.
      if (a.size() > 1 && a[0] == '@') a = scratch.path(a.substr(1));
    }
    all.insert(all.end(), args.begin(), args.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", all);
  }

  // The run was refused with one line, printed nothing and changed no file.
  void expect_refused_untouched(const std::vector<std::string>& args, const std::string& says) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const vt::Snapshot before = scratch.snapshot();
    const Outcome r = sim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(scratch.snapshot(), before);
  }

  vt::Scratch scratch;
};

TEST_F(SimFiles, AnOutputThatIsTheImageIsRefusedWhateverItsName) {
  ASSERT_EQ(symlink("b.img", scratch.path("alias").c_str()), 0);
  ASSERT_EQ(link(scratch.path("b.img").c_str(), scratch.path("hard").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.path("sub").c_str(), 0700), 0);
  for (const char* name : {"@b.img", "@alias", "@hard", "@sub/../b.img"}) {
    expect_refused_untouched({"--image", "@b.img", "--do", "read-pages", "0", "1", name},
                             "is the same file as --image");
    expect_refused_untouched({"--image", "@b.img", "--trace", name, "1", "1"},
                             "--trace " + scratch.path(name + 1) + ": is the same file as --image");
    expect_refused_untouched({"--image", "@b.img", "--map", name, "1", "1"},
                             "is the same file as --image");
    expect_refused_untouched({"--image", "@b.img", "--do", "read-raw", "0", name},
                             "is the same file as --image");
    expect_refused_untouched({"--image", "@b.img", "--do", "read-ecc", "64", name},
                             "is the same file as --image");
  }
  // Nor may two outputs, or an output and the input, be one file.
  expect_refused_untouched({"--trace", "@t", "--map", "@t", "1", "1"},
                           "is the same file as --trace");
  expect_refused_untouched({"--map", "@page.bin", "--do", "program-ecc", "64", "@page.bin"},
                           "is the same file as FILE");
  // A new image may not be an output either.
  expect_refused_untouched({"--image", "@new.img", "--trace", "@new.img", "1", "1"},
                           "is the same file as --image");
}

TEST_F(SimFiles, ARefusedRunTouchesNoFile) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--image", "@new.img", "--trace", "@t", "--", "-1", "4"}, "must not be negative"},
      {{"--image", "@b.img", "--trace", "@old", "--", "-1", "4"}, "must not be negative"},
      {{"--image", "@b.img", "--bad", "5", "--", "-1", "1"}, "must not be negative"},
      {{"--image", "@new.img", "--map", "@old", "10", "abc"},
       "vandrel: blk_cnt \"abc\" is not a number"},
      {{"--image", "@b.img", "--map", "@old", "--do", "erase", "x"}, "block 'x'"},
      {{"--image", "@b.img", "--do", "read-pages", "0", "1", "@old", "extra"}, "usage"},
      {{"--image", "@b.img", "--do", "read-pages", "0", "1", "@nofolder/x"},
       "No such file or directory"},
      {{"--image", "@small.img", "--do", "read-id"}, "does not match the chip's"},
      // The driver-level refusals of the normal layout, the mark page and the boot area.
      {{"--image", "@b.img", "--eccpos", "110", "--do", "program-ecc", "64", "@page.bin"},
       "program-ecc: eccpos 110 and 28 parity bytes do not fit in oobsize 128"},
      {{"--image", "@b.img", "--eccpos", "110", "--do", "read-pages", "64", "1", "@old"},
       "read-pages: eccpos 110"},
      {{"--image", "@b.img", "--oobsize", "127", "--eccpos", "99", "--do", "read-ecc", "64",
        "@old"},
       "16-bit bus moves of oobsize 127"},
      {{"--image", "@b.img", "--badblockpos", "5", "--do", "mark-bad", "1"},
       "mark-bad: badblockpos 5 with ppb 64"},
      {{"--image", "@b.img", "--badblockpos", "5", "--do", "program-pages", "128", "@page.bin"},
       "program-pages: badblockpos 5"},
      {{"--image", "@b.img", "--do", "program-pages", "3", "@page.bin"},
       "program-pages: page 3 at 0x1800 is inside the boot area"},
      {{"--image", "@b.img", "--do", "program-ecc", "4", "@page.bin"},
       "program-ecc: page 4 at 0x2000 is inside the boot area"},
      {{"--image", "@b.img", "--do", "program-ecc", "0", "@page.bin"},
       "program-ecc: page 0 at 0x0 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000)"},
  };
  scratch.write("small.img", "not a chip");
  for (const Case& c : cases) expect_refused_untouched(c.args, c.says);
  EXPECT_FALSE(scratch.exists("new.img"));

  // The board's usage line is no refusal (status 0, as on the board) but runs nothing either.
  const vt::Snapshot before = scratch.snapshot();
  const Outcome r = sim({"--image", "@new.img", "--trace", "@t", "5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]\n");
  EXPECT_EQ(scratch.snapshot(), before);
}

// A path option followed by an option would take the option for its file: "--image --nand 3
// 1" made a chip-sized file named --nand.
TEST_F(SimFiles, APathOptionsValueThatIsAnOptionIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--image", "--nand", "info"},
       "vandrel-sim: --image: '--nand' is an option, not a path (a file of that name: ./--nand)"},
      {{"--image", "--nand", "3", "1"}, "--image: '--nand' is an option"},
      {{"--trace", "--map", "@m", "1", "1"}, "--trace: '--map' is an option"},
      {{"--map", "--do", "read-id"}, "--map: '--do' is an option"},
      {{"--image", "--", "1", "1"}, "--image: '--' is an option"},
  };
  for (const Case& c : cases) expect_refused_untouched(c.args, c.says);
  EXPECT_FALSE(scratch.exists("--nand"));
  // A file of that name is still reachable.
  const Outcome r = sim({"--map", scratch.path("--m"), "--do", "read-id"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(scratch.exists("--m"));
}

// Standard output carries one output whole: a map or a trace inside a product, or two of them
// at once, would be lost in it.
TEST_F(SimFiles, TwoOutputsOnStandardOutputAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--image", "@b.img", "--map", "-", "--nand", "info", "--json"},
       "vandrel-sim: --map -: standard output already carries the operation's product: give it "
       "a file"},
      {{"--image", "@b.img", "--trace", "-", "--nand", "read", "256k", "2k", "-"},
       "--trace -: standard output already carries the operation's product"},
      {{"--image", "@b.img", "--trace", "-", "--nand", "dump", "140k"},
       "--trace -: standard output already carries the operation's product"},
      {{"--image", "@b.img", "--map", "-", "--do", "read-pages", "64", "1", "-"},
       "--map -: standard output already carries the operation's product"},
      {{"--image", "@b.img", "--trace", "-", "--do", "read-raw", "64", "-"},
       "--trace -: standard output already carries the operation's product"},
      {{"--image", "@b.img", "--trace", "-", "--map", "-", "1", "1"},
       "--map -: standard output already carries --trace -: give it a file"},
  };
  for (const Case& c : cases) expect_refused_untouched(c.args, c.says);
  // Beside a run whose standard output holds only the board's lines, one may go there.
  const Outcome r =
      sim({"--image", "@b.img", "--map", "-", "--nand", "-q", "erase", "384k", "128k"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("# chip map"), std::string::npos) << r.out;
}

// With its product on standard output, --do sends every other line to standard error, as the
// board tool does.
TEST_F(SimFiles, AProductOnStandardOutputHasItToItself) {
  const std::string image = scratch.read("b.img");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--do", "read-raw", "70", "-"}, image.substr(70 * kPage, 2048)},
      {{"--do", "read-pages", "192", "2", "-"}, std::string(4096, '\xFF')},
      {{"--do", "read-ecc", "192", "-"}, std::string(2048, '\xFF')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args{"--image", "@b.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = sim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.out);
    EXPECT_EQ(r.err.rfind(kSetup, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 10), "result: 0\n") << r.err;
  }
}

TEST_F(SimFiles, OutputsAreReplacedWholeAndDevicesWrittenInPlace) {
  // The old file, kept under a second name, is not written: the new one replaces it.
  ASSERT_EQ(link(scratch.path("old").c_str(), scratch.path("kept").c_str()), 0);
  ASSERT_EQ(chmod(scratch.path("old").c_str(), 0604), 0);
  Outcome r = sim({"--image", "@b.img", "--do", "read-raw", "70", "@old"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scratch.read("old"), scratch.read("b.img").substr(70 * kPage, 2048));
  EXPECT_EQ(scratch.read("kept"), "the old contents");
  struct stat st {};
  ASSERT_EQ(stat(scratch.path("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  // Nothing else is left in the folder: no temporary.
  EXPECT_EQ(scratch.snapshot().size(), 4u);

  // A pipe is written directly, and stays a pipe.
  ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = open(scratch.path("fifo").c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fd);
  });
  r = sim({"--image", "@b.img", "--do", "read-raw", "70", "@fifo"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, scratch.read("b.img").substr(70 * kPage, 2048));
  ASSERT_EQ(lstat(scratch.path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A device too: /dev/null is not replaced by a file.
  r = sim({"--image", "@b.img", "--map", "/dev/null", "--do", "read-raw", "70", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // Standard output takes a FILE of "-", and then nothing else: the other lines go to
  // standard error.
  r = sim({"--image", "@b.img", "--do", "read-raw", "70", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, scratch.read("b.img").substr(70 * kPage, 2048));
  EXPECT_EQ(r.err, std::string(kSetup) + "result: 0\n");
}

TEST_F(SimFiles, AFailedWriteFailsTheRunWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--do", "read-pages", "64", "2", "/dev/full"},
       "vandrel-sim: FILE /dev/full: No space left on device\n"},
      {{"--do", "read-raw", "64", "/dev/full"},
       "vandrel-sim: FILE /dev/full: No space left on device\n"},
      {{"--trace", "/dev/full", "1", "1"},
       "vandrel-sim: --trace /dev/full: No space left on device\n"},
      {{"--map", "/dev/full", "--do", "read-id"},
       "vandrel-sim: --map /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = sim(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SimFiles, AnImageInUseIsRefusedAtOnce) {
  const std::string image = scratch.path("b.img");
  const int fd = open(image.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Another run that only reads holds it: reads go on, a run that may write is refused.
  ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
  Outcome r = sim({"--image", "@b.img", "--do", "is-bad", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_refused_untouched({"--image", "@b.img", "--do", "erase", "1"},
                           "b.img: in use by another run");
  expect_refused_untouched({"--image", "@b.img", "1", "1"}, "in use by another run");
  // A read with factory-bad blocks writes their marks: it may write.
  expect_refused_untouched({"--image", "@b.img", "--bad", "3", "--do", "is-bad", "3"},
                           "in use by another run");
  // A run that writes holds it: every other run is refused.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  expect_refused_untouched({"--image", "@b.img", "--do", "is-bad", "1"}, "in use by another run");
  close(fd);
  r = sim({"--image", "@b.img", "--do", "erase", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scratch.read("b.img").substr(64 * kPage, 64 * kPage), std::string(64 * kPage, '\xFF'));
}

TEST_F(SimFiles, AReadOnlyImageServesReads) {
  ASSERT_EQ(chmod(scratch.path("b.img").c_str(), 0444), 0);
  const vt::Snapshot before = scratch.snapshot();
  const Outcome r = sim({"--image", "@b.img", "--do", "read-raw", "64", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 2048), scratch.read("b.img").substr(64 * kPage, 2048));
  EXPECT_EQ(scratch.snapshot(), before);
  if (geteuid() != 0) {  // root may write a read-only file
    expect_refused_untouched({"--image", "@b.img", "--do", "erase", "1"}, "Permission denied");
  }
}

TEST_F(SimFiles, InputsAreReadBoundedAndDirectoriesRefused) {
  ASSERT_EQ(mkdir(scratch.path("dir").c_str(), 0700), 0);
  // 700 MiB that cost nothing: refused by its size before a byte is read (kept out of the
  // folder whose files are hashed).
  const vt::Scratch elsewhere;
  const std::string huge = elsewhere.path("huge");
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(ftruncate(fd, 700ll << 20), 0);
  close(fd);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--do", "program-ecc", "64", "@dir"}, "program-ecc: cannot read " /* dir */},
      {{"--do", "program-pages", "64", "@dir"}, "is a directory"},
      {{"--do", "program-ecc", "64", "/dev/zero"}, "/dev/zero holds more than one page of 2048"},
      {{"--do", "program-pages", "64", "/dev/zero"},
       "/dev/zero holds more than the chip's 512 pages of 2048 bytes"},
      {{"--do", "program-pages", "64", huge}, "holds more than the chip's 512 pages"},
      {{"--do", "program-ecc", "64", huge}, "holds more than one page"},
  };
  for (const Case& c : cases) expect_refused_untouched(c.args, c.says);

  // A pipe is read as far as it goes.
  ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
  std::thread writer([&] {
    const int w = open(scratch.path("fifo").c_str(), O_WRONLY);
    const std::string data(3000, 'q');
    EXPECT_EQ(write(w, data.data(), data.size()), 3000);
    close(w);
  });
  const Outcome r =
      sim({"--image", "@b.img", "--do", "program-pages", "192", "@fifo"});  // block 3: erased
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 12), "result: 194\n");
  EXPECT_EQ(scratch.read("b.img").substr(192 * kPage, 2048), std::string(2048, 'q'));
}

TEST_F(SimFiles, EmptyPathsAreRefused) {
  expect_refused_untouched({"--image", "", "1", "1"}, "--image: an empty path names no file");
  expect_refused_untouched({"--trace", "", "1", "1"}, "--trace: an empty path names no file");
  expect_refused_untouched({"--map", "", "1", "1"}, "--map: an empty path names no file");
  expect_refused_untouched({"--do", "program-ecc", "64", ""},
                           "program-ecc: an empty path names no file");
  expect_refused_untouched({"--do", "read-pages", "64", "1", ""},
                           "read-pages: an empty path names no file");
  expect_refused_untouched({"--image", "-", "1", "1"}, "the image must be a file");
}

TEST_F(SimFiles, AnEmptyReadWritesAnEmptyFile) {
  const Outcome r = sim({"--image", "@b.img", "--do", "read-pages", "128", "0", "@old"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  EXPECT_EQ(scratch.read("old"), "");
}

}  // namespace
