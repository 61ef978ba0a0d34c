/*
 * Runs the raw NAND calls against a simulated chip and checks the bus cycles they make as well as
 * the bytes, return values and console text they produce. Most tests walk a table: each row boots
 * the simulator afresh, prepares pages or chip behaviour, makes one call and compares the outcome
 * with the row. The rows vary page size and bus width because these change the commands, the
 * number of address bytes and the width of each data access. The hex dump test at the end uses no
 * chip at all.
 */
#include "nand/hw/raw.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr sim::ChipGeometry kSmall{
    .pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 1024, .bus = 16, .row_cycles = 3};

// Returns a callable that overwrites the driver's geometry. The values are captured by copy, so it
// stays valid after this function returns.
auto driver(std::int32_t pagesize, std::int32_t bus) {
  return [=](NandGeometry& g) { g.pagesize = pagesize, g.bus = bus; };
}

class Raw : public SimTest {};

// A read on one chip and driver geometry, and the cycles it must make.
struct ReadCase {
  // The chip being simulated is described apart from what the driver is told, so a row has to keep
  // the two in agreement.
  sim::ChipGeometry chip;
  std::int32_t pagesize, bus;
  Cycles expected;
};

// The ID is read in single-byte loads on both bus widths. The first two bytes form the result,
// 0x11 << 8 | 0x22 = 0x1122, and the other three are printed with the last one highest: 33 44 55
// becomes 0x00554433.
TEST_F(Raw, ReadIdResetsThenTakesFiveByteLoads) {
  for (int bus : {16, 8}) {
    boot({.bus = bus}, driver(2048, bus));
    SCOPED_TRACE("bus " + std::to_string(bus));
    soc->chip.id = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::int32_t id = 0;
    EXPECT_EQ(stdout_of([&] { id = nand_read_id(); }),
              "\nvid: 0x11, did: 0x22, extid: 0x00554433\n");
    EXPECT_EQ(id, 0x1122);
    expect_cycles(seq(select(), cmd(0xFF), wait(), cmd(0x90), addr({0x00}), data_in(5, 1)));
  }
}

// Page 300 is 0x12C, so the row bytes go out low first as 2C 01 00. A 2048-byte page has two
// column bytes before them and needs 0x30 to start the read; a 512-byte page has one column byte
// and no second command. Data counts are in bus units: 2048 bytes are 1024 loads on a 16-bit bus.
TEST_F(Raw, PageReadSendsColumnRowAndReadStart) {
  const ReadCase cases[] = {
      {{.bus = 16},
       2048,
       16,
       seq(select(), cmd(0x00), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), cmd(0x30), wait(),
           data_in(1024, 2))},
      {{.bus = 8},
       2048,
       8,
       seq(select(), cmd(0x00), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), cmd(0x30), wait(),
           data_in(2048, 1))},
      {kSmall, 512, 16,
       seq(select(), cmd(0x00), addr({0x00, 0x2C, 0x01, 0x00}), wait(), data_in(256, 2))},
  };
  for (const ReadCase& c : cases) {
    boot(c.chip, driver(c.pagesize, c.bus));
    // The index comes from pointer arithmetic, so c must stay a reference into the array; a copy
    // would give a meaningless number.
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    std::vector<std::uint8_t> content(c.chip.page_bytes());
    // Neighbouring bytes differ, so swapped or slightly shifted data fails the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 3);
    soc->chip.put_page(300, content);
    // One byte longer than the main area; the extra 0xEE is a guard that shows an overrun.
    std::vector<std::uint8_t> buf(c.pagesize + 1, 0xEE);
    EXPECT_EQ(nand_read_page_raw(buf.data(), 300), 0);
    expect_cycles(c.expected);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end() - 1, content.begin()));
    EXPECT_EQ(buf.back(), 0xEE);  // nothing past the main area
  }
}

// On 2048-byte pages the column is counted in bus units: 2048 bytes is 0x0800 on an 8-bit bus, but
// 1024 words, 0x0400, on a 16-bit one. On 512-byte pages command 0x50 selects the spare area
// instead, and the column stays 0.
TEST_F(Raw, SpareReadStartsAtTheSpareColumn) {
  const ReadCase cases[] = {
      {{.bus = 16},
       2048,
       16,
       seq(select(), cmd(0x00), addr({0x00, 0x04, 0x07, 0x00, 0x00}), cmd(0x30), wait(),
           data_in(3, 2))},
      {{.bus = 8},
       2048,
       8,
       seq(select(), cmd(0x00), addr({0x00, 0x08, 0x07, 0x00, 0x00}), cmd(0x30), wait(),
           data_in(6, 1))},
      {kSmall, 512, 16,
       seq(select(), cmd(0x50), addr({0x00, 0x07, 0x00, 0x00}), wait(), data_in(3, 2))},
      {{.pagesize = 512, .oobsize = 16, .ppb = 32, .bus = 8, .row_cycles = 3},
       512,
       8,
       seq(select(), cmd(0x50), addr({0x00, 0x07, 0x00, 0x00}), wait(), data_in(6, 1))},
  };
  for (const ReadCase& c : cases) {
    boot(c.chip, driver(c.pagesize, c.bus));
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    std::vector<std::uint8_t> content(c.chip.page_bytes(), 0xFF);
    // Eight bytes are marked though six are requested, so reading too far would put 0xA6 in buf[6]
    // instead of leaving it 0.
    for (int i = 0; i < 8; ++i) content[c.chip.pagesize + i] = static_cast<std::uint8_t>(0xA0 + i);
    soc->chip.put_page(7, content);
    std::uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(nand_read_spare(buf, 6, 7), 0);
    expect_cycles(c.expected);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0xA0 + i) << i;
    EXPECT_EQ(buf[6], 0);
  }
}

// A whole page as stored, both ways: one geometry per row and the one data phase it makes.
struct StoredCase {
  Layout layout;
  Cycles program, read;
};

// Built before any test runs, so the cycle helpers used here can't depend on a booted simulator.
// Counts cover main plus spare: 2048 + 128 = 2176 bytes, or 1088 halfwords.
const StoredCase kStoredCases[] = {
    {{2048, 128, 64, 16},
     seq(select(), cmd(0x80), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), data_out(1088, 2), cmd(0x10),
         wait(), status_read()),
     seq(select(), cmd(0x00), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), cmd(0x30), wait(),
         data_in(1088, 2))},
    // 512-byte pages: the main-area pointer first; a read streams on into the spare area.
    {{512, 16, 64, 8},
     seq(select(), cmd(0x00), cmd(0x80), addr({0x00, 0x2C, 0x01, 0x00}), data_out(528, 1),
         cmd(0x10), wait(), status_read()),
     seq(select(), cmd(0x00), addr({0x00, 0x2C, 0x01, 0x00}), wait(), data_in(528, 1))},
    // An odd spare area on a 16-bit bus: the last byte is not moved either way.
    {{2048, 127, 64, 16},
     seq(select(), cmd(0x80), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), data_out(1087, 2), cmd(0x10),
         wait(), status_read()),
     seq(select(), cmd(0x00), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), cmd(0x30), wait(),
         data_in(1087, 2))},
};

std::string name_of(const Layout& l) {
  return std::to_string(l.pagesize) + "+" + std::to_string(l.oobsize) + " x" +
         std::to_string(l.bus);
}

TEST_F(Raw, StoredPageProgramSendsMainAndSpareInOneProgram) {
  for (const StoredCase& c : kStoredCases) {
    boot_layout(c.layout);
    SCOPED_TRACE(name_of(c.layout));
    const std::uint32_t bytes = c.layout.pagesize + c.layout.oobsize;
    // Fatal on mismatch, because the buffer below is sized from the row and a driver expecting a
    // larger page would read past its end.
    ASSERT_EQ(nand_stored_page_bytes(), static_cast<std::int32_t>(bytes));
    // Poisoned neighbours: the program must touch page 300 alone.
    const std::vector<std::uint8_t> poison(bytes, 0x5A);
    soc->chip.put_page(299, poison);
    soc->chip.put_page(301, poison);
    // Drops whatever was traced during setup, leaving only the cycles of the call under test.
    soc->trace.clear();
    const std::vector<std::uint8_t> stored = random_bytes(bytes, bytes);
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(nand_program_raw_page(300, stored.data()), 0); }), "");
    expect_cycles(c.program);
    const std::vector<std::uint8_t> held = soc->chip.page(300);
    const bool odd = c.layout.bus == 16 && bytes % 2 != 0;
    // With a 127-byte spare area the page is 2175 bytes; 1087 halfwords carry 2174 of them.
    const std::size_t sent = odd ? bytes - 1 : bytes;
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + sent, held.begin()));
    if (odd) {
      EXPECT_EQ(held.back(), 0xFF);  // not programmed: erased as it was
    }
    EXPECT_EQ(soc->chip.page(299), poison);
    EXPECT_EQ(soc->chip.page(301), poison);
    // Exactly one program, so main and spare can't have been written in two passes.
    EXPECT_EQ(soc->chip.program_count(300), 1u);
  }
}

TEST_F(Raw, StoredPageReadTakesMainAndSpareInOnePass) {
  for (const StoredCase& c : kStoredCases) {
    boot_layout(c.layout);
    SCOPED_TRACE(name_of(c.layout));
    const std::uint32_t bytes = c.layout.pagesize + c.layout.oobsize;
    std::vector<std::uint8_t> content = random_bytes(bytes, bytes + 1);
    content.back() = 0x00;  // so a byte that is not moved cannot read as the chip's
    soc->chip.put_page(300, content);
    soc->trace.clear();
    std::vector<std::uint8_t> buf(bytes + 1, 0xEE);
    EXPECT_EQ(stdout_of([&] { nand_read_raw_page(300, buf.data()); }), "");
    expect_cycles(c.read);
    const bool odd = c.layout.bus == 16 && bytes % 2 != 0;
    const std::size_t moved = odd ? bytes - 1 : bytes;
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + moved, buf.begin()));
    if (odd) {
      // The buffer held 0xEE and the chip holds 0x00 here, so 0xFF can only have been filled in by
      // the call itself.
      EXPECT_EQ(buf[bytes - 1], 0xFF);
    }
    EXPECT_EQ(buf[bytes], 0xEE);  // nothing past the page
  }
}

// A failure reported by the chip and a ready timeout both return 1; only the timeout prints a
// message.
TEST_F(Raw, StoredPageProgramReportsWhatTheChipReports) {
  struct Case {
    const char* name;
    bool fail;
    sim::BusySchedule::Mode busy;
    const char* out;
    int result;
  };
  const Case cases[] = {
      {"passes", false, sim::BusySchedule::Mode::Normal, "", 0},
      {"fails", true, sim::BusySchedule::Mode::Normal, "", 1},
      {"stays busy", false, sim::BusySchedule::Mode::Stuck, "--nand ready timeout!!\n", 1},
  };
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(c.name);
    if (c.fail) soc->chip.fail_program = {70};
    // Set after boot, so that only the program meets the stuck chip.
    soc->chip.busy.mode = c.busy;
    const std::vector<std::uint8_t> stored(2048 + 128, 0x00);
    // Matches no expected result, so a value that was never assigned can't pass.
    int result = -1;
    EXPECT_EQ(stdout_of([&] { result = nand_program_raw_page(70, stored.data()); }), c.out);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(Raw, DumpHexLines) {
  struct Case {
    std::int32_t len;
    std::string out;
  };
  std::string full;
  for (int i = 0; i < 16; ++i) full += "00, ";
  // A line ends after every 16 bytes and one more newline closes the dump. Length 16 therefore
  // ends in two newlines, while 17 puts its last byte on a second line. Zero and negative lengths
  // print just the closing newline.
  const Case cases[] = {
      {0, "\n"}, {-4, "\n"}, {3, "01, ab, 00, \n"}, {16, full + "\n\n"}, {17, full + "\n00, \n"},
  };
  std::uint8_t bytes[17] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE("len " + std::to_string(c.len));
    // The array is shared by all rows, so both bytes are set back to zero after the three-byte
    // row. That row's 0x01 and 0xAB pin down the leading zero and the lower-case digits.
    bytes[0] = c.len == 3 ? 0x01 : 0x00;
    bytes[1] = c.len == 3 ? 0xAB : 0x00;
    EXPECT_EQ(stdout_of([&] { dump_hex(bytes, c.len); }), c.out) << c.len;
  }
}

}  // namespace
