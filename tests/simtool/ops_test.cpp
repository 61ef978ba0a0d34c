// vandrel-sim --do: the driver's operations from the command line, in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"

namespace {

using vt::Outcome;

// Runs the tool's main in this process through run_command, which hands back status, out and err
// as separate fields. Nothing is added to the arguments, so a test that wants an image or a chip
// size has to pass them itself.
Outcome sim_run(std::vector<std::string> args) {
  return vt::run_command(vandrel_sim_main, "vandrel-sim", std::move(args));
}

class Ops : public ::testing::Test {
 protected:
  // Reserves a unique name, not a file: mkstemp fills in the X's of p in place and creates the
  // file, which is then removed. The name has to be free because tests let the tool create the
  // image, and BadUsageIsRefusedBeforeAnythingIsTouched takes an existing file as proof that a
  // refused run made one.
  std::string path(const char* tag) {
    std::string p = std::string("/tmp/vandrel-ops-") + tag + "-XXXXXX";
    const int fd = mkstemp(p.data());
    close(fd);
    unlink(p.c_str());
    made_.push_back(p);
    return p;
  }
  // A name that was never used has no file; its unlink merely fails and the result is ignored.
  void TearDown() override {
    for (const std::string& p : made_) unlink(p.c_str());
  }
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a
  // failed comparison.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Truncates what was there, so a name can be reused for a shorter input. The stream is a
  // temporary that closes at the end of the statement, so the bytes are in the file before the
  // next run opens it.
  static void spit(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The same seed gives the same bytes on every run, so a failure can be repeated.
  static std::string random_text(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  // The image's blocks: 64 of 64 pages of 2048+128 bytes.
  std::vector<std::string> chip(const std::string& image) {
    return {"--image", image, "--chip-blocks", "64"};
  }
  // Takes a by value: the caller's list stays as it was and can be extended again for another run.
  static std::vector<std::string> cat(std::vector<std::string> a,
                                      const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

 private:
  std::vector<std::string> made_;
};

// Expected ahead of the operation's own lines on standard output; a refused run prints nothing
// there, not even this.
constexpr const char* kSetup = "__gpio_as_nand_16bit\n";

TEST_F(Ops, ReadIdPrintsTheDriverLineAndTheValue) {
  const Outcome r = sim_run({"--do", "read-id"});
  EXPECT_EQ(r.status, 0);
  // The result is the two id bytes as one number: 0x5a * 256 + 0xc1 = 23040 + 193 = 23233.
  EXPECT_EQ(r.out,
            std::string(kSetup) + "\nvid: 0x5a, did: 0xc1, extid: 0x00005500\nresult: 23233\n");
}

TEST_F(Ops, BlockOperationsOnAnImage) {
  const std::string img = path("img");
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // The steps share one image, so their order matters. Block 7, marked through --bad in the first
  // step, is still listed later without that option, while erasing block 3 takes its mark away.
  // The mark-bad results are page numbers: 3 * 64 = 192 is the first page of block 3, and with
  // --badblockpos 64, 5 * 64 + 63 = 383 is the last page of block 5.
  const Step steps[] = {
      {{"--bad", "7", "--do", "bad-blocks"}, "bad block 7\nresult: 1\n"},
      {{"--do", "is-bad", "3"}, "result: 0\n"},
      {{"--do", "mark-bad", "3"}, "result: 192\n"},
      {{"--do", "is-bad", "3"}, "result: 1\n"},
      {{"--do", "bad-blocks"}, "bad block 3\nbad block 7\nresult: 2\n"},
      {{"--do", "erase", "3"}, "result: 0\n"},
      {{"--fail-erase", "4", "--do", "erase", "4"}, "--Mark one BadBlock: 4\nresult: 1\n"},
      {{"--badblockpos", "64", "--do", "mark-bad", "5"}, "result: 383\n"},
      {{"--do", "bad-blocks"}, "bad block 5\nbad block 7\nresult: 2\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(&s - steps));
    const Outcome r = sim_run(cat(chip(img), s.args));
    // Status 0 is expected even for the failing erase of block 4: the driver's failure shows in
    // the result line, not in the exit status.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSetup + s.out) << s.args.back();
  }
}

TEST_F(Ops, RawAndSpareReadsDumpHex) {
  const std::string img = path("img");
  // A full-size image, 64 * 64 * 2176 = 8912896 bytes, all erased. Page 5 starts at byte 10880 and
  // its spare area 2048 bytes further on, at 12928.
  std::string bytes(64 * 64 * 2176, '\xFF');
  bytes[5 * 2176 + 0] = '\x12';
  bytes[5 * 2176 + 2048] = '\xAB';
  bytes[5 * 2176 + 2049] = '\xCD';
  spit(img, bytes);
  Outcome r = sim_run(cat(chip(img), {"--do", "read-spare", "5", "3"}));
  // A 16-bit bus moves whole words: the odd third byte stays as the tool's buffer had it.
  EXPECT_EQ(r.out, std::string(kSetup) + "ab, cd, ff, \nresult: 0\n");
  // On an 8-bit bus the third byte can come from the chip itself; the image holds 0xFF there, so
  // the text is the same as above.
  r = sim_run(cat(chip(img), {"--chip-bus", "8", "--bus", "8", "--do", "read-spare", "5", "3"}));
  EXPECT_EQ(r.out, std::string(kSetup) + "ab, cd, ff, \nresult: 0\n");
  r = sim_run(cat(chip(img), {"--do", "read-raw", "5"}));
  EXPECT_EQ(r.out.substr(0, std::string(kSetup).size() + 8), std::string(kSetup) + "12, ff, ");
  EXPECT_EQ(r.out.substr(r.out.size() - 11), "\nresult: 0\n");
  const std::string raw = path("raw");
  // With a FILE the bytes go there and no hex is printed. Only the 2048 main bytes are written,
  // without the spare area.
  r = sim_run(cat(chip(img), {"--do", "read-raw", "5", raw}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  EXPECT_EQ(slurp(raw), bytes.substr(5 * 2176, 2048));
}

TEST_F(Ops, StoredPagesGoInAndOutAsTheImageHoldsThem) {
  const std::string img = path("img"), in = path("in"), out = path("out");
  const std::string stored = random_text(2176, 4);
  spit(in, stored);
  Outcome r = sim_run(cat(chip(img), {"--do", "program-raw-page", "70", in}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  EXPECT_EQ(slurp(img).substr(70 * 2176, 2176), stored);
  // The flip is given as page:byte:bit. Byte 2100 lies in the spare area, 52 bytes in, and bit 3
  // is the mask 0x08 used below.
  r = sim_run(cat(chip(img), {"--flip", "70:2100:3", "--do", "read-raw-page", "70", out}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  std::string flipped = stored;
  flipped[2100] = static_cast<char>(flipped[2100] ^ 0x08);  // no ECC: the flip comes through
  EXPECT_EQ(slurp(out), flipped);
  // A short FILE is padded with 0xFF: the rest of the page stays erased.
  spit(in, "\x12\x34");
  // The failure is set for page 72, so page 71 still programs; the next run, with the same option,
  // hits it and gets result 1.
  r = sim_run(cat(chip(img), {"--fail-program", "72", "--do", "program-raw-page", "71", in}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  EXPECT_EQ(slurp(img).substr(71 * 2176, 2176), "\x12\x34" + std::string(2174, '\xFF'));
  r = sim_run(cat(chip(img), {"--fail-program", "72", "--do", "program-raw-page", "72", in}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 1\n");
  r = sim_run(cat(chip(img), {"--do", "read-raw-page", "71"}));
  EXPECT_EQ(r.out.substr(0, std::string(kSetup).size() + 12), std::string(kSetup) + "12, 34, ff, ");
  // The hex dump covers the spare area: 2176 bytes, 136 lines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 136 + 1 + 1);
  // More than one stored page is refused, the image untouched.
  const std::string before = slurp(img);
  // One byte over the limit, and all zeros, so anything programmed into the erased page 73 would
  // change the image.
  spit(in, std::string(2177, '\0'));
  r = sim_run(cat(chip(img), {"--do", "program-raw-page", "73", in}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vandrel-sim: program-raw-page: " + in +
                       " holds more than one page as stored, 2176 bytes\n");
  EXPECT_EQ(slurp(img), before);
}

TEST_F(Ops, EccPageRoundTripWithFlips) {
  const std::string img = path("img"), in = path("in"), out = path("out");
  const std::string data = random_text(1500, 1);  // short: padded with 0xFF
  spit(in, data);
  Outcome r = sim_run(cat(chip(img), {"--do", "program-ecc", "300", in}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  // Both flips have to be corrected for the output to match: the 1500 bytes given plus 548 of
  // padding make the 2048 of the page.
  r = sim_run(cat(chip(img),
                  {"--flip", "300:0:0", "--flip", "300:1000:7", "--do", "read-ecc", "300", out}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 0\n");
  EXPECT_EQ(slurp(out), data + std::string(548, '\xFF'));
  // Five flips in one step are beyond the code.
  std::vector<std::string> args = chip(img);
  // All five are bits 0 to 4 of byte 600, so they are sure to fall in the same step.
  for (int bit = 0; bit < 5; ++bit)
    args.insert(args.end(), {"--flip", "300:600:" + std::to_string(bit)});
  // The message is the only sign of the loss: the result stays 0. Tests that read back through
  // flips therefore have to look for this text as well.
  r = sim_run(cat(args, {"--do", "read-ecc", "300", out}));
  EXPECT_EQ(r.out, std::string(kSetup) + "Uncorrectable ECC error occurred\nresult: 0\n");
  r = sim_run(cat(chip(img), {"--fail-program", "301", "--do", "program-ecc", "301", in}));
  EXPECT_EQ(r.out, std::string(kSetup) + "result: 1\n");
}

// The rehearsal of a board job: a boot loader and what follows it, programmed from page 0 onto
// a chip with factory-bad blocks and a failing page, read back through random bit flips
// within the code's strength.
TEST_F(Ops, RunRoundTripWithBadBlocksAFailingPageAndFlips) {
  const std::string img = path("img"), in = path("in"), out = path("out"), map = path("map");
  // 300 KiB is exactly 150 pages of 2048 bytes, the count read back below.
  const std::string data = random_text(300 * 1024, 2);
  spit(in, data);
  Outcome r = sim_run(cat(chip(img), {"--bad", "5,9", "--fail-program", "200", "--map", map, "--do",
                                      "program-pages", "0", in}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Skip a write fail block: 3\nProgram block 4 \nblock 5 is bad!\n"),
            std::string::npos)
      << r.out;
  // The result is the page after the last one written. Block 0 takes 4 pages of data, block 1 is
  // left erased, and blocks 2 and 4 take 64 each, which leaves 18 for block 6: 6 * 64 + 18 = 402.
  // Page 200 is in block 3, whose 8 pages already written are programmed again in block 4.
  EXPECT_EQ(r.out.substr(r.out.size() - 12), "result: 402\n");
  const std::string m = slurp(map);
  // One character a block, from block 0: data in 0, 2, 4 and 6, bad at 3, 5 and 9. Block 3 became
  // bad during the run; 5 and 9 came from --bad. That leaves 64 - 4 - 3 = 57 erased.
  EXPECT_NE(m.find("      0 d.dBdBd..B......"), std::string::npos) << m;
  EXPECT_NE(m.find("# erased 57, data 4, bad 3, programmed twice 0\n"), std::string::npos) << m;

  // One random flip in every page read: at most one a step, well within both codes.
  r = sim_run(
      cat(chip(img), {"--flips", "1", "--seed", "7", "--do", "read-pages", "0", "150", out}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Uncorrectable"), std::string::npos);
  EXPECT_EQ(slurp(out).substr(0, data.size()), data);
}

TEST_F(Ops, BadUsageIsRefusedBeforeAnythingIsTouched) {
  const std::string img = path("img");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Block and page limits follow from the row bytes and pages a block, not from the 64-block chip:
  // 3 row bytes address 2^24 pages, so the last block is 2^24 / 64 - 1 = 262143; with 2 row bytes
  // it is 65536 / 64 - 1 = 1023.
  const Case cases[] = {
      {{"--do", "frob"}, "vandrel-sim: unknown operation 'frob' (see --help)\n"},
      {{"--do", "erase"}, "vandrel-sim: erase: usage: erase BLOCK\n"},
      {{"--do", "erase", "-1"},
       "vandrel-sim: erase: block '-1' must be from 0 to 262143 (3 row bytes, 64 pages a "
       "block)\n"},
      {{"--row", "2", "--do", "erase", "1024"},
       "vandrel-sim: erase: block '1024' must be from 0 to 1023 (2 row bytes, 64 pages a "
       "block)\n"},
      {{"--do", "read-raw", "16777216"},
       "vandrel-sim: read-raw: page '16777216' must be from 0 to 16777215 (3 row bytes)\n"},
      {{"--ppb", "0", "--do", "is-bad", "1"}, "vandrel-sim: --ppb 0 must be at least 1\n"},
      {{"--eccpos", "-2", "--do", "read-id"}, "vandrel-sim: --eccpos -2 must be from 0 to 65536\n"},
      {{"--do", "program-ecc", "8", "/nonexistent/x"},
       "vandrel-sim: program-ecc: cannot read /nonexistent/x: No such file or directory\n"},
      {{"--pagesize", "512", "10", "4"},
       "vandrel-sim: the driver geometry options go with --do; the erase command takes its "
       "geometry from its own arguments (see --help)\n"},
      {{"--do", "program-raw-page", "8"},
       "vandrel-sim: program-raw-page: usage: program-raw-page PAGE FILE\n"},
      {{"--do", "read-raw-page", "16777216"},
       "vandrel-sim: read-raw-page: page '16777216' must be from 0 to 16777215 (3 row bytes)\n"},
      {{"--flip", "1:9999:0", "--do", "read-id"},
       "vandrel-sim: --flip: 1:9999 is beyond the chip's pages of 2176 bytes (see --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const Outcome r = sim_run(cat({"--image", img, "--chip-blocks", "64"}, c.args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // path() left this name without a file, so one found here can only come from the run.
    EXPECT_NE(access(img.c_str(), F_OK), 0) << "image created";
  }
}

}  // namespace
