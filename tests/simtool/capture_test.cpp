// vandrel-sim --chip-from: a board's chip captured by vandrel-nand info --json, copied.
#include "simtool/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/nand_chip.h"
#include "simtool/options.h"
#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace {

using vt::Outcome;

// Goes in through the simulator's main function, so a test sees what a user would: the exit
// status, standard output and standard error, each apart in the Outcome.
Outcome sim_run(std::vector<std::string> args) {
  return vt::run_command(vandrel_sim_main, "vandrel-sim", std::move(args));
}

// Takes `a` by value, so the caller's list stays as it was and can be used again for the next run.
// The order counts: the chip's options come first, then --nand, then the tool's own arguments.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two lower-case digits a byte, with a leading zero (12 gives "0c"), so 256 bytes make the 512
// digits the reader asks for. The tests search the tool's output for this same text, so the case
// of the digits matters too.
std::string hex_of(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Room for two digits and the terminating null that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// The parameter page of a chip that is not the simulator's default, as a maker would write it.
std::array<std::uint8_t, 256> other_page() {
  // 24 blocks of 128 pages are 3072 pages, which two row cycles could address; a reader that
  // worked out the fewest cycles would give 2, not the 3 set below.
  const sim::ChipGeometry g{.pagesize = 4096, .oobsize = 224, .ppb = 128, .blocks = 24, .bus = 8};
  std::array<std::uint8_t, 256> p = sim::parameter_page(g, 0x2c);
  // Both fields have a fixed width and are padded with spaces: 12 characters at byte 32 and 20 at
  // byte 44. The copies stop before the arrays' terminating null, which would otherwise run into
  // the next field.
  const char maker[] = "OTHER MAKER ", model[] = "OTHER 4096+224 X8   ";
  std::copy(maker, maker + 12, p.begin() + 32);
  std::copy(model, model + 20, p.begin() + 44);
  p[101] = 0x23;  // 2 column cycles, 3 row cycles
  // Signing comes last because the CRC covers the bytes changed above; a change after it would
  // make the reader refuse the page.
  sim::sign_parameter_page(p.data());
  return p;
}

// googletest builds a new fixture for each test, so captures and images written in one test are
// not carried to the next through `dir`.
class ChipFrom : public ::testing::Test {
 protected:
  vt::Scratch dir;
};

// The capture of a chip with bad blocks, fed back: the copy says of itself what the chip said,
// in both forms, and tests the same blocks bad.
TEST_F(ChipFrom, ACapturedChipGivesTheSameInfo) {
  struct Case {
    const char* name;
    std::vector<std::string> chip;
  };
  const Case cases[] = {
      {"default", {"--chip-blocks", "16", "--bad", "3,9"}},
      {"8-bit, 4096-byte pages",
       {"--chip-pagesize", "4096", "--chip-oobsize", "224", "--chip-ppb", "128", "--chip-blocks",
        "24", "--chip-bus", "8", "--chip-id", "0x2c,0xd3,0x90,0xa6,0x64", "--bad", "1,20-22"}},
      {"no parameter page",
       {"--chip-onfi", "off", "--chip-blocks", "16", "--chip-bus", "8", "--chip-oobsize", "64",
        "--bad", "7", "--chip-id", "0x2c,0xda,0x10,0x95,0x44"}},
  };
  // What the tool prints on standard output for `tool` on the chip `chip` describes.
  auto out_of = [](const std::vector<std::string>& chip, const std::vector<std::string>& tool) {
    const Outcome r = sim_run(cat(cat(chip, {"--nand", "-q"}), tool));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a parameter page the tool knows the chip's size only when told.
    const std::vector<std::string> blocks =
        c.name[0] == 'n'
            ? std::vector<std::string>{"--bus", "8", "--oobsize", "64", "--blocks", "16"}
            : std::vector<std::string>{};
    const std::string json = out_of(c.chip, cat(blocks, {"info", "--json"}));
    dir.write("info.json", json);
    const std::vector<std::string> copy{"--chip-from", dir.path("info.json")};
    for (const std::vector<std::string>& tool :
         {cat(blocks, {"info"}), cat(blocks, {"info", "--json"}), cat(blocks, {"bad"})}) {
      SCOPED_TRACE(tool.back());
      const std::string original = out_of(c.chip, tool);
      EXPECT_NE(original.find('\n'), std::string::npos);
      EXPECT_EQ(out_of(copy, tool), original);
    }
  }
}

// Another chip's page, served as it was captured: the copy's tool reads that page, takes its
// geometry, and captures the same bytes again.
TEST_F(ChipFrom, AnotherChipsPageIsServedAsCaptured) {
  const std::array<std::uint8_t, 256> page = other_page();
  const std::string hex = hex_of(page.data(), page.size());
  // A capture of three fields, with the id in decimal (44 is 0x2c). It has no "geometry", so the
  // sizes checked below can come only from the parameter page's bytes.
  dir.write("info.json", "{\"id\":[44,211,144,166,100],\"parameter_page_bytes\":\"" + hex +
                             "\",\"bad_blocks\":[2]}");
  const std::string from = dir.path("info.json");

  // All three copies, byte for byte.
  std::vector<std::string> args{"vandrel-sim", "--chip-from", from, "--nand", "info"};
  // The pointers lead into the strings of `args`, which must stay alive and unchanged while argv
  // is in use.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  sim::SimOptions opt;
  std::string error;
  ASSERT_TRUE(sim::parse_options(static_cast<int>(argv.size()), argv.data(), opt, error)) << error;
  std::vector<std::uint8_t> three;
  // The capture holds one copy of 256 bytes; the options should hold it three times in a row, 768
  // bytes.
  for (int i = 0; i < 3; ++i) three.insert(three.end(), page.begin(), page.end());
  EXPECT_EQ(opt.parameter_pages, three);
  EXPECT_EQ(opt.chip.pagesize, 4096u);
  EXPECT_EQ(opt.chip.oobsize, 224u);
  EXPECT_EQ(opt.chip.ppb, 128u);
  EXPECT_EQ(opt.chip.blocks, 24u);
  EXPECT_EQ(opt.chip.bus, 8);
  EXPECT_EQ(opt.chip.row_cycles, 3);

  Outcome r = sim_run({"--chip-from", from, "--nand", "-q", "info", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests for a prefix: it matches at the start of the output or not at all.
  // The names are expected without the spaces that pad them in the page.
  EXPECT_EQ(r.out.rfind("{\"manufacturer\":\"OTHER MAKER\",\"model\":\"OTHER 4096+224 X8\","
                        "\"id\":[44,211,144,166,100],",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\"geometry\":{\"pagesize\":4096,\"oobsize\":224,\"ppb\":128,\"bus\":8,"
                       "\"row\":3,\"blocks\":24,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(",\"parameter_page_bytes\":\"" + hex + "\",\"bad_blocks\":[2],\"partitions\":[]}"),
      std::string::npos)
      << r.out;
}

// With a backup of the chip, its own markers count: the captured list marks a new chip only.
TEST_F(ChipFrom, ABackupKeepsItsOwnBadBlocks) {
  const std::string board = dir.path("board.img");
  const std::vector<std::string> chip{"--image", board, "--chip-blocks", "16"};
  // This run leaves its chip in board.img: 3 and 9 bad from the option, 5 from the tool's mark.
  // The next run gives no --bad, so the list 3, 5, 9 it prints has to come from the image.
  ASSERT_EQ(sim_run(cat(chip, {"--bad", "3,9", "--do", "mark-bad", "5"})).status, 0);
  const Outcome json = sim_run(cat(chip, {"--nand", "-q", "info", "--json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"bad_blocks\":[3,5,9],\"partitions\":[]}"), std::string::npos)
      << json.out;
  dir.write("info.json", json.out);
  const std::string from = dir.path("info.json");
  dir.write("backup.img", dir.read("board.img"));
  // A block is 64 pages of 2048 bytes, 0x20000 with the spare areas left out, so block 3 begins at
  // 0x60000, block 5 at 0xa0000 and block 9 at 0x120000.
  const std::string list =
      "bad block 3 at 0x60000\nbad block 5 at 0xa0000\nbad block 9 at 0x120000\n";

  // The backup, no image at all and an image not yet there give the same list, so these three runs
  // do not tell whose markers were used. The erase below does.
  EXPECT_EQ(
      sim_run({"--chip-from", from, "--image", dir.path("backup.img"), "--nand", "-q", "bad"}).out,
      list);
  EXPECT_EQ(sim_run({"--chip-from", from, "--nand", "-q", "bad"}).out, list);
  EXPECT_EQ(
      sim_run({"--chip-from", from, "--image", dir.path("new.img"), "--nand", "-q", "bad"}).out,
      list);
  // Block 5 erased in the backup: the backup says so, the capture's list does not put it back.
  const std::string before = dir.read("backup.img");
  // Erasing a block clears its marker with the rest of it. The capture still lists 5, so the
  // backup and the capture now disagree and the last run shows which one counts.
  ASSERT_EQ(
      sim_run({"--image", dir.path("backup.img"), "--chip-blocks", "16", "--do", "erase", "5"})
          .status,
      0);
  EXPECT_EQ(
      sim_run({"--chip-from", from, "--image", dir.path("backup.img"), "--nand", "-q", "bad"}).out,
      "bad block 3 at 0x60000\nbad block 9 at 0x120000\n");
}

// Beside --chip-from the chip's own options are refused, and so is any capture the reader does
// not take: one line, status 2, no file touched.
TEST_F(ChipFrom, RefusalsTouchNothing) {
  const std::string hex = hex_of(other_page().data(), 256);
  dir.write("good.json",
            "{\"id\":[1,2,3,4,5],\"parameter_page_bytes\":\"" + hex + "\",\"bad_blocks\":[]}");
  const std::string good = dir.path("good.json"), img = dir.path("x.img");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--chip-from", good, "--chip-blocks", "8"},
       "--chip-from and --chip-blocks: the chip is the capture's, or given by options"},
      {{"--chip-onfi", "off", "--chip-from", good},
       "--chip-from and --chip-onfi: the chip is the capture's, or given by options"},
      {{"--chip-from", "-"}, "--chip-from: the capture must be a file, not standard input"},
      {{"--chip-from", dir.path("none.json")},
       "--chip-from: cannot read " + dir.path("none.json") + ": No such file or directory"},
      {{"--chip-from", good, "--chip-from", good}, "--chip-from: given twice"},
  };
  // Taken after good.json is written, so that only what the refused runs do could change it. The
  // image x.img does not exist yet: a run that created it would show here.
  const vt::Snapshot before = dir.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = sim_run(cat(c.args, {"--image", img, "--nand", "info"}));
    EXPECT_EQ(r.status, 2);
    // The cases hold only the middle of the message; the whole of standard error is compared, so a
    // second line would fail the test.
    EXPECT_EQ(r.err, "vandrel-sim: " + c.err + " (see --help)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.snapshot(), before);
  }
  // Nor may the tool's FILE be the capture.
  const Outcome r = sim_run({"--chip-from", good, "--nand", "read", "128k", "2k", good});
  // A read accepted here would put its 2 KiB over the capture, so the unchanged snapshot matters
  // as much as the status.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(dir.snapshot(), before);
}

// What the reader refuses, each with its one line; no input crashes it.
TEST(CaptureReader, RefusesWhatItCannotRead) {
  std::array<std::uint8_t, 256> page = other_page();
  // Taken before the bit is flipped. Both texts have 512 digits, so the flipped one passes the
  // check of length and is refused for its CRC.
  const std::string good_hex = hex_of(page.data(), 256);
  page[200] ^= 1;  // the CRC no longer checks
  const std::string bad_crc = hex_of(page.data(), 256);
  std::array<std::uint8_t, 256> luns = other_page();
  // In a row address the LUN's number stands above the block's bits. 100 blocks need seven bits,
  // so the second LUN would begin at block 128 and leave a gap from 100 to 127. The page is signed
  // again, so that this is what gets refused and not the CRC.
  luns[96] = 100, luns[97] = 0, luns[100] = 2;  // two LUNs of 100 blocks
  sim::sign_parameter_page(luns.data());
  // `page_field` is JSON as it stands, so the caller writes the quotes or null. `rest` replaces
  // the empty bad-block list: a case that passes its own has no "bad_blocks" unless it writes one.
  auto with = [](const std::string& page_field, const std::string& rest = ",\"bad_blocks\":[]") {
    return "{\"id\":[1,2,3,4,5],\"parameter_page_bytes\":" + page_field + rest + "}";
  };
  // Left open after "row": each use adds "blocks" and the closing brace.
  const std::string geometry =
      ",\"geometry\":{\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":8,\"row\":3,";
  struct Case {
    std::string text;
    const char* error;
  };
  // Bytes count from 0. In the doubled key, byte 10 is just past the second "a". Five bytes stand
  // before the 17 brackets, so byte 20 is the sixteenth, which would open a seventeenth level with
  // the object around them. For the page, substr(1) leaves 511 digits, while substr(2) with "zz"
  // has the right length but the wrong characters. Cases with several fields absent fix the order
  // of the checks: id, page, geometry, then bad blocks.
  const Case cases[] = {
      {"", "not JSON: the text ends where a value should be (at byte 0)"},
      {"[]", "not a capture: the JSON is not an object (vandrel-nand info --json writes one)"},
      {"{} x", "not JSON: text after the JSON value (at byte 3)"},
      {"{\"a\":1,\"a\":2}", "not JSON: a key given twice (at byte 10)"},
      {"{\"a\" 1}", "not JSON: ':' should follow the key (at byte 5)"},
      {"{\"a\":[1 2]}", "not JSON: ',' or ']' should be here (at byte 8)"},
      {"{\"a\":1,}", "not JSON: a key in quotes should be here (at byte 7)"},
      {"{\"a\":tru}", "not JSON: not a JSON value (at byte 8)"},
      {"{\"a\":01}", "not JSON: a number with a leading zero (at byte 5)"},
      {"{\"a\":1.5}", "not JSON: a number that is not whole (at byte 6)"},
      {"{\"a\":1e3}", "not JSON: a number that is not whole (at byte 6)"},
      {"{\"a\":-}", "not JSON: not a JSON value (at byte 6)"},
      {"{\"a\":99999999999999999999}", "not JSON: a number too large (at byte 24)"},
      {"{\"a\":\"x", "not JSON: a string is not closed (at byte 7)"},
      {"{\"a\":\"\x01\"}", "not JSON: a control character in a string (at byte 7)"},
      {"{\"a\":\"\\x\"}", "not JSON: an unknown escape in a string (at byte 8)"},
      {"{\"a\":\"\\u12\"}", "not JSON: \\u needs four hexadecimal digits (at byte 10)"},
      {"{\"a\":\"\\ud800\"}", "not JSON: a \\u surrogate in a string (at byte 12)"},
      {"{\"a\":" + std::string(17, '[') + std::string(17, ']') + "}",
       "not JSON: values nested too deep (at byte 20)"},
      {"{\"id\":[1,2,3,4]}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":[1,2,3,4,256]}", "\"id\" should be five numbers from 0 to 255"},
      {"{\"id\":[1,2,3,4,5]}",
       "\"parameter_page_bytes\" should be 512 hexadecimal digits, or null"},
      {with("\"" + good_hex.substr(1) + "\""),
       "\"parameter_page_bytes\" should be 512 hexadecimal digits, or null"},
      {with("\"" + good_hex.substr(2) + "zz\""),
       "\"parameter_page_bytes\" should be 512 hexadecimal digits, or null"},
      {with("\"" + bad_crc + "\""),
       "\"parameter_page_bytes\" is not a parameter page that checks (signature and CRC)"},
      {with("\"" + hex_of(luns.data(), 256) + "\""),
       "the parameter page's 2 LUNs of 100 blocks are not one run of row addresses, as the "
       "simulated chip's blocks are"},
      {with("null"), "\"geometry\" should be an object"},
      {with("null", geometry + "\"blocks\":null}"),
       "the capture knows no block count (no parameter page checked): capture it with "
       "vandrel-nand --blocks N info --json"},
      {with("null", geometry + "\"blocks\":-1}"), "\"blocks\" should be a number, not negative"},
      {with("\"" + good_hex + "\"", ",\"bad_blocks\":[1,\"2\"]"),
       "\"bad_blocks\" should be an array of block numbers, or null"},
      {with("\"" + good_hex + "\"", ""),
       "\"bad_blocks\" should be an array of block numbers, or null"},
  };
  for (const Case& c : cases) {
    // Cut short because some texts hold a page's 512 digits.
    SCOPED_TRACE(c.text.substr(0, 60));
    sim::Capture capture;
    std::string error;
    EXPECT_FALSE(sim::parse_capture(c.text, capture, error));
    EXPECT_EQ(error, c.error);
  }
  // Escapes that a model's text may hold are taken.
  sim::Capture capture;
  std::string error;
  // "bad_blocks" may be null, though leaving it out is refused above. With a null page the block
  // count comes from "geometry", and the capture's page stays empty.
  EXPECT_TRUE(sim::parse_capture(
      with("null", geometry + "\"blocks\":4},\"model\":\"\\u00e9\\n\\\"\\/\",\"bad_blocks\":null"),
      capture, error))
      << error;
  EXPECT_EQ(capture.blocks, 4u);
  EXPECT_TRUE(capture.parameter_page.empty());
}

// What the simulated chip cannot be, from a capture that reads well.
TEST_F(ChipFrom, AChipTheSimulatorCannotBeIsRefused) {
  // With a null page the geometry's numbers are used as written, so no signed page is needed for
  // sizes that cannot be. Block 9 is bad in each case, which is why only the one with 8 blocks
  // trips over it.
  const std::string head =
      "{\"id\":[1,2,3,4,5],\"parameter_page_bytes\":null,\"bad_blocks\":[9],\"geometry\":{";
  struct Case {
    std::string geometry;
    std::string err;
  };
  // The last case has 4096 x 1048576 = 2^32 pages, a product that wraps to 0 in 32 bits and so has
  // to be worked out wider to be caught. Its 4 row cycles are within range, so the row check does
  // not refuse it first.
  const Case cases[] = {
      {"\"pagesize\":100,\"oobsize\":64,\"ppb\":64,\"bus\":8,\"row\":3,\"blocks\":16",
       "its pagesize 100 is not one the simulated chip takes (512 to 65536)"},
      {"\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":32,\"row\":3,\"blocks\":16",
       "its bus 32 and row cycles 3 are not 8 or 16 and 1 to 4"},
      {"\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":8,\"row\":0,\"blocks\":16",
       "its bus 8 and row cycles 0 are not 8 or 16 and 1 to 4"},
      {"\"pagesize\":2048,\"oobsize\":64,\"ppb\":64,\"bus\":8,\"row\":3,\"blocks\":8",
       "bad block 9 is beyond its 8 blocks"},
      {"\"pagesize\":2048,\"oobsize\":64,\"ppb\":4096,\"bus\":8,\"row\":4,\"blocks\":1048576",
       "ppb x blocks: more pages than 32-bit page numbers reach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The two braces close "geometry" and then the capture.
    dir.write("info.json", head + c.geometry + "}}");
    const Outcome r = sim_run({"--chip-from", dir.path("info.json"), "--nand", "info"});
    EXPECT_EQ(r.status, 2);
    // Unlike the refusals of the options themselves, this one names the capture's path, since the
    // fault lies in what the file says.
    EXPECT_EQ(r.err, "vandrel-sim: --chip-from " + dir.path("info.json") + ": " + c.err +
                         " (see --help)\n");
  }
}

}  // namespace

namespace {

// A capture made on the board under options that contradict its chip copies the options, not
// the chip: refused, naming each field against the capture's own page or its ID bytes as this
// build decodes them (the capture's stored decode is not trusted). Made with the chip's own
// geometry it is taken.
TEST_F(ChipFrom, ACaptureWhoseGeometryContradictsItsChipIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> made;  // the chip and the board's options at capture time
    std::string err;                // "" when the capture is taken
  };
  const Case cases[] = {
      {"page, wrong bus and spare size",
       {"--chip-bus", "8", "--chip-oobsize", "64", "--nand", "-q", "--bus", "16", "--oobsize",
        "128"},
       "its geometry contradicts its parameter page: oobsize 128 (the page: 64), bus 16 (the "
       "page: 8)"},
      {"page, the chip's own geometry",
       {"--chip-bus", "8", "--chip-oobsize", "64", "--nand", "-q"},
       ""},
      {"no page, wrong bus",
       {"--chip-bus", "8", "--chip-oobsize", "64", "--chip-onfi", "off", "--nand", "-q", "--bus",
        "16", "--oobsize", "128", "--blocks", "1024"},
       "its geometry contradicts its ID bytes as decoded: bus 16 (the ID: 8)"},
      {"no page, wrong page size",
       {"--chip-bus", "8", "--chip-oobsize", "64", "--chip-onfi", "off", "--nand", "-q", "--bus",
        "8", "--pagesize", "4096", "--oobsize", "128", "--blocks", "1024"},
       "its geometry contradicts its ID bytes as decoded: pagesize 4096 (the ID: 2048)"},
      {"no page, the chip's own geometry",
       {"--chip-bus", "8", "--chip-oobsize", "64", "--chip-onfi", "off", "--nand", "-q", "--bus",
        "8", "--oobsize", "64", "--blocks", "1024"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome made = sim_run(cat(c.made, {"info", "--json"}));
    // A driver told another geometry than the chip's may break the chip's rules, and is told
    // so; its capture is made all the same.
    ASSERT_TRUE(made.status == 0 || (!c.err.empty() && made.status == 4)) << made.err;
    dir.write("info.json", made.out);
    const std::string img = dir.path("copy.img");
    const vt::Snapshot before = dir.snapshot();
    const Outcome r =
        sim_run({"--chip-from", dir.path("info.json"), "--image", img, "--nand", "-q", "info"});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vandrel-sim: --chip-from " + dir.path("info.json") + ": " + c.err +
                         ": the board ran with other options than its chip's; capture it again "
                         "without them (see --help)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.snapshot(), before);
  }
}

}  // namespace
