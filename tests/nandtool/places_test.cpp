// vandrel-nand's places in bytes and partitions, through vandrel-sim --nand in-process: the
// number forms and boundaries each operation needs, writes bounded by their partition, and a
// UBI image written with its empty pages left unprogrammed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/ubi_image.h"

namespace {

using vt::Outcome;

constexpr std::size_t kPage = 2048;
constexpr std::size_t kStored = 2048 + 128;
constexpr std::size_t kBlockStored = 64 * kStored;
// spl blocks 0-3, uboot 4-11, kernel 12-43, rootfs 44-79 of an 80-block chip.
constexpr const char* kParts = "mtdparts=nand:512k(spl),1m(uboot),4m(kernel),-(rootfs)";
constexpr std::uint32_t kRootfsBlock = 44;

class NandPlaces : public ::testing::Test {
 protected:
  Outcome on_image(std::vector<std::string> sim, const std::vector<std::string>& tool) {
    sim.insert(sim.begin(), {"--image", dir.path("board.img"), "--chip-blocks", "80"});
    sim.push_back("--nand");
    sim.insert(sim.end(), tool.begin(), tool.end());
    return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
  }
  std::string file(const std::string& name, std::size_t size, unsigned seed) {
    const std::vector<std::uint8_t> v = vt::random_bytes(size, seed);
    dir.write(name, std::string(v.begin(), v.end()));
    return dir.path(name);
  }
  std::string image() { return dir.read("board.img"); }

  vt::Scratch dir;
};

// Each form a place or a length may take, and each boundary an operation needs, with the
// byte offset a page or block number probably meant.
TEST_F(NandPlaces, NumberFormsAndTheBoundariesEachOperationNeeds) {
  const std::string data = file("data.bin", 3000, 1);
  const std::string out = dir.path("out.bin");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // a part of standard error
  };
  const Case cases[] = {
      {{"dump", "4k"}, 0, "page 2 at 0x1000"},
      {{"dump", "0x1000"}, 0, "page 2 at 0x1000"},
      {{"dump", "2K"}, 0, "page 1 at 0x800"},
      {{"dump", "010"},
       2,
       "dump: 010 is not on a page boundary (pages are 2 KiB; nearest 0x0 and 0x800)"},
      {{"dump", "0X10"}, 2, "PLACE \"0X10\" is not a number of bytes"},
      {{"dump", "4.5m"}, 2, "PLACE \"4.5m\" is not a number of bytes"},
      {{"dump", "4mb"}, 2, "PLACE \"4mb\" is not a number of bytes"},
      {{"dump", "--", "-4m"}, 2, "PLACE \"-4m\" is not a number of bytes"},
      {{"dump", "10m"}, 2, "dump: 10m is past the chip's end at 0xa00000 (10m)"},
      {{"markbad", "2048"},
       2,
       "markbad: 2048 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); "
       "page 2048 is at 0x400000 (4m)"},
      {{"write", "64", data},
       2,
       "write: 64 is not on a block boundary (blocks are 128 KiB; nearest 0x0 and 0x20000); page "
       "64 is at 0x20000 (128k), block 64 at 0x800000 (8m)"},
      {{"write", "4m", data}, 0, "the data lie in pages 2048 to 2049 (0x400000 up to 0x401000)"},
      {{"read", "4m", "3000", out}, 0, "read done: pages 2"},
      {{"read", "1k", "2k", out}, 2, "read: 1k is not on a page boundary"},
      {{"verify", "0x400000", data}, 0, "verify done"},
      {{"erase", "0", "64k"},
       2,
       "erase: LENGTH: 64k from 0x0 ends at 0x10000, not on a block boundary (blocks are 128 "
       "KiB; nearest 0x0 and 0x20000)"},
      {{"erase", "9m", "2m"}, 2, "erase: LENGTH: 2m from 0x900000 runs past the chip's end"},
      {{"erase", "4m"}, 2, "erase: 4m alone: give LENGTH too, or all"},
      {{"erase", "4m", "-"}, 0, "erase done: pages 3072"},
      {{"bad", "1m", "256k"}, 0, "bad done: blocks tested 2"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = on_image({}, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // dump's header is its product, on standard output.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.err;
  }
  // The read's FILE holds exactly LENGTH bytes.
  EXPECT_EQ(dir.read("out.bin"), dir.read("data.bin"));
}

// A block's line gives its offset in bad's list and markbad --from reads that line back; the
// hint after an erase that fails is in the units markbad takes.
TEST_F(NandPlaces, BadBlockLinesAndHintsGiveByteOffsets) {
  Outcome r = on_image({"--bad", "34"}, {"-q", "bad", "--save", dir.path("list")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bad block 34 at 0x440000\n");
  EXPECT_NE(dir.read("list").find("\nbad block 34 at 0x440000\n"), std::string::npos);
  r = on_image({"--fail-erase", "5"}, {"erase", "640k", "128k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("it is not marked bad (markbad 0xa0000 marks it)"), std::string::npos)
      << r.err;
  dir.write("wrong", dir.read("list").substr(0, dir.read("list").find("\nbad block") + 1) +
                         "bad block 34 at 0x400000\n");
  r = on_image({}, {"markbad", "--from", dir.path("wrong")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is not \"bad block N at OFFSET\""), std::string::npos) << r.err;
}

// The loader, U-Boot, the kernel and a root file system, each written by name into its
// partition across a factory-bad block and a page that fails inside the kernel, and verified
// by name. A kernel its partition's good blocks cannot hold is refused before anything is
// erased; one that retires run past the partition's end fails and leaves rootfs as it was.
TEST_F(NandPlaces, TheRoundTripWithPartitions) {
  const std::vector<std::string> faults{"--bad", "20", "--fail-program", "1925"};
  struct Image {
    const char* part;
    std::size_t size;
  };
  const Image images[] = {{"spl", 100 * 1024},
                          {"uboot", 300 * 1024},
                          {"kernel", 3 * 1024 * 1024},
                          {"rootfs", 1024 * 1024}};
  unsigned seed = 10;
  for (const Image& i : images) {
    SCOPED_TRACE(i.part);
    const std::string path = file(std::string(i.part) + ".bin", i.size, ++seed);
    Outcome r = on_image(faults, {"--parts", kParts, "write", i.part, path});
    ASSERT_EQ(r.status, 0) << r.err;
    r = on_image({}, {"--parts", kParts, "-q", "verify", i.part, path});
    EXPECT_EQ(r.status, 0) << r.err;
    r = on_image({}, {"--parts", kParts, "-q", "read", i.part, dir.path("back")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("back").substr(0, i.size), dir.read(std::string(i.part) + ".bin"));
  }
  Outcome r = on_image({}, {"--parts", kParts, "bad", "kernel"});
  EXPECT_EQ(r.out, "bad block 20 at 0x280000\nbad block 30 at 0x3c0000\n");

  // 30 good blocks of 32 hold 3840 KiB.
  const std::string before = image();
  const std::string big = file("big.bin", 3840 * 1024 + 1, 30);
  r = on_image({}, {"--parts", kParts, "write", "kernel", big});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("more than the 3932160 that the good blocks of partition kernel hold (2 of "
                       "its blocks test bad): nothing erased"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(image() == before);

  // It fits the good blocks, but a block that fails on the way leaves it short.
  const std::string full = file("full.bin", 3840 * 1024, 31);
  r = on_image({"--fail-program", "2500"}, {"--parts", kParts, "write", "kernel", full});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("write: 131072 bytes of " + full +
                       " did not fit: blocks retired on the way ran the write to the end of "
                       "partition kernel at 0x580000; nothing programmed beyond it"),
            std::string::npos)
      << r.err;
  const std::string after = image();
  ASSERT_EQ(after.size(), before.size());
  const std::size_t kernel_from = 12 * kBlockStored, kernel_end = kRootfsBlock * kBlockStored;
  EXPECT_TRUE(after.substr(0, kernel_from) == before.substr(0, kernel_from));
  EXPECT_TRUE(after.substr(kernel_end) == before.substr(kernel_end));
}

// Partitions refuse what would leave them: read-only ones, places in none, a range past one,
// a table the chip cannot hold; VANDREL_PARTS stands for --parts, which wins.
TEST_F(NandPlaces, PartitionsBoundAndRefuse) {
  const std::string data = file("data.bin", 4096, 2);
  const std::string parts = "nand:512k(spl)ro,1m(uboot),1m@4m(kernel)";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"erase", "spl"}, "erase: partition spl is read-only (ro)"},
      {{"erase", "all"}, "erase: partition spl is read-only (ro)"},
      {{"write", "0", data}, "write: partition spl is read-only (ro)"},
      {{"markbad", "128k"}, "markbad: partition spl is read-only (ro)"},
      {{"write", "2m", data}, "write: 0x200000 lies in no partition"},
      {{"erase", "1m", "1m"}, "erase: 1m from 0x100000 does not lie in one partition"},
      {{"read", "uboot", "2m", dir.path("o")},
       "read: 2m from uboot runs past partition uboot's end"},
      {{"dump", "kernal"}, "PLACE \"kernal\" is neither a number of bytes nor a partition's name"},
      {{"--parts", "nand:1m(a),1m(a)", "info"}, "partitions:"},
      {{"--parts", "nand:100k(a)", "info"}, "partitions:"},
      {{"--parts", "nand:20m(a)", "info"}, "partitions:"},
      {{"--parts-id", "x", "info"}, "partitions:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args{"--parts", parts};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string before = image();
    const Outcome r = on_image({}, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(image() == before);
  }
  ASSERT_EQ(setenv("VANDREL_PARTS", "nand:1m(env)", 1), 0);
  Outcome r = on_image({}, {"info"});
  EXPECT_NE(r.out.find("partition env: 1m at 0x0, blocks 0 to 7; no bad blocks\n"),
            std::string::npos)
      << r.out;
  r = on_image({}, {"--parts", "nand:2m(given)", "info"});
  EXPECT_EQ(r.out.find("partition env"), std::string::npos);
  EXPECT_NE(r.out.find("partition given: 2m at 0x0"), std::string::npos) << r.out;
  ASSERT_EQ(unsetenv("VANDREL_PARTS"), 0);
}

// A UBI image made by mkfs.ubifs and ubinize, written into rootfs with --skip-ff: none of its
// all-0xFF pages programmed, every other page once, and it reads back equal.
TEST_F(NandPlaces, AUbiImageLeavesItsEmptyPagesUnprogrammed) {
  VT_UBI_IMAGE(ubi);
  dir.write("rootfs.ubi", ubi.bytes);
  const std::string trace = dir.path("trace");
  Outcome r = on_image({"--trace", trace},
                       {"--parts", kParts, "write", "--skip-ff", "rootfs", dir.path("rootfs.ubi")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::uint32_t, int> count = vt::programs_in_trace(dir.read("trace"));
  const std::uint32_t first = kRootfsBlock * 64;
  std::size_t empty = 0;
  for (std::size_t at = 0; at < ubi.bytes.size(); at += kPage) {
    const std::uint32_t page = first + static_cast<std::uint32_t>(at / kPage);
    const bool all_ff = ubi.bytes.substr(at, kPage).find_first_not_of('\xff') == std::string::npos;
    empty += all_ff;
    const auto it = count.find(page);
    EXPECT_EQ(it != count.end() ? it->second : 0, all_ff ? 0 : 1) << "page " << page;
  }
  EXPECT_GT(empty, 0u);
  EXPECT_EQ(count.size(), ubi.bytes.size() / kPage - empty);  // nothing outside the image
  r = on_image({}, {"--parts", kParts, "-q", "read", "rootfs", std::to_string(ubi.bytes.size()),
                    dir.path("back")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.read("back") == ubi.bytes);
  // The boot area is programmed whole: no pages left out there.
  r = on_image({}, {"write", "--skip-ff", "0", dir.path("rootfs.ubi")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("write: --skip-ff: a write from 0 programs the boot area whole"),
            std::string::npos);
}

}  // namespace
