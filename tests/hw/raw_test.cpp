#include "nand/hw/raw.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

constexpr sim::ChipGeometry kSmall{
    .pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 1024, .bus = 16, .row_cycles = 3};

auto driver(std::int32_t pagesize, std::int32_t bus) {
  return [=](NandGeometry& g) { g.pagesize = pagesize, g.bus = bus; };
}

class Raw : public SimTest {};

// A read on one chip and driver geometry, and the cycles it must make.
struct ReadCase {
  sim::ChipGeometry chip;
  std::int32_t pagesize, bus;
  Cycles expected;
};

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
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    std::vector<std::uint8_t> content(c.chip.page_bytes());
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 3);
    soc->chip.put_page(300, content);
    std::vector<std::uint8_t> buf(c.pagesize + 1, 0xEE);
    EXPECT_EQ(nand_read_page_raw(buf.data(), 300), 0);
    expect_cycles(c.expected);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end() - 1, content.begin()));
    EXPECT_EQ(buf.back(), 0xEE);  // nothing past the main area
  }
}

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
    for (int i = 0; i < 8; ++i) content[c.chip.pagesize + i] = static_cast<std::uint8_t>(0xA0 + i);
    soc->chip.put_page(7, content);
    std::uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(nand_read_spare(buf, 6, 7), 0);
    expect_cycles(c.expected);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0xA0 + i) << i;
    EXPECT_EQ(buf[6], 0);
  }
}

TEST_F(Raw, DumpHexLines) {
  struct Case {
    std::int32_t len;
    std::string out;
  };
  std::string full;
  for (int i = 0; i < 16; ++i) full += "00, ";
  const Case cases[] = {
      {0, "\n"}, {-4, "\n"}, {3, "01, ab, 00, \n"}, {16, full + "\n\n"}, {17, full + "\n00, \n"},
  };
  std::uint8_t bytes[17] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE("len " + std::to_string(c.len));
    bytes[0] = c.len == 3 ? 0x01 : 0x00;
    bytes[1] = c.len == 3 ? 0xAB : 0x00;
    EXPECT_EQ(stdout_of([&] { dump_hex(bytes, c.len); }), c.out) << c.len;
  }
}

}  // namespace
