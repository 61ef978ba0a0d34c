// vandrel-nand and the chip it is given: what info shows of the ID and the parameter page, the
// geometry it takes from them, and ranges checked against the chip's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "nand/hw/raw.h"
#include "nandtool/nand_main.h"
#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_fixture.h"

namespace {

using vt::Outcome;

constexpr const char* kOpen = "__gpio_as_nand_16bit\n";

Outcome nand(std::vector<std::string> sim, const std::vector<std::string>& tool) {
  sim.push_back("--nand");
  sim.insert(sim.end(), tool.begin(), tool.end());
  return vt::run_command(vandrel_sim_main, "vandrel-sim", sim);
}

// info on chips of several geometries, with a parameter page, with its first copy corrupt and
// without one: the table shows each source and the one in use.
TEST(NandChip, InfoShowsTheParameterPageTheIdAndTheGeometryInUse) {
  struct Case {
    std::vector<std::string> chip;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> chip2048{"--chip-blocks", "2048"};
  const std::vector<std::string> chip4096{"--chip-pagesize", "4096", "--chip-oobsize", "224",
                                          "--chip-ppb",      "128",  "--chip-bus",     "8"};
  const std::vector<std::string> chip512{"--chip-pagesize", "512", "--chip-oobsize", "16",
                                         "--chip-ppb",      "32"};
  auto with = [](std::vector<std::string> v, std::initializer_list<const char*> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const Case cases[] = {
      {chip2048,
       {"manufacturer: SIMULATED\n", "model: SIM 2048+128 X16\n",
        "id: 5a ca 00 55 00 (maker 0x5a, device 0xca: 256 MiB, 16-bit, by the device table)\n",
        "parameter page: copy 1 of 3 checks; ONFI 1.0; JEDEC maker 0x5a; LUNs 1 of 2048 blocks; "
        "address cycles 2 column, 3 row; bits per cell 1\n",
        "pagesize    2048            2048      2048      parameter page\n",
        "oobsize     128             unknown   128       parameter page\n",
        "bus         16              16        16        parameter page\n",
        "row         3               -         3         parameter page\n",
        "blocks      2048            2048      2048      parameter page\n",
        "size: 2048 blocks of 64 pages of 2048+128 bytes: 131072 pages, 256 MiB of data\n",
        "boot area: pages 0 to 7 (data the even ones, parity the odd), in block 0; a run from "
        "0 goes on at page 128 (0x40000)\n"}},
      {chip4096,
       {"model: SIM 4096+224 X8\n",
        "id: 5a dc 00 36 00 (maker 0x5a, device 0xdc: 512 MiB, 8-bit, by the device table)\n",
        "pagesize    4096            4096      4096      parameter page\n",
        "oobsize     224             unknown   224       parameter page\n",
        "ppb         128             128       128       parameter page\n",
        "bus         8               8         8         parameter page\n",
        "blocks      1024            1024      1024      parameter page\n",
        "size: 1024 blocks of 128 pages of 4096+224 bytes: 131072 pages, 512 MiB of data\n",
        "boot area: pages 0 to 3 (data the even ones, parity the odd), in block 0; a run from "
        "0 goes on at page 256 (0x100000)\n"}},
      {with(chip512, {"--chip-onfi", "corrupt"}),
       {"model: SIM 512+16 X16\n",
        "id: 5a 53 5a 53 5a (maker 0x5a, device 0x53: 16 MiB, 16-bit, by the device table; a "
        "small-page device: no fourth byte)\n",
        "parameter page: copy 2 of 3 checks;",
        "pagesize    512             512       512       parameter page\n",
        "oobsize     16              16        16        parameter page\n",
        "ppb         32              32        32        parameter page\n",
        "row         2               -         2         parameter page\n",
        "size: 1024 blocks of 32 pages of 512+16 bytes: 32768 pages, 16 MiB of data\n",
        "boot area: pages 0 to 31 (data the even ones, parity the odd), in block 0; a run from "
        "0 goes on at page 64 (0x8000)\n"}},
      {with(chip4096, {"--chip-onfi", "off"}),
       {"manufacturer: not known (no parameter page)\n", "parameter page: no parameter page\n",
        "pagesize    -               4096      2048      default         the ID disagrees\n",
        "oobsize     -               unknown   128       default\n",
        "ppb         -               128       64        default         the ID disagrees\n",
        "bus         -               8         16        default         the ID disagrees\n",
        "row         -               -         3         default\n",
        "blocks      -               1024      unknown   unknown\n",
        "size: not known (no parameter page, no --blocks N): pages are checked against what 3 "
        "row bytes address, 16777216 pages\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip.back());
    const Outcome r = nand(c.chip, {"-q", "info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_NE(r.out.find("geometry    parameter page  ID        in use    from            note\n"),
              std::string::npos);
  }
}

// The parameter page's times and needs, as the chip's options set them: info shows them, and
// warns (on standard error, the product staying clean) when the chip needs more ECC bits than
// a normal page's step corrects.
TEST(NandChip, InfoShowsTheChipsTimesAndWarnsOfTooWeakAnEcc) {
  const std::string warning =
      "vandrel-nand: warning: the chip needs 5 ECC bits per 512 bytes; a normal page's step "
      "corrects 4\n";
  struct Case {
    std::vector<std::string> chip;
    const char* line;
    const char* json;
    std::string err;
  };
  const Case cases[] = {
      {{},
       "timings: modes 0; tPROG 700 us, tBERS 5000 us, tR 25 us at most; tCCS 500 ns at least; "
       "programs per page 4; ECC 4 bits per 512 bytes\n",
       ",\"timing_modes\":1,\"tprog_us\":700,\"tbers_us\":5000,\"tr_us\":25,\"tccs_ns\":500,"
       "\"programs_per_page\":4,\"ecc_bits\":4}",
       ""},
      {{"--chip-tprog", "250", "--chip-tbers", "0xffff", "--chip-tr", "60", "--chip-tccs", "0",
        "--chip-nop", "1", "--chip-ecc-bits", "5"},
       "timings: modes 0; tPROG 250 us, tBERS 65535 us, tR 60 us at most; tCCS 0 ns at least; "
       "programs per page 1; ECC 5 bits per 512 bytes\n",
       ",\"timing_modes\":1,\"tprog_us\":250,\"tbers_us\":65535,\"tr_us\":60,\"tccs_ns\":0,"
       "\"programs_per_page\":1,\"ecc_bits\":5}",
       warning},
      // 255: the needs are in an extended page, which the tool does not read.
      {{"--chip-ecc-bits", "255"},
       "programs per page 4; ECC in the extended parameter page\n",
       "\"ecc_bits\":255}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome r = nand(c.chip, {"-q", "info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    r = nand(c.chip, {"-q", "info", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
  }
  for (const char* refused : {"--chip-tprog 0", "--chip-tbers 65536", "--chip-nop 0",
                              "--chip-ecc-bits 256", "--chip-tccs -1"}) {
    const std::string text = refused;
    const std::string opt = text.substr(0, text.find(' '));
    const Outcome r = nand({opt, text.substr(text.find(' ') + 1)}, {"info"});
    EXPECT_EQ(r.status, 2) << refused;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vandrel-sim: " + opt + ": '", 0), 0u) << r.err;
  }
}

// --chip-id sets the five bytes; info decodes them by the fourth byte's convention or the
// small-page device table, and says when the convention does not hold or the chip's size is not
// in the table.
TEST(NandChip, TheIdDecodedByInfo) {
  struct Case {
    const char* id;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"0xec,0xda,0x10,0x95,0x44",
       {"id: ec da 10 95 44 (maker 0xec, device 0xda: 256 MiB, 8-bit, by the device table)\n",
        "pagesize    -               2048      2048      default\n",
        "oobsize     -               64        128       default         the ID cannot express "
        "it\n",
        "ppb         -               64        64        default\n",
        "bus         -               8         16        default         the ID disagrees\n",
        "blocks      -               2048      unknown   unknown\n"}},
      // A maker some of whose parts send the spare bytes' nearest code: the spare is unknown.
      {"0x2c,0xda,0x10,0x95,0x44",
       {"pagesize    -               2048      2048      default\n",
        "oobsize     -               unknown   128       default\n",
        "blocks      -               2048      unknown   unknown\n"}},
      // A device not known to keep to the convention (its 0x26 means 128 pages a block).
      {"0x2c,0x38,0x00,0x26,0x85",
       {"(maker 0x2c, device 0x38: not in the device table, size unknown; a maker and device not "
        "known to keep to the common convention of the fourth byte: not decoded)\n",
        "ppb         -               unknown   64        default\n"}},
      // Extended bytes of 0x00: a bus fault, not 1024-byte pages.
      {"0xec,0xda,0x00,0x00,0x00",
       {"; the bytes after the device byte float: no fourth byte to decode)\n",
        "pagesize    -               unknown   2048      default\n"}},
      // Bit 6 says 16-bit where the device byte's table says 8-bit: nothing is decoded.
      {"0x2c,0xda,0x10,0xd5,0x44",
       {"; the fourth byte's bus bit contradicts the device table: not decoded)\n",
        "pagesize    -               unknown   2048      default\n",
        "blocks      -               unknown   unknown   unknown\n"}},
      // A small-page device byte: what follows it is no fourth byte, the device gives it all.
      {"0x98,0x76,0x01,0x72,0x00",
       {"device 0x76: 64 MiB, 8-bit, by the device table; a small-page device: no fourth byte)\n",
        "pagesize    -               512       2048      default         the ID disagrees\n",
        "ppb         -               32        64        default         the ID disagrees\n",
        "bus         -               8         16        default         the ID disagrees\n",
        "blocks      -               4096      unknown   unknown\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Outcome r = nand({"--chip-onfi", "off", "--chip-id", c.id}, {"info"});
    EXPECT_EQ(r.status, 0);
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  for (const char* bad : {"1,2,3,4", "1,2,3,4,5,6", "1,2,3,4,256", "1,2,,4,5", "0X2c,1,2,3,4"}) {
    SCOPED_TRACE(bad);
    const Outcome r = nand({"--chip-id", bad}, {"info"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vandrel-sim: --chip-id: '") + bad +
                         "' is not five numbers from 0 to 255, comma-separated (see --help)\n");
  }
  const Outcome r = nand({"--chip-onfi", "sometimes"}, {"info"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-sim: --chip-onfi: 'sometimes' is not on, off or corrupt (see --help)\n");
}

// Given options win over the page, field by field, for an operation that only reads and with
// --force-geometry; the line of where each came from says so, and info marks the field given
// over the page.
TEST(NandChip, GivenOptionsWinOverTheParameterPage) {
  Outcome r = nand({"--chip-blocks", "16"},
                   {"--force-geometry", "--ppb", "32", "--blocks", "8", "erase", "0", "128k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "vandrel-nand: geometry: ppb 32 (the parameter page: 64), blocks 8 (the parameter "
            "page: 16) given; pagesize 2048, oobsize 128, row 3, bus 16 from the parameter page\n");
  r = nand({"--chip-blocks", "16"}, {"--ppb", "32", "info"});
  EXPECT_NE(r.out.find("ppb         64              64        32        given           given "
                       "over the parameter page; the ID disagrees\n"),
            std::string::npos)
      << r.out;
  // The chip's 1024 pages stay its size whatever pages a block the tool is told.
  EXPECT_NE(r.out.find("blocks      16              unknown   32        parameter page\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "vandrel-nand: warning: the options contradict the parameter page: --ppb 32 (the "
            "page: 64)\n"
            "vandrel-nand: info done\n" +
                std::string(vt::kInMemory));
  // The given pages a block set the blocks' bounds; the chip's end stays where its size is.
  const std::pair<std::vector<std::string>, const char*> erases[] = {
      {{"896k", "256k"},
       "vandrel-nand: erase: 896k is not on a block boundary (blocks are 256 KiB; nearest "
       "0xc0000 and 0x100000)\n"},
      {{"1792k", "512k"},
       "vandrel-nand: erase: LENGTH: 512k from 0x1c0000 runs past the chip's end at 0x200000 "
       "(2m)\n"},
  };
  for (const auto& [place, err] : erases) {
    std::vector<std::string> tool{"--force-geometry", "--ppb", "128", "erase"};
    tool.insert(tool.end(), place.begin(), place.end());
    r = nand({"--chip-blocks", "16"}, tool);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  // A --row that addresses fewer blocks than the page's: every block cannot be tested.
  r = nand({"--chip-blocks", "8"}, {"--row", "1", "bad"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-nand: bad: the chip's 8 blocks reach past what 1 row bytes "
            "address with 64 pages a block (4 blocks): give PLACE LENGTH\n");
  // The page's own values pass the same checks as given ones, after the chip said them.
  r = nand({"--chip-pagesize", "16384", "--chip-oobsize", "512", "--chip-blocks", "4"}, {"info"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vandrel-nand: the parameter page's pagesize 16384 must be a multiple of "
            "512 from 512 to 8192\n");
  r = nand({"--chip-pagesize", "16384", "--chip-oobsize", "512", "--chip-blocks", "4"},
           {"-q", "--pagesize", "2048", "--oobsize", "128", "info"});
  EXPECT_EQ(r.status, 0);
}

// Without a parameter page an operation that changes the chip goes ahead only on a geometry
// each field of which is given or confirmed by the ID's decode; the refusal names what the ID
// says and the options to give. One that reads warns instead, and a given value the ID
// contradicts is warned of.
TEST(NandChip, WithoutAParameterPageTheIdConfirmsWhatAChangeReliesOn) {
  struct Case {
    const char* what;
    std::vector<std::string> chip;
    std::vector<std::string> tool;
    int status;
    std::string err;
  };
  const std::vector<std::string> big8{
      "--chip-onfi", "off", "--chip-id",      "0xec,0xda,0x10,0x95,0x44",
      "--chip-bus",  "8",   "--chip-oobsize", "64"};
  auto with = [](std::vector<std::string> v, std::initializer_list<const char*> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const std::string geometry = "vandrel-nand: geometry: ";
  const Case cases[] = {
      {"large page, 8 bits",
       big8,
       {"erase", "256k", "128k"},
       2,
       "vandrel-nand: erase: no parameter page; the ID says bus 8, oobsize 64; give --bus 8 "
       "--oobsize 64\n"},
      {"large page, all confirmed but the spare bytes given",
       big8,
       {"-q", "--bus", "8", "--oobsize", "64", "erase", "256k", "128k"},
       0,
       ""},
      {"small page: no fourth byte",
       {"--chip-onfi", "off", "--chip-id", "0xec,0x75,0xff,0xff,0xff"},
       {"markbad", "256k"},
       2,
       "vandrel-nand: markbad: no parameter page; the ID says pagesize 512, ppb 32, bus 8, "
       "oobsize 16, row 2; give --pagesize 512 --ppb 32 --bus 8 --oobsize 16 --row 2\n"},
      {"an ID that repeats: nothing decoded",
       {"--chip-onfi", "off", "--chip-id", "0x5a,0x00,0x5a,0x00,0x5a"},
       {"erase", "256k", "128k"},
       2,
       "vandrel-nand: erase: no parameter page; the ID says nothing of pagesize, ppb, bus, "
       "oobsize, row; give --pagesize N --ppb N --bus N --oobsize N --row N\n"},
      {"a chip size the table does not know: no row",
       {"--chip-onfi", "off", "--chip-id", "0x5a,0x01,0x00,0xd5,0x00"},
       {"write", "256k", "-"},
       2,
       "vandrel-nand: write: no parameter page; the ID says nothing of oobsize, row; give "
       "--oobsize N --row N\n"},
      {"a given value the ID contradicts goes ahead",
       big8,
       {"--bus", "16", "--oobsize", "64", "erase", "256k", "128k"},
       0,
       geometry + "oobsize 64, bus 16 given; pagesize 2048, ppb 64, row 3 by default; blocks not "
                  "known (--blocks N) (no parameter page)\n"
                  "vandrel-nand: warning: the options contradict the ID: --bus 16 (the ID: 8)\n"
                  "vandrel-nand: erase done: pages 64, blocks passed over 0, blocks retired 0, "
                  "bits corrected 0, uncorrectable steps 0\n"},
      {"an operation that reads warns",
       with(big8, {"--chip-blocks", "16"}),
       {"bad", "0", "256k"},
       0,
       geometry + "pagesize 2048, ppb 64, oobsize 128, row 3, bus 16 by default; blocks not known "
                  "(--blocks N) (no parameter page)\n"
                  "vandrel-nand: warning: no parameter page; the ID does not confirm bus 16 (the "
                  "ID: 8), oobsize 128 (the ID: 64)\n"
                  "vandrel-nand: bad done: blocks tested 2, bad 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = nand(c.chip, c.tool);
    EXPECT_EQ(r.status, c.status);
    const bool quiet = std::find(c.tool.begin(), c.tool.end(), "-q") != c.tool.end();
    EXPECT_EQ(r.err, c.status == 2 || quiet ? c.err : c.err + vt::kInMemory);
  }
}

// Two geometries the ID cannot vouch for, on an image that holds data: the operation that
// changes the chip asks for the options (status 2) and the image stays as it was; --force-geometry
// takes a block count past the device's size on the user's word.
TEST(NandChip, AnIdThatCannotVouchForTheGeometryChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> chip;
    std::vector<std::string> geometry;  // the chip's own, for the data written first
    std::vector<std::string> tool;
    std::string err;
  };
  const Case cases[] = {
      // A part whose fourth byte 0x26 means 128 pages a block, not the convention's 64: the
      // default of 64 would have erased block 0 for "block 1".
      {"a device not known to keep to the convention",
       {"--chip-id", "0x2c,0x38,0x00,0x26,0x85", "--chip-pagesize", "4096", "--chip-oobsize", "224",
        "--chip-ppb", "128", "--chip-blocks", "64", "--chip-bus", "8"},
       {"--pagesize", "4096", "--oobsize", "224", "--ppb", "128", "--bus", "8", "--row", "3"},
       {"--pagesize", "4096", "--bus", "8", "--row", "3", "erase", "0x40000", "0x40000"},
       "vandrel-nand: erase: no parameter page; the ID says nothing of ppb, oobsize; give --ppb "
       "N --oobsize N\n"},
      // Blocks 4096 and 4097 would be blocks 0 and 1, the boot loader's.
      {"more blocks than the device holds",
       {"--chip-id", "0xec,0xda,0x10,0x95,0x44", "--chip-oobsize", "64", "--chip-bus", "8",
        "--chip-blocks", "64"},
       {"--bus", "8", "--oobsize", "64"},
       {"--bus", "8", "--oobsize", "64", "--blocks", "4096", "erase", "256m", "256k"},
       "vandrel-nand: erase: --blocks 4096 of 64 pages of 2048 bytes (512 MiB) is more than the "
       "chip holds by its ID (device 0xda: 256 MiB, 2048 such blocks); --force-geometry goes "
       "ahead by the options\n"},
      {"more blocks than the device holds, in blocks of other than the ID's size",
       {"--chip-id", "0x98,0xda,0x90,0x15,0x76", "--chip-oobsize", "64", "--chip-bus", "8",
        "--chip-blocks", "64"},
       {"--bus", "8", "--oobsize", "64"},
       {"--bus", "8", "--oobsize", "64", "--ppb", "128", "--blocks", "2048", "markbad", "0"},
       "vandrel-nand: markbad: --blocks 2048 of 128 pages of 2048 bytes (512 MiB) is more than "
       "the chip holds by its ID (device 0xda: 256 MiB, 1024 such blocks); --force-geometry goes "
       "ahead by the options\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vt::Scratch dir;
    std::vector<std::string> chip{"--image", dir.path("board.img"), "--chip-onfi", "off"};
    chip.insert(chip.end(), c.chip.begin(), c.chip.end());
    const std::vector<std::uint8_t> bytes = vt::random_bytes(512 * 1024, 5);
    dir.write("data.bin", std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> fill = c.geometry;
    fill.insert(fill.end(), {"-q", "write", "0", dir.path("data.bin")});
    Outcome r = nand(chip, fill);
    ASSERT_EQ(r.status, 0) << r.err;
    const vt::Snapshot before = dir.snapshot();
    r = nand(chip, c.tool);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.snapshot(), before);
  }
  // An operation that reads warns of it; on the user's word an erase goes past the chip's end,
  // and the simulated chip says so.
  Outcome r = nand(
      {"--chip-onfi", "off", "--chip-id", "0x98,0xda,0x90,0x15,0x76", "--chip-oobsize", "64",
       "--chip-bus", "8", "--chip-blocks", "2048"},
      {"--bus", "8", "--oobsize", "64", "--ppb", "128", "--blocks", "2048", "bad", "0", "256k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("vandrel-nand: warning: the options contradict the ID: --ppb 128 (the ID: "
                       "64); --blocks 2048 of 128 pages of 2048 bytes (512 MiB) is more than the "
                       "chip holds by its ID (device 0xda: 256 MiB, 1024 such blocks)\n"),
            std::string::npos)
      << r.err;
  // On the user's word: the run goes past the chip's end and the simulated chip says so.
  r = nand({"--chip-onfi", "off", "--chip-id", "0xec,0xda,0x10,0x95,0x44", "--chip-oobsize", "64",
            "--chip-bus", "8", "--chip-blocks", "2048"},
           {"--force-geometry", "--bus", "8", "--oobsize", "64", "--blocks", "4096", "erase",
            "256m", "256k"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("vandrel-nand: warning: the options contradict the ID: --blocks 4096 (the "
                       "ID: 2048)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vandrel-sim: warning: 2 block erases past the chip's end"),
            std::string::npos);
}

// A write and a read that reach the chip's end through bad blocks stop there and fail, on a
// chip whose size came from its parameter page and on one given --blocks; neither wraps to
// block 0 (the simulator would warn and exit 3).
TEST(NandChip, RunsStopAtTheChipsEnd) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> tool;
  };
  const Case cases[] = {
      {{}, {}}, {{"--chip-onfi", "off"}, {"--blocks", "16", "--oobsize", "128", "--row", "3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool.empty() ? "parameter page" : "--blocks");
    vt::Scratch dir;
    const std::vector<std::uint8_t> bytes = vt::random_bytes(100 * 2048, 3);
    dir.write("data.bin", std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> sim = c.sim;
    sim.insert(sim.end(), {"--image", dir.path("board.img"), "--chip-blocks", "16", "--bad",
                           "14,15", "--map", dir.path("map")});
    std::vector<std::string> tool = c.tool;
    tool.insert(tool.end(), {"-q", "write", "1664k", dir.path("data.bin")});
    Outcome r = nand(sim, tool);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vandrel-nand: write: 64 of 100 pages programmed: the run ended at page 1024 "
              "(block 16, offset 0x00200000)\n");
    EXPECT_NE(dir.read("map").find("      0 .............dBB\n"), std::string::npos)
        << dir.read("map");

    tool = c.tool;
    tool.insert(tool.end(), {"-q", "read", "1664k", "200k", dir.path("back.bin")});
    r = nand(sim, tool);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "vandrel-nand: read: the run stopped at 0x200000, the chip's end: it has 16 blocks "
              "of 64 pages of 2048 bytes (2 MiB)\n");
  }
}

// On an 8-bit chip the tool sets the bus up again after the parameter page, and a write and a
// verify then move the data on 8 lines: what the chip holds is the file.
TEST(NandChip, AnEightBitChipIsWrittenOnEightLines) {
  vt::Scratch dir;
  const std::vector<std::uint8_t> bytes = vt::random_bytes(3 * 4096, 4);
  dir.write("data.bin", std::string(bytes.begin(), bytes.end()));
  const std::vector<std::string> sim{"--image",         dir.path("board.img"),
                                     "--chip-pagesize", "4096",
                                     "--chip-oobsize",  "224",
                                     "--chip-ppb",      "128",
                                     "--chip-bus",      "8",
                                     "--chip-blocks",   "8"};
  // The driver's lines (-v): the bus is set up again once the page says 8 lines.
  Outcome r = nand(sim, {"-q", "-v", "write", "1m", dir.path("data.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kOpen) + kOpen + "Program block 2 \n");
  const std::string image = dir.read("board.img");
  const std::size_t stored = 4096 + 224;
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_TRUE(image.substr((256 + p) * stored, 4096) ==
                std::string(bytes.begin() + p * 4096, bytes.begin() + (p + 1) * 4096));
  }
  r = nand(sim, {"verify", "1m", dir.path("data.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "vandrel-nand: geometry: pagesize 4096, ppb 128, oobsize 224, row 3, bus 8, blocks 8 "
            "from the parameter page\n");
}

// On the bus: a refusal after the chip is asked follows nothing but the identification's
// cycles; info --json escapes what the page's text holds.
class NandChipBus : public vt::SimTest {};

TEST_F(NandChipBus, ARefusalFollowsOnlyTheIdentification) {
  boot({.blocks = 16});
  const Outcome r = vt::run_command(vandrel_nand_main, "vandrel-nand", {"erase", "1280k", "1m"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vandrel-nand: erase: LENGTH: 1m from 0x140000 runs past the chip's end at 0x200000 "
            "(2m)\n");
  std::vector<std::uint8_t> commands;
  for (const vt::Cycle& c : cycles()) {
    if (c.kind == vt::CycleKind::Cmd) commands.push_back(static_cast<std::uint8_t>(c.value));
  }
  EXPECT_EQ(commands, (std::vector<std::uint8_t>{0xFF, 0x90, 0xEC}));
}

TEST_F(NandChipBus, InfoJsonEscapesTheText) {
  boot({.blocks = 16});
  std::array<std::uint8_t, 256> page = sim::parameter_page(soc->chip.geometry(), 0x5a);
  const char model[] = "A \"B\" \\C";
  std::fill(page.begin() + 44, page.begin() + 64, ' ');
  std::copy(model, model + sizeof model - 1, page.begin() + 44);
  sim::sign_parameter_page(page.data());
  soc->chip.parameter_pages.assign(page.begin(), page.end());
  const Outcome r = vt::run_command(vandrel_nand_main, "vandrel-nand", {"info", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"manufacturer\":\"SIMULATED\",\"model\":\"A \\\"B\\\" \\\\C\",", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find(",\"geometry\":{\"pagesize\":2048,\"oobsize\":128,\"ppb\":64,\"bus\":16,"
                       "\"row\":3,\"blocks\":16,\"eccpos\":24,\"badblockpos\":0},"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

// The capture: the copy that checked, byte for byte in hex, and the blocks that test bad when
// the chip's size is known; null for what is not.
TEST_F(NandChipBus, InfoJsonCapturesTheParameterPageAndTheBadBlocks) {
  struct Case {
    const char* name;
    sim::NandChip::Onfi onfi;
    std::vector<std::string> options;
    bool bytes;
    const char* bad;
  };
  const Case cases[] = {
      {"a page", sim::NandChip::Onfi::On, {}, true, "[2,13]"},
      {"first copy corrupt", sim::NandChip::Onfi::Corrupt, {}, true, "[2,13]"},
      {"no page, --blocks", sim::NandChip::Onfi::Off, {"--blocks", "16"}, false, "[2,13]"},
      {"no page, no size", sim::NandChip::Onfi::Off, {}, false, "null"},
  };
  for (const Case& c : cases) {
    boot({.blocks = 16});
    SCOPED_TRACE(c.name);
    soc->chip.onfi = c.onfi;
    soc->chip.set_factory_bad(2);
    soc->chip.set_factory_bad(13);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"info", "--json"});
    const Outcome r = vt::run_command(vandrel_nand_main, "vandrel-nand", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string hex = "null";
    if (c.bytes) {
      const std::array<std::uint8_t, 256> page = sim::parameter_page(soc->chip.geometry(), 0x5a);
      hex = "\"";
      for (std::uint8_t b : page) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
      }
      hex += "\"";
    }
    EXPECT_NE(r.out.find(",\"parameter_page_bytes\":" + hex + ",\"bad_blocks\":" + c.bad +
                         ",\"partitions\":[]}\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
