// vandrel-nand through vandrel-sim --nand, in-process: outputs, files and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

constexpr std::size_t kPage = 2048;
constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kBlockStored = 64 * kStored;
constexpr const char* kOpen = "__gpio_as_nand_16bit\n";

std::string summary(const char* op, bool failed, int pages, int passed, int retired, int corrected,
                    int uncorrectable, const std::string& where = "") {
  return std::string("vandrel-nand: ") + op + (failed ? " failed" : " done") + ": pages " +
         std::to_string(pages) + ", blocks passed over " + std::to_string(passed) +
         ", blocks retired " + std::to_string(retired) + ", bits corrected " +
         std::to_string(corrected) + ", uncorrectable steps " + std::to_string(uncorrectable) +
         (where.empty() ? "" : "; the data lie in " + where) + "\n";
}

// Where the tool took its geometry: the parameter page of a default chip of `blocks` blocks.
std::string from_page(int blocks) {
  return "vandrel-nand: geometry: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, blocks " +
         std::to_string(blocks) + " from the parameter page\n";
}

std::string bytes_of(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

class NandTool : public ::testing::Test {
 protected:
  // vandrel-sim SIM... --nand TOOL...
  Outcome nand(std::vector<std::string> sim, const std::vector<std::string>& tool) {
    sim.push_back("--nand");
    sim.insert(sim.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
  }
  // The same on the scratch image of image_blocks blocks.
  Outcome on_image(std::vector<std::string> sim, const std::vector<std::string>& tool) {
    sim.insert(sim.begin(),
               {"--image", dir.path("board.img"), "--chip-blocks", std::to_string(image_blocks)});
    return nand(sim, tool);
  }
  std::string file(const std::string& name, std::size_t size, unsigned seed) {
    dir.write(name, bytes_of(vt::random_bytes(size, seed)));
    return dir.path(name);
  }
  // Page p of the image as stored: main area, then spare area.
  std::string stored_page(std::uint32_t p) { return stored_pages(p, 1); }
  std::string stored_pages(std::uint32_t first, std::uint32_t count) {
    return dir.read("board.img").substr(std::size_t{first} * kStored, std::size_t{count} * kStored);
  }
  static bool erased(const std::string& bytes) {
    return bytes.find_first_not_of('\xff') == std::string::npos;
  }

  vt::Scratch dir;
  int image_blocks = 16;  // small: every run reads and writes the image, also under qemu
};

// The boot loader and the kernel of a board: written across a factory-bad block, a page that
// fails to program and a block that fails to erase, read back through random bit flips, and
// every byte comes back; one flip beyond what a step corrects fails the verify, which says
// where.
TEST_F(NandTool, TheRoundTripOfABootLoaderAndAKernel) {
  image_blocks = 80;
  const std::string loader = file("loader.bin", 300 * 1024, 1);
  const std::string kernel = file("kernel.bin", 4 * 1024 * 1024, 2);
  const std::string map = dir.path("board.map");
  const std::vector<std::string> faults{"--bad", "40",           "--fail-program",
                                        "2200",  "--fail-erase", "50"};
  std::vector<std::string> sim = faults;
  Outcome r = on_image(sim, {"write", "0", loader});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, from_page(80) + summary("write", false, 150, 0, 0, 0, 0,
                                           "the boot area, pages 0 to 7 (0x0 up to 0x4000), block "
                                           "0, and pages 128 to 273 (0x40000 up to 0x89000), "
                                           "blocks 2 to 4"));

  sim.insert(sim.end(), {"--map", map});
  r = on_image(sim, {"write", "4m", kernel});
  ASSERT_EQ(r.status, 0) << r.err;
  // Block 34 fails at page 2200, block 40 is bad, block 50 will not erase: both retired. The
  // tool says each in its own words; the driver's lines are shown only with -v.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, from_page(80) +
                       "vandrel-nand: write: block 34 (page 2176, offset 0x00440000) retired: page "
                       "2200 (block 34, offset 0x0044c000) failed to program; the block was "
                       "erased and marked bad, its data go on in the next block\n"
                       "vandrel-nand: write: block 40 (page 2560, offset 0x00500000) tests bad: "
                       "passed over\n"
                       "vandrel-nand: write: block 50 (page 3200, offset 0x00640000) did not "
                       "erase: retired (marked bad), its data go on in the next block\n" +
                       summary("write", false, 2048, 1, 2, 0, 0,
                               "pages 2048 to 4287 (0x400000 up to 0x860000), blocks 32 to 66 "
                               "(blocks 34 and 50 retired)"));
  // No page programmed twice since its erase; data in the loader's block 0 and blocks 2-4,
  // and from block 32 on: nothing else touched.
  const std::string text = dir.read("board.map");
  EXPECT_NE(text.find("      0 d.ddd" + std::string(27, '.') + "ddBddddd"), std::string::npos)
      << text;
  EXPECT_NE(text.find("programmed twice 0"), std::string::npos) << text;
  EXPECT_TRUE(erased(stored_pages(5 * 64, 27 * 64)));

  struct Written {
    const char* start;
    const char* name;
  };
  for (const Written& w : {Written{"0", "loader.bin"}, Written{"4m", "kernel.bin"}}) {
    SCOPED_TRACE(w.name);
    const std::string want = dir.read(w.name);
    r = on_image({"--flips", "2", "--seed", "5"}, {"-q", "verify", w.start, dir.path(w.name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Both images fill their last pages: the file read holds exactly them.
    ASSERT_EQ(want.size() % kPage, 0u);
    r = on_image({"--flips", "2", "--seed", "7"},
                 {"-q", "read", w.start, std::to_string(want.size()), dir.path("back")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("back") == want);
  }

  // Five flips in step 1 of page 2100.
  std::vector<std::string> flips;
  for (int bit = 0; bit < 5; ++bit)
    flips.insert(flips.end(), {"--flip", "2100:700:" + std::to_string(bit)});
  r = on_image(flips, {"verify", "4m", kernel});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vandrel-nand: verify: page 2100 (block 32, offset 0x0041a000) has a step "
                       "that could not be corrected\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vandrel-nand: verify: page 2100 (block 32, offset 0x0041a000) differs "
                       "from " +
                       kernel + " in 1 byte, the first at byte 700 (offset 107196 in the file): "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vandrel-nand: verify: 1 step could not be corrected\n"), std::string::npos);
  EXPECT_NE(r.err.find(summary("verify", true, 2048, 3, 0, 0, 1)), std::string::npos) << r.err;
}

// A write erases each block before it programs it: over old data it reads back whole, and no
// page is programmed twice; a factory-bad block in its way keeps its marker.
TEST_F(NandTool, AWriteOverOldDataErasesFirstAndKeepsBadBlocks) {
  const std::string old = file("old.bin", 150 * kPage, 3);
  const std::string fresh = file("new.bin", 150 * kPage + 100, 4);
  const std::string map = dir.path("board.map");
  ASSERT_EQ(on_image({}, {"write", "256k", old}).status, 0);
  const Outcome r = on_image({"--bad", "3", "--map", map}, {"-v", "write", "256k", fresh});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kOpen) + "Program block 2 \nblock 3 is bad!\n");
  EXPECT_NE(dir.read("board.map").find("      0 ..dBdd......."), std::string::npos)
      << dir.read("board.map");
  EXPECT_NE(dir.read("board.map").find("programmed twice 0"), std::string::npos);
  EXPECT_EQ(stored_page(192).substr(kPage, 2), std::string(2, '\0'));
  EXPECT_EQ(on_image({}, {"-q", "verify", "256k", fresh}).status, 0);
}

// erase passes over blocks that test bad and keeps their markers; a block that will not erase
// is said and left unmarked; --scrub erases blocks that test bad only with --yes.
TEST_F(NandTool, EraseAndScrub) {
  const std::string data = file("data.bin", 4 * 64 * kPage, 5);
  ASSERT_EQ(on_image({}, {"write", "256k", data}).status, 0);
  Outcome r = on_image({"--bad", "3", "--fail-erase", "4"}, {"erase", "256k", "512k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: erase: block 3 (page 192, offset 0x00060000) tests bad: "
                       "passed over, its marker kept (--scrub erases it)\n"
                       "vandrel-nand: erase: block 4 (page 256, offset 0x00080000) did not erase; "
                       "it is not marked bad (markbad 0x80000 marks it)\n" +
                       summary("erase", true, 128, 1, 0, 0, 0));
  EXPECT_TRUE(erased(stored_page(128)));
  EXPECT_EQ(stored_page(192).substr(kPage, 2), std::string(2, '\0'));
  EXPECT_FALSE(erased(stored_page(256)));
  EXPECT_TRUE(erased(stored_page(320)));

  // Without --yes the blocks that test bad are listed and nothing is erased.
  const std::string image = dir.read("board.img");
  r = on_image({}, {"--scrub", "erase", "256k", "512k"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: erase: block 3 (page 192, offset 0x00060000) tests bad\n"
                       "vandrel-nand: erase: --scrub would erase 1 block that tests bad, and its "
                       "marker for good: nothing erased; --yes goes ahead (bad --save FILE first "
                       "keeps the list for markbad --from FILE)\n");
  EXPECT_TRUE(dir.read("board.img") == image);

  r = on_image({}, {"--scrub", "--yes", "erase", "256k", "512k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: erase: block 3 (page 192, offset 0x00060000) tested bad: "
                       "erased, its marker is gone\n"
                       "vandrel-nand: erase done: pages 256, blocks passed over 0, blocks retired "
                       "0, bits corrected 0, uncorrectable steps 0, bad blocks erased 1\n");
  EXPECT_TRUE(erased(stored_pages(128, 4 * 64)));
}

// The recipe for a scrub: the list of blocks that test bad saved first, the range scrubbed,
// the marks restored from the list; a list is refused under another geometry or when it is not
// one, and a block it names twice is marked once.
TEST_F(NandTool, MarksRestoredFromASavedListAfterAScrub) {
  const std::string list = dir.path("bad.txt");
  Outcome r = on_image({"--bad", "3,7"}, {"-q", "bad", "--save", list});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string listed = "bad block 3 at 0x60000\nbad block 7 at 0xe0000\n";
  EXPECT_EQ(r.out, listed);
  const std::string head =
      "# vandrel-nand bad blocks: pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, badblockpos "
      "0\n";
  EXPECT_EQ(dir.read("bad.txt"), head + listed);

  ASSERT_EQ(on_image({}, {"-q", "--scrub", "--yes", "erase", "0", "2m"}).status, 0);
  EXPECT_TRUE(erased(dir.read("board.img")));

  // Refused: a list of another geometry, one that is not a list, a line that is not a block,
  // a line whose offset is not its block's, a line without its offset.
  dir.write("other.txt", head + "bad block 3 at 0x60000\nblock 9\n");
  dir.write("far.txt", head + "bad block 16 at 0x200000\n");
  dir.write("moved.txt", head + "bad block 3 at 0x80000\n");
  dir.write("bare.txt", head + "bad block 3\n");
  struct Refusal {
    std::vector<std::string> tool;
    std::string line;
  };
  const Refusal refusals[] = {
      {{"--force-geometry", "--ppb", "32", "markbad", "--from", list},
       "markbad: " + list +
           " was saved by the geometry \"pagesize 2048, ppb 64, oobsize 128, row 3, bus 16, "
           "badblockpos 0\"; the one in use is \"pagesize 2048, ppb 32, oobsize 128, row 3, bus "
           "16, badblockpos 0\": not marked\n"},
      {{"markbad", "--from", dir.path("board.img")},
       "markbad: " + dir.path("board.img") + ": is the same file as --image\n"},
      {{"markbad", "--from", dir.path("loader")}, "No such file"},
      {{"markbad", "--from", dir.path("other.txt")},
       "markbad: " + dir.path("other.txt") +
           " line 3: \"block 9\" is not \"bad block N at OFFSET\" with N from 0 to 262143\n"},
      {{"markbad", "--from", dir.path("moved.txt")},
       "markbad: " + dir.path("moved.txt") +
           " line 2: \"bad block 3 at 0x80000\" is not \"bad block N at OFFSET\" with N from 0 to "
           "262143\n"},
      {{"markbad", "--from", dir.path("bare.txt")},
       "markbad: " + dir.path("bare.txt") +
           " line 2: \"bad block 3\" is not \"bad block N at OFFSET\" with N from 0 to 262143\n"},
      {{"markbad", "--from", dir.path("far.txt")},
       "markbad: block 16 (page 1024, offset 0x00200000) lies past the chip's end: it has 16 "
       "blocks of 64 pages of 2048 bytes "
       "(2 MiB)\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.line);
    r = on_image({}, c.tool);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_TRUE(erased(dir.read("board.img")));
  }

  dir.write("twice.txt", dir.read("bad.txt") + "bad block 7 at 0xe0000\n");
  r = on_image({"--map", dir.path("map")}, {"markbad", "--from", dir.path("twice.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: markbad: block 3 (page 192, offset 0x00060000) marked bad\n"
                       "vandrel-nand: markbad: block 7 (page 448, offset 0x000e0000) marked bad\n"
                       "vandrel-nand: markbad: block 7 (page 448, offset 0x000e0000) already tests "
                       "bad: not marked again\n"
                       "vandrel-nand: markbad done: blocks marked 2, already bad 1\n");
  EXPECT_NE(dir.read("map").find("programmed twice 0"), std::string::npos);
  r = on_image({}, {"-q", "bad"});
  EXPECT_EQ(r.out, listed);
}

// The text products on standard output alone; every other line on standard error.
TEST_F(NandTool, InfoBadAndDumpKeepStandardOutputClean) {
  Outcome r = nand({}, {"info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("manufacturer: SIMULATED\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, std::string("vandrel-nand: info done\n") + vt::kInMemory);
  // -v: the driver's lines too, on standard error while the product is on standard output.
  r = nand({}, {"-v", "info"});
  EXPECT_EQ(r.out.rfind("manufacturer: SIMULATED\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, std::string(kOpen) + "vandrel-nand: info done\n" + vt::kInMemory);

  // All the chip's blocks: its parameter page gives their number, or --blocks.
  for (const char* onfi : {"on", "off"}) {
    SCOPED_TRACE(onfi);
    r = nand({"--chip-onfi", onfi, "--chip-blocks", "16", "--bad", "3,7"},
             {"-q", "--blocks", "16", "bad"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bad block 3 at 0x60000\nbad block 7 at 0xe0000\n");
    EXPECT_EQ(r.err, "");
  }
  r = nand({"--chip-blocks", "16", "--bad", "3,7"}, {"bad"});
  EXPECT_EQ(r.out, "bad block 3 at 0x60000\nbad block 7 at 0xe0000\n");
  EXPECT_EQ(r.err,
            from_page(16) + "vandrel-nand: bad done: blocks tested 16, bad 2\n" + vt::kInMemory);
  r = nand({"--bad", "3,7"}, {"-q", "bad", "512k", "0x200000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bad block 7 at 0xe0000\n");

  const std::string page = file("page.bin", kPage - 48, 6);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", page}).status, 0);
  r = on_image({}, {"-q", "dump", "256k"});
  EXPECT_EQ(r.status, 0);
  const std::string stored = stored_page(128);
  std::string expected =
      "page 128 at 0x40000: 2048 main bytes, 128 spare bytes, as stored (no ECC)\n";
  for (std::size_t i = 0; i < kStored; i += 16) {
    char line[80];
    std::snprintf(line, sizeof line, "%-5s %04zx ", i < kPage ? "main" : "spare", i);
    expected += line;
    for (std::size_t k = i; k < i + 16; ++k) {
      std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(stored[k]));
      expected += line;
    }
    expected += "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

// read FILE and read - deliver the same bytes; on standard output nothing but them.
TEST_F(NandTool, ReadToAFileAndToStandardOutput) {
  const std::string data = file("data.bin", 70 * kPage, 7);
  ASSERT_EQ(on_image({"--bad", "3"}, {"-q", "write", "320k", data}).status, 2);  // mid-block
  ASSERT_EQ(on_image({"--bad", "3"}, {"-q", "write", "256k", data}).status, 0);
  Outcome r = on_image({}, {"read", "256k", "140k", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == dir.read("data.bin"));
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: read: block 3 (page 192, offset 0x00060000) tests bad: "
                       "passed over\n" +
                       summary("read", false, 70, 1, 0, 0, 0));
  r = on_image({}, {"-q", "read", "256k", "140k", dir.path("back.bin")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("back.bin") == dir.read("data.bin"));
}

// A blank chip read from page 0, boot area and all, is erased: 0xFF, exit 0, no uncorrectable
// step; the flips on its pages are counted as corrected.
TEST_F(NandTool, ABlankChipReadsErasedFromPageZero) {
  Outcome r = on_image({"--flip", "2:40:1", "--flip", "130:40:1"},
                       {"read", "0", "140k", dir.path("back.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Uncorrectable"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, from_page(16) + summary("read", false, 70, 0, 0, 2, 0));
  const std::string back = dir.read("back.bin");
  EXPECT_EQ(back.size(), 70 * kPage);
  EXPECT_TRUE(erased(back));
}

// An uncorrectable step fails a read, which still writes the pages as read; a mismatch fails
// a verify with a line for the page.
TEST_F(NandTool, ReadAndVerifyFailures) {
  const std::string data = file("data.bin", 3 * kPage, 8);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", data}).status, 0);
  std::vector<std::string> flips;
  for (int bit = 0; bit < 5; ++bit) {
    flips.insert(flips.end(), {"--flip", "129:10:" + std::to_string(bit)});
  }
  Outcome r = on_image(flips, {"read", "256k", "6k", dir.path("back.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: read: page 129 (block 2, offset 0x00040800) has a step that "
                       "could not be corrected\n"
                       "vandrel-nand: read: 1 step could not be corrected: " +
                       dir.path("back.bin") + " holds its page as read\n" +
                       summary("read", true, 3, 0, 0, 0, 1));
  EXPECT_EQ(dir.read("back.bin").size(), 3 * kPage);

  std::string other = dir.read("data.bin");
  other[kPage + 5] ^= 0x40;
  other[kPage + 9] ^= 0x01;
  dir.write("other.bin", other);
  r = on_image({}, {"verify", "256k", dir.path("other.bin")});
  EXPECT_EQ(r.status, 1);
  char line[256];
  std::snprintf(line, sizeof line,
                "vandrel-nand: verify: page 129 (block 2, offset 0x00040800) differs from %s in 2 "
                "bytes, the first at byte 5 (offset 2053 in the file): 0x%02x read, 0x%02x in "
                "the file\n",
                dir.path("other.bin").c_str(),
                static_cast<unsigned char>(dir.read("data.bin")[kPage + 5]),
                static_cast<unsigned char>(other[kPage + 5]));
  EXPECT_EQ(r.err, from_page(16) + line + summary("verify", true, 3, 0, 0, 0, 0));
}

// A boot-area block that will not erase, or that tests bad, is not programmed at all.
TEST_F(NandTool, TheBootAreaIsNeverProgrammedUnerased) {
  const std::string loader = file("loader.bin", 16 * 1024, 9);
  struct Case {
    const char* fault;
    const char* line;
  };
  for (const Case& c :
       {Case{"--fail-erase", "did not erase"}, Case{"--bad", "tests bad: not erased"}}) {
    SCOPED_TRACE(c.fault);
    const Outcome r = nand({"--chip-blocks", "16", c.fault, "0"}, {"write", "0", loader});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, from_page(16) +
                         "vandrel-nand: write: block 0 (page 0, offset 0x00000000) of "
                         "the boot area " +
                         c.line +
                         ", nothing programmed\n"
                         "vandrel-nand: write: 0 of 8 pages programmed: the run ended at page 0 "
                         "(block 0, offset 0x00000000)\n" +
                         summary("write", true, 0, 0, 0, 0, 0) + vt::kInMemory);
  }
}

// A write that runs out of the pages the row bytes carry, through bad blocks, fails; the
// blocks passed over on the way are said.
TEST_F(NandTool, AWriteThatRunsOffTheRowBytesFails) {
  const std::string data = file("data.bin", 64 * kPage, 10);
  const Outcome r = nand({"--chip-blocks", "1025", "--bad", "1022,1023"},
                         {"--force-geometry", "--row", "2", "write", "130816k", data});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vandrel-nand: geometry: row 2 (the parameter page: 3) given; pagesize 2048, ppb 64, "
            "oobsize 128, bus 16, "
            "blocks 1025 from the parameter page\n"
            "vandrel-nand: write: block 1022 (page 65408, offset 0x07fc0000) tests bad: passed "
            "over\n"
            "vandrel-nand: write: block 1023 (page 65472, offset 0x07fe0000) tests bad: passed "
            "over\n"
            "vandrel-nand: write: 0 of 64 pages programmed: the run ended at page 65536 (block "
            "1024, offset 0x08000000)\n" +
                summary("write", true, 0, 2, 0, 0, 0) + vt::kInMemory);
}

// markbad says what it marked, and marks a block that tests bad no second time.
TEST_F(NandTool, MarkBad) {
  Outcome r = on_image({}, {"markbad", "640k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: markbad: block 5 (page 320, offset 0x000a0000) marked bad\n"
                       "vandrel-nand: markbad done: blocks marked 1\n");
  EXPECT_EQ(stored_page(5 * 64).substr(kPage), std::string(128, '\0'));
  r = on_image({"--map", dir.path("map")}, {"markbad", "640k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, from_page(16) +
                       "vandrel-nand: markbad: block 5 (page 320, offset 0x000a0000) already tests "
                       "bad: not marked again\n"
                       "vandrel-nand: markbad done: blocks marked 0, already bad 1\n");
  EXPECT_NE(dir.read("map").find("programmed twice 0"), std::string::npos);
  // -q leaves only errors.
  r = on_image({}, {"-q", "markbad", "640k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A ready line that stays busy is said where it happened, fails the operation, and marks no
// block: the line is at fault, not the block.
TEST_F(NandTool, AReadyLineStuckBusyStopsTheOperationAndMarksNothing) {
  const std::string data = file("data.bin", 4 * kPage, 14);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", data}).status, 0);
  const std::string image = dir.read("board.img");
  struct Case {
    std::vector<std::string> tool;
    std::string line;
  };
  const std::string busy = "the chip's ready line stayed busy at ";
  const std::string raw = file("raw.bin", 64 * (kPage + 128), 15);
  const Case cases[] = {
      {{"write", "384k", data},
       "write: the ready line stayed busy at page 192 (block 3, offset 0x00060000): nothing "
       "marked\n"},
      {{"markbad", "384k"},
       "markbad: " + busy +
           "block 3 (page 192, offset 0x00060000): stopped there, nothing marked\n"},
      {{"dump", "260k"},
       "dump: the chip's ready line stayed busy (2 waits gave up): pages read then may not be "
       "what the chip holds\n"},
      {{"info"},
       "info: the chip's ready line stayed busy while it was identified (4 waits gave up): what "
       "it said may not be what it is\n"},
      {{"erase", "384k", "256k"},
       "erase: " + busy + "block 3 (page 192, offset 0x00060000): stopped there, nothing marked\n"},
      {{"bad", "384k", "256k"},
       "bad: " + busy + "block 3 (page 192, offset 0x00060000): stopped there\n"},
      {{"bad", "384k", "256k"},
       "bad: " + busy + "block 3 (page 192, offset 0x00060000): stopped there\n"},
      {{"read", "256k", "2k", dir.path("back.bin")},
       "read: the chip's ready line stayed busy (4 waits gave up): pages read then may not be "
       "what the chip holds\n"},
      {{"write", "--raw", "--force-geometry", "384k", raw},
       "write: " + busy + "block 3 (page 192, offset 0x00060000): stopped there, nothing marked\n"},
      {{"test", "--yes", "--mark", "384k", "128k"},
       "test: " + busy + "block 3 (page 192, offset 0x00060000): stopped there, nothing marked\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A chip stuck busy takes no command but the status and the reset: without its ID and
    // parameter page the geometry is given.
    std::vector<std::string> tool{"--pagesize", "2048",      "--ppb", "64",    "--bus",
                                  "16",         "--oobsize", "128",   "--row", "3"};
    tool.insert(tool.end(), c.tool.begin(), c.tool.end());
    const Outcome r = on_image({"--busy", "stuck"}, tool);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vandrel-nand: " + c.line), std::string::npos) << r.err;
    EXPECT_TRUE(dir.read("board.img") == image);
    EXPECT_FALSE(dir.exists("back.bin"));
  }
}

// A write-protected chip carries out no program or erase and says so in its status: the
// operation stops at the first, says the chip is write-protected, changes nothing (no block
// retired or marked) and fails.
TEST_F(NandTool, AWriteProtectedChipIsSaidSoAndNothingChanges) {
  const std::string data = file("data.bin", 4 * kPage, 15);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", data}).status, 0);
  const std::string image = dir.read("board.img");
  const std::string wp = "the chip is write-protected (its status says so) at ";
  struct Case {
    std::vector<std::string> tool;
    std::string line;
  };
  const Case cases[] = {
      {{"write", "384k", data},
       "write: " + wp + "page 192 (block 3, offset 0x00060000): nothing written\n"},
      {{"erase", "256k", "256k"},
       "erase: " + wp + "block 2 (page 128, offset 0x00040000): stopped there, nothing changed\n"},
      {{"markbad", "384k"},
       "markbad: " + wp +
           "block 3 (page 192, offset 0x00060000): stopped there, nothing changed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome r = on_image({"--chip-wp"}, c.tool);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vandrel-nand: " + c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vandrel-sim: chip:"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.read("board.img") == image);
  }
}

// A ready line stuck at ready while the chip works: the status byte after the first program,
// erase or mark says busy, and the operation stops there, marks nothing and fails.
TEST_F(NandTool, AReadyLineThatSaysReadyWhileTheChipWorksIsCaughtByTheStatus) {
  const std::string data = file("data.bin", 4 * kPage, 14);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", data}).status, 0);
  const std::string image = dir.read("board.img");
  const std::string lied = "the chip's ready line said ready while its status said busy at ";
  struct Case {
    std::vector<std::string> tool;
    std::string line;
  };
  const Case cases[] = {
      {{"write", "384k", data},
       "write: the ready line said ready while the chip's status said busy at page 192 (block "
       "3, offset 0x00060000): nothing marked\n"},
      {{"erase", "384k", "256k"},
       "erase: " + lied + "block 3 (page 192, offset 0x00060000): stopped there, nothing marked\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The parameter page, read while the chip is busy, is lost: the geometry is given.
    std::vector<std::string> tool{"--oobsize", "128", "--row", "3"};
    tool.insert(tool.end(), c.tool.begin(), c.tool.end());
    const Outcome r = on_image({"--busy", "never"}, tool);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vandrel-nand: " + c.line), std::string::npos) << r.err;
    EXPECT_TRUE(dir.read("board.img") == image);
  }
  // A mark the line lied about went in on the chip: the line says it may have.
  const Outcome r =
      on_image({"--busy", "never"}, {"--oobsize", "128", "--row", "3", "markbad", "384k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vandrel-nand: markbad: " + lied +
                       "block 3 (page 192, offset 0x00060000): stopped there, its mark may have "
                       "taken\n"),
            std::string::npos)
      << r.err;
}

// Refused usage: status 2, one line, nothing on standard output, no file touched.
TEST_F(NandTool, RefusalsTouchNothing) {
  image_blocks = 4;  // every case hashes the folder
  const std::string data = file("data.bin", 10 * kPage, 11);
  ASSERT_EQ(on_image({}, {"-q", "write", "256k", data}).status, 0);
  dir.write("big.bin", std::string(65 * kPage, 'x'));
  dir.write("huge.bin", std::string(129 * kPage, 'x'));
  dir.write("empty.bin", "");
  const std::string image = dir.path("board.img");
  // Refused before the chip is opened, or once it said what it is (the driver's set-up line is
  // not shown without -v).
  struct Case {
    std::vector<std::string> tool;
    std::string line;
    std::vector<std::string> sim = {};
  };
  const std::string end = " the chip's end at 0x80000 (512k)";
  const std::vector<std::string> no_page = {"--chip-onfi", "off"};  // the chip's size unknown
  const Case cases[] = {
      {{"erase", "256k", "384k"}, "erase: LENGTH: 384k from 0x40000 runs past" + end},
      {{"erase", "512k", "128k"}, "erase: 512k is past" + end},
      {{"bad", "384k", "256k"}, "bad: LENGTH: 256k from 0x60000 runs past" + end},
      {{"markbad", "512k"}, "markbad: 512k is past" + end},
      {{"dump", "512k"}, "dump: 512k is past" + end},
      {{"read", "512k", "2k", "-"}, "read: 512k is past" + end},
      {{"read", "256k", "258k", dir.path("out")},
       "read: LENGTH: 258k from 0x40000 runs past" + end},
      {{"write", "256k", dir.path("huge.bin")},
       "write: " + dir.path("huge.bin") +
           " holds more than the 256k from 0x40000 to the chip's end: it has 4 blocks of 64 pages "
           "of 2048 bytes (512 KiB)"},
      // Without a parameter page, the geometry given: --blocks gives the chip's size.
      {{"--blocks", "4", "--oobsize", "128", "--row", "3", "erase", "384k", "256k"},
       "erase: LENGTH: 256k from 0x60000 runs past" + end,
       no_page},
      {{"--blocks", "2", "--oobsize", "128", "--row", "3", "markbad", "256k"},
       "markbad: 256k is past the chip's end at 0x40000 (256k)",
       no_page},
      {{"--row", "1", "--blocks", "5", "info"}, "--blocks 5 is more than 1 row bytes address"},
      {{"--json", "erase", "128k", "128k"}, "--json: only info has a JSON form"},
      {{"erase", "128k", "x"},
       "erase: LENGTH \"x\" is not a number of bytes (decimal or 0x hex, with an optional k, m or "
       "g)"},
      {{"write", "200k", data},
       "write: 200k is not on a block boundary (blocks are 128 KiB; nearest 0x20000 and 0x40000)"},
      // A number that reads as a page is a page number given by habit: the hint says its bytes.
      {{"write", "128", data},
       "write: 128 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); "
       "page 128 is at 0x40000 (256k)"},
      {{"verify", "6k", data},
       "verify: page 3 at 0x1800 is inside the boot area (pages 0 to 7, 0x0 up to 0x4000)"},
      {{"read", "10k", "2k", dir.path("out")}, "read: page 5 at 0x2800 is inside the boot area"},
      {{"--eccpos", "1", "write", "256k", data}, "write: eccpos 1 puts parity on the marker"},
      {{"--eccpos", "110", "verify", "256k", data},
       "verify: eccpos 110 and 28 parity bytes do not fit in oobsize 128"},
      {{"--badblockpos", "5", "write", "256k", data}, "write: badblockpos 5 with ppb 64"},
      {{"--badblockpos", "5", "markbad", "384k"}, "markbad: badblockpos 5 with ppb 64"},
      {{"bad"}, "bad: the chip's block count is not known", no_page},
      {{"bad", "128k"}, "bad: 128k alone: give LENGTH too, or all"},
      // The chip's size not known, the row bytes bound the places.
      {{"--oobsize", "128", "--row", "3", "write", "32g", data},
       "write: 0x800000000 lies past the pages 3 row bytes address (32g)",
       no_page},
      {{"erase", "0xFF", "128k"},
       "erase: PLACE \"0xFF\" is not a number of bytes (decimal or 0x hex, with an optional k, m "
       "or g)"},
      {{"--oobsize", "128", "--row", "3", "erase", "33554304k", "256k"},
       "erase: 0x80001ffff lies past the pages 3 row bytes address (32g)",
       no_page},
      {{"--oobsize", "128", "--row", "2", "write", "130944k", dir.path("big.bin")},
       "write: " + dir.path("big.bin") +
           " holds more than the 128k from 0x7fe0000 that 2 row "
           "bytes address",
       no_page},
      {{"read", "256k", "2k", image}, "read: " + image + ": is the same file as --image"},
      {{"write", "256k", image}, "write: " + image + ": is the same file as --image"},
      {{"read", "256k", "2k", dir.dir()}, ": is a directory"},
      {{"write", "256k", ""}, "write: an empty path names no file"},
      // An empty FILE would write or verify nothing and say done.
      {{"write", "0", "/dev/null"}, "write: /dev/null is empty: nothing to write"},
      {{"write", "256k", dir.path("empty.bin")},
       "write: " + dir.path("empty.bin") + " is empty: nothing to write"},
      {{"verify", "0", dir.path("empty.bin")},
       "verify: " + dir.path("empty.bin") + " is empty: nothing to verify"},
      {{"write", "0", "-"}, "write: standard input is empty: nothing to write"},
      {{"verify", "256k", "-"}, "verify: standard input is empty: nothing to verify"},
      {{"--pagesize", "1000", "info"}, "--pagesize 1000 must be a multiple of 512"},
      {{"--bus", "32", "info"}, "--bus 32 must be 8 or 16"},
      {{"--ppb", "abc", "info"}, "--ppb \"abc\" is not a number"},
      {{"--oobsize", "1", "info"}, "--oobsize 1 must be from 2 (the bad-block marker's bytes)"},
      {{"--frobnicate", "info"}, "unknown option \"--frobnicate\" (see --help)"},
      // Options are taken by their exact names only.
      {{"--pages", "4096", "info"}, "unknown option \"--pages\" (did you mean --pagesize?)"},
      {{"--page=4096", "info"}, "unknown option \"--page=4096\" (did you mean --pagesize?)"},
      {{"--quiet=1", "info"}, "option \"--quiet=1\" takes no value"},
      {{"--chip-blocks", "4", "info"},
       "unknown option \"--chip-blocks\" (a vandrel-sim option: it belongs before --nand)"},
      {{"-x", "info"}, "unknown option \"-x\""},
      // Options of one operation given to another.
      {{"--scrub", "write", "256k", data}, "--scrub: only erase takes it"},
      {{"--yes", "erase", "128k", "128k"}, "--yes goes with erase --scrub"},
      {{"--save", dir.path("list"), "erase", "128k", "128k"}, "--save: only bad takes it"},
      {{"--from", data, "bad"}, "--from: only markbad takes it"},
      {{"--from", data, "markbad", "128k"},
       "usage: vandrel-nand [options] markbad PLACE | --from FILE"},
      {{"--save", "-", "bad"}, "bad: --save -: the list goes to standard output already"},
      {{"--save", image, "bad"}, "--image"},
      {{"--from", image, "markbad"}, "markbad: " + image + ": is the same file as --image"},
      {{"--from", data, "markbad"}, "is not a list that bad --save wrote"},
      // A change by options the parameter page contradicts.
      {{"--ppb", "32", "erase", "128k", "128k"},
       "erase: the options contradict the parameter page: --ppb 32 (the page: 64); "
       "--force-geometry goes ahead by the options"},
      {{"--blocks"}, "option \"--blocks\" needs a value"},
      {{"frob"}, "unknown operation \"frob\""},
      {{}, "no operation"},
  };
  const vt::Snapshot before = dir.snapshot();
  // Standard input empty for the rows that read it.
  const int stdin_copy = dup(STDIN_FILENO);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  dup2(null_in, STDIN_FILENO);
  close(null_in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome r = on_image(c.sim, c.tool);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string& line = r.err;
    EXPECT_EQ(line.rfind("vandrel-nand: ", 0), 0u) << r.err;
    EXPECT_NE(line.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << r.err;
    EXPECT_TRUE(dir.snapshot() == before);
  }
  dup2(stdin_copy, STDIN_FILENO);
  close(stdin_copy);
}

// The simulator creates a new image only for a run that goes ahead: not for one refused, even
// after the chip was asked what it is.
TEST_F(NandTool, ARefusedRunCreatesNoImage) {
  const std::string data = file("data.bin", kPage, 13);
  EXPECT_EQ(nand({"--image", dir.path("new.img")}, {"write", "6k", data}).status, 2);
  EXPECT_FALSE(dir.exists("new.img"));
  EXPECT_EQ(nand({"--image", dir.path("new.img"), "--chip-blocks", "4"}, {"-q", "info"}).status, 0);
  EXPECT_TRUE(dir.exists("new.img"));
}

// What a run prints on standard output and standard error when both go to one file, as in
// `2>&1 | cat`.
std::string both_streams(std::vector<std::string> args) {
  args.insert(args.begin(), "vandrel-sim");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
  std::FILE* f = std::tmpfile();
  dup2(fileno(f), STDOUT_FILENO);
  dup2(fileno(f), STDERR_FILENO);
  (void)vandrel_sim_main(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

// What went to standard output before a refusal (the driver's set-up line, with -v) comes
// before it where both streams go to one place.
TEST_F(NandTool, LinesBeforeARefusalComeFirst) {
  EXPECT_EQ(both_streams({"--chip-blocks", "16", "--nand", "-v", "dump", "4294967294k"}),
            std::string(kOpen) +
                "vandrel-nand: dump: 4294967294k is past the chip's end at 0x200000 (2m)\n");
  EXPECT_EQ(
      both_streams({"--chip-blocks", "16", "--nand", "-v", "--ppb", "32", "erase", "128k", "128k"}),
      std::string(kOpen) +
          "vandrel-nand: erase: the options contradict the parameter page: --ppb 32 (the "
          "page: 64); --force-geometry goes ahead by the options\n");
}

TEST_F(NandTool, HelpAndVersion) {
  Outcome r = nand({}, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: vandrel-nand [options] OPERATION [ARG...]\n", 0), 0u);
  EXPECT_NE(r.out.find("\nExamples:\n  vandrel-nand info "), std::string::npos);
  EXPECT_EQ(r.err, "");
  r = nand({}, {"--version"});
  EXPECT_EQ(r.out.rfind("vandrel-nand ", 0), 0u);
  // The driver's geometry options belong to the tool, after --nand.
  r = vt::run_command(vandrel_sim_main, "vandrel-sim", {"--ppb", "32", "--nand", "info"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

// FILE - is standard input for a write and a verify.
TEST_F(NandTool, WriteAndVerifyFromStandardInput) {
  const std::string data = file("data.bin", 3 * kPage + 7, 12);
  const int stdin_copy = dup(STDIN_FILENO);
  for (const char* op : {"write", "verify"}) {
    SCOPED_TRACE(op);
    std::FILE* in = std::fopen(data.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    dup2(fileno(in), STDIN_FILENO);
    std::fclose(in);
    const Outcome r = on_image({}, {op, "256k", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    const bool write = std::strcmp(op, "write") == 0;
    EXPECT_EQ(r.err, from_page(16) + summary(op, false, 4, 0, 0, 0, 0,
                                             write ? "pages 128 to 131 (0x40000 up to "
                                                     "0x42000), block 2"
                                                   : ""));
  }
  dup2(stdin_copy, STDIN_FILENO);
  close(stdin_copy);
  EXPECT_EQ(stored_page(131).substr(0, 7), dir.read("data.bin").substr(3 * kPage));
  EXPECT_EQ(stored_page(131)[7], '\xff');
}

// The simulator's own addition: a run past the chip's end wraps as on a real chip, is warned
// about, and exits 3 whatever the tool's status.
TEST_F(NandTool, AnEraseWrappingPastTheChipExitsThree) {
  // A chip without a parameter page, and no --blocks: its size is not known to the tool.
  const Outcome r = nand({"--chip-blocks", "16", "--chip-onfi", "off"},
                         {"-q", "--oobsize", "128", "--row", "3", "erase", "1920k", "256k"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vandrel-sim: warning: "), std::string::npos) << r.err;
}

}  // namespace

// A boot page that fails to program is not counted among the pages written, and fails the
// write before its read back.
TEST_F(NandTool, ABootPageThatFailsToProgramIsNotCounted) {
  const std::string data = file("data.bin", 10 * kPage, 15);
  // The page that fails, the boot area's data page the tool names (a parity page fails with
  // its data page), and the data page's place.
  const struct {
    const char* fail;
    const char* named;
  } cases[] = {
      {"0", "page 0 (block 0, offset 0x00000000)"},
      {"1", "page 0 (block 0, offset 0x00000000)"},
      {"2", "page 2 (block 0, offset 0x00001000)"},
      {"6", "page 6 (block 0, offset 0x00003000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    const Outcome r = on_image({"--fail-program", c.fail}, {"write", "0", data});
    EXPECT_EQ(r.status, 1);
    // The tool's own line, not the driver's; the summary names no page of the boot area.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, from_page(image_blocks) + "vandrel-nand: write: " + c.named +
                         " of the boot area, or its parity page, failed to program (1 of its 4 "
                         "data pages): the boot area is not whole\n"
                         "vandrel-nand: write: 9 of 10 pages programmed: the run ended at page "
                         "134 (block 2, offset 0x00043000)\n" +
                         summary("write", true, 9, 0, 0, 0, 0,
                                 "pages 128 to 133 (0x40000 up to 0x43000), block 2"));
  }
}

namespace {

// "block 9 (page 576, offset 0x00120000)" and "page 639 (block 9, offset 0x0013f800)", as the
// tool names places on the default chip.
std::string block_text(unsigned block) {
  char s[64];
  std::snprintf(s, sizeof s, "block %u (page %u, offset 0x%08x)", block, block * 64,
                block * 64 * 2048);
  return s;
}

std::string page_text(unsigned page) {
  char s[64];
  std::snprintf(s, sizeof s, "page %u (block %u, offset 0x%08x)", page, page / 64, page * 2048);
  return s;
}

std::string retire_line(unsigned page) {
  return "vandrel-nand: write: " + block_text(page / 64) + " retired: " + page_text(page) +
         " failed to program; the block was erased and marked bad, its data go on in the next "
         "block\n";
}

}  // namespace

// Whichever page of a block fails to program (its first, a middle one, its last, in the
// block after a run's boot area, in the block that holds FILE's last page), the write says
// the retire once, naming the block and the page, and its summary counts it and names the
// retired block inside the span the data lie in; the data read back whole.
TEST_F(NandTool, EveryRetireIsSaidWhicheverPageOfTheBlockFailed) {
  image_blocks = 32;
  struct Case {
    const char* what;
    const char* place;              // where FILE goes
    std::vector<unsigned> failing;  // the pages whose program fails, in the run's order
    int pages;                      // FILE's pages
    std::string where;              // where the summary says the data lie
  };
  const Case cases[] = {
      {"a block's first page",
       "512k",
       {320},
       192,
       "pages 256 to 511 (0x80000 up to 0x100000), blocks 4 to 7 (block 5 retired)"},
      {"a middle page",
       "512k",
       {350},
       192,
       "pages 256 to 511 (0x80000 up to 0x100000), blocks 4 to 7 (block 5 retired)"},
      {"a block's last page",
       "512k",
       {383},
       192,
       "pages 256 to 511 (0x80000 up to 0x100000), blocks 4 to 7 (block 5 retired)"},
      {"the first page of the block that holds FILE's last page",
       "512k",
       {384},
       192,
       "pages 256 to 511 (0x80000 up to 0x100000), blocks 4 to 7 (block 6 retired)"},
      {"FILE's last page, its block's last",
       "512k",
       {447},
       192,
       "pages 256 to 511 (0x80000 up to 0x100000), blocks 4 to 7 (block 6 retired)"},
      {"FILE's last page, inside its block",
       "512k",
       {420},
       165,
       "pages 256 to 484 (0x80000 up to 0xf2800), blocks 4 to 7 (block 6 retired)"},
      {"two blocks' last pages",
       "512k",
       {383, 511},
       192,
       "pages 256 to 575 (0x80000 up to 0x120000), blocks 4 to 8 (blocks 5 and 7 retired)"},
      {"the first page after the boot area",
       "0",
       {128},
       74,
       "the boot area, pages 0 to 7 (0x0 up to 0x4000), block 0, and pages 192 to 261 (0x60000 "
       "up to 0x83000), blocks 3 to 4"},
      {"the last page of the boot area's run's first block",
       "0",
       {191},
       74,
       "the boot area, pages 0 to 7 (0x0 up to 0x4000), block 0, and pages 192 to 261 (0x60000 "
       "up to 0x83000), blocks 3 to 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.path("board.img").c_str());
    const std::string data = file("data.bin", c.pages * kPage, 34);
    std::string failing, lines;
    for (unsigned p : c.failing) {
      failing += (failing.empty() ? "" : ",") + std::to_string(p);
      lines += retire_line(p);
    }
    Outcome r = on_image({"--fail-program", failing}, {"write", c.place, data});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, from_page(image_blocks) + lines +
                         summary("write", false, c.pages, 0, static_cast<int>(c.failing.size()), 0,
                                 0, c.where));
    r = on_image({}, {"-q", "verify", c.place, data});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}
