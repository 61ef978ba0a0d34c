/*
 * Tests how a chip's shape is found: from its ONFI parameter page, from its five ID bytes, and by
 * choosing among given values, the page and the defaults. The probing tests run against a
 * simulated chip and compare bus cycles as well as results; the decoding tests pass prepared bytes
 * straight to the decoders. A field that the ID bytes do not settle is expected as 0 and left out
 * of the known set, not guessed. The last test runs the steps in the order they depend on each
 * other: probe, choose, store the geometry, set the bus width, read.
 */
#include "nand/hw/ident.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nand/hw/raw.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

using Page = std::array<std::uint8_t, 256>;

// Lays the pages end to end, as the probe reads them: copy n starts at byte 256 * n.
std::vector<std::uint8_t> copies(const std::vector<Page>& pages) {
  std::vector<std::uint8_t> out;
  for (const Page& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Flips one bit in the last byte, which is part of the stored CRC, so the signature and the fields
// stay intact and the CRC alone is wrong. The page is taken by value, so the caller's stays good.
Page bad_crc(Page p) {
  p[255] ^= 0x01;
  return p;
}

class Onfi : public SimTest {
 protected:
  // The probe's result, with what it printed (it must print nothing).
  OnfiInfo probe(int expected_result) {
    OnfiInfo info;
    // The status starts as success and the result as 99, which no outcome returns, so a probe that
    // failed without setting both would be noticed.
    info.status = OnfiStatus::kOk;
    int result = 99;
    EXPECT_EQ(stdout_of([&] { result = nand_read_onfi(info); }), "");
    EXPECT_EQ(result, expected_result);
    return info;
  }
};

// An ONFI chip sends its parameter page on the low eight data lines even if its bus is 16 bits
// wide. Loading single bytes therefore works before the width is known, and the same cycles are
// expected for every chip in the table.
TEST_F(Onfi, DecodesThePageOfEachGeometryFromOneCopyOfByteLoads) {
  struct Case {
    sim::ChipGeometry chip;
    const char* model;
    std::int32_t column_cycles;
  };
  const Case cases[] = {
      {{.pagesize = 2048, .oobsize = 128, .ppb = 64, .blocks = 1024, .bus = 16, .row_cycles = 3},
       "SIM 2048+128 X16",
       2},
      {{.pagesize = 4096, .oobsize = 224, .ppb = 128, .blocks = 2048, .bus = 8, .row_cycles = 3},
       "SIM 4096+224 X8",
       2},
      {{.pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 4096, .bus = 8, .row_cycles = 2},
       "SIM 512+16 X8",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    boot(c.chip);  // the driver set up for its default 16-bit bus, whatever the chip has
    const OnfiInfo info = probe(0);
    EXPECT_EQ(info.status, OnfiStatus::kOk);
    EXPECT_EQ(info.copy, 0);
    EXPECT_EQ(info.revision, 0x0002);
    EXPECT_EQ(info.pagesize, c.chip.pagesize);
    EXPECT_EQ(info.oobsize, c.chip.oobsize);
    EXPECT_EQ(info.ppb, c.chip.ppb);
    EXPECT_EQ(info.blocks_per_lun, c.chip.blocks);
    EXPECT_EQ(info.luns, 1u);
    EXPECT_EQ(info.blocks, c.chip.blocks);
    EXPECT_EQ(info.bus, c.chip.bus);
    EXPECT_EQ(info.features & 1, c.chip.bus == 16 ? 1 : 0);
    EXPECT_EQ(info.row_cycles, c.chip.row_cycles);
    EXPECT_EQ(info.column_cycles, c.column_cycles);
    EXPECT_EQ(info.jedec_id, 0x5A);
    EXPECT_EQ(info.bits_per_cell, 1);
    EXPECT_STREQ(info.manufacturer, "SIMULATED");
    EXPECT_STREQ(info.model, c.model);
    // One address cycle, the wait for busy then ready, 256 single-byte loads even on the
    // 16-bit bus the driver is set up for; the chip stays selected.
    expect_cycles(seq(select(), cmd(0xEC), addr({0x00}), wait(), data_in(256, 1)));
  }
}

// Copies are read one after another until one passes, so a success reads 256 * (copy + 1) bytes:
// 512 when the second copy is the first good one. If none passes, all 768 bytes have been read and
// copy is -1.
TEST_F(Onfi, TakesTheFirstCopyThatChecks) {
  const Page good = sim::parameter_page({}, 0x5A);
  Page unsigned_copy = good;
  unsigned_copy[3] = 'X';
  sim::sign_parameter_page(unsigned_copy.data());  // its CRC checks, its signature does not
  // Its different page size marks this copy, so the decoded pagesize shows which one was used.
  Page other = sim::parameter_page({.pagesize = 4096}, 0x5A);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> served;  // empty: the chip's own three copies
    sim::NandChip::Onfi mode;
    int result;
    OnfiStatus status;
    std::int32_t copy;
    std::uint64_t bytes_read;
    std::uint32_t pagesize;
  };
  // A copy needs both its signature and a matching CRC. The two failures are told apart by the
  // signature: copies that have it but fail the CRC give kNoCopyChecks, while zeros, or pages with
  // a matching CRC and a broken signature, give kNoPage. In the third row the unsigned copy is
  // passed over for the second, whose 4096-byte pages are then reported.
  const Case cases[] = {
      {"first copy's CRC wrong",
       {},
       sim::NandChip::Onfi::Corrupt,
       0,
       OnfiStatus::kOk,
       1,
       512,
       2048},
      {"two copies' CRCs wrong", copies({bad_crc(other), bad_crc(other), good}),
       sim::NandChip::Onfi::On, 0, OnfiStatus::kOk, 2, 768, 2048},
      {"first copy without the signature", copies({unsigned_copy, other, good}),
       sim::NandChip::Onfi::On, 0, OnfiStatus::kOk, 1, 512, 4096},
      {"no copy checks", copies({bad_crc(good), bad_crc(good), bad_crc(good)}),
       sim::NandChip::Onfi::On, -1, OnfiStatus::kNoCopyChecks, -1, 768, 0},
      {"zeros", std::vector<std::uint8_t>(768, 0), sim::NandChip::Onfi::On, -1, OnfiStatus::kNoPage,
       -1, 768, 0},
      {"signature checked only with its CRC", copies({unsigned_copy, unsigned_copy, unsigned_copy}),
       sim::NandChip::Onfi::On, -1, OnfiStatus::kNoPage, -1, 768, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot();
    soc->chip.onfi = c.mode;
    soc->chip.parameter_pages = c.served;
    const OnfiInfo info = probe(c.result);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.copy, c.copy);
    EXPECT_EQ(info.pagesize, c.pagesize);  // nothing decoded from a copy that does not check
    expect_cycles(seq(select(), cmd(0xEC), addr({0x00}), wait(), data_in(c.bytes_read, 1)));
  }
}

// A chip that ignores the command never goes busy, so here the first wait running out does not end
// the probe. It reads on through three copies' worth of bytes, finds no signature and prints
// nothing.
TEST_F(Onfi, AChipWithoutOneIsProbedQuietlyWithinThePollBudget) {
  boot();
  soc->chip.onfi = sim::NandChip::Onfi::Off;
  const OnfiInfo info = probe(-1);
  EXPECT_EQ(info.status, OnfiStatus::kNoPage);
  EXPECT_EQ(info.copy, -1);
  expect_cycles(seq(select(), cmd(0xEC), addr({0x00}), wait(), data_in(768, 1)));
  // The line never went busy: phase 1 ran out its 1001 polls and said nothing; phase 2 found
  // the line ready at once.
  const Cycles got = cycles();
  // An ASSERT, because the checks after it index the list. The wait is the fourth of the five
  // entries, and its 1002 polls are the 1001 of phase 1 plus a single one in phase 2.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].count, 1002u);
  EXPECT_EQ(got[3].value, 0u);
  // The chip answers the next command as usual.
  std::uint8_t id[5];
  EXPECT_EQ(stdout_of([&] { nand_read_id_bytes(id, kIdBytes); }), "");
  EXPECT_EQ(std::vector<std::uint8_t>(id, id + 5),
            std::vector<std::uint8_t>({0x5A, 0xC1, 0, 0x55, 0}));
}

// A line stuck busy after 0xEC: the chip's copies are on offer, but a wait that gave up says
// nothing about them; they are not read.
TEST_F(Onfi, ALineStuckBusyMeansNoParameterPage) {
  boot();
  soc->chip.busy.mode = sim::BusySchedule::Mode::Stuck;
  OnfiInfo info;
  // The result starts as success, so the probe has to store the failure. Unlike a line that never
  // goes busy, one that never comes ready prints a message and ends the probe before a byte is
  // loaded.
  int result = 0;
  EXPECT_EQ(stdout_of([&] { result = nand_read_onfi(info); }), "--nand ready timeout!!\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(info.status, OnfiStatus::kTimedOut);
  EXPECT_EQ(info.copy, -1);
  EXPECT_EQ(info.pagesize, 0u);
  expect_cycles(seq(select(), cmd(0xEC), addr({0x00}), wait()));
}

TEST(OnfiStatusText, NamesEachOutcome) {
  EXPECT_STREQ(onfi_status_text(OnfiStatus::kOk), "parameter page");
  EXPECT_STREQ(onfi_status_text(OnfiStatus::kNoPage), "no parameter page");
  EXPECT_STREQ(onfi_status_text(OnfiStatus::kNoCopyChecks), "no copy of the parameter page checks");
  EXPECT_STREQ(onfi_status_text(OnfiStatus::kTimedOut),
               "no parameter page, the ready line stayed busy");
}

TEST(OnfiCrc, IsTheUnreflectedCrcWithItsInitialValue) {
  // With no bytes to work on, the CRC is its initial value, and the null pointer must not be read.
  EXPECT_EQ(onfi_crc16(nullptr, 0), 0x4F4E);
  // Without a final XOR, the CRC appended high byte first leaves a remainder of 0.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(256);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  // The CRC covers the first 254 bytes and leaves the last two for the CRC itself. The generator's
  // fixed seed gives the same bytes on every run.
  const std::uint16_t crc = onfi_crc16(bytes.data(), 254);
  bytes[254] = static_cast<std::uint8_t>(crc >> 8);
  bytes[255] = static_cast<std::uint8_t>(crc);
  EXPECT_EQ(onfi_crc16(bytes.data(), 256), 0);
  // And the simulated chip signs its pages by the same rule.
  EXPECT_EQ(sim::parameter_page_crc(bytes.data(), 254), crc);
}

// The total is given only when block numbers run on without a hole, since a single count could not
// describe them otherwise. A LUN starts at a power of two in the row address: with 1000 blocks the
// second starts at 1024, which leaves 24 numbers without a block, so the total is 0. It is also 0
// when the product does not fit: 2^31 * 4 is 2^33. The values for a single LUN are reported in
// either case.
TEST(OnfiDecode, CountsBlocksOnlyWhereTheyFollowOneAnother) {
  struct Case {
    std::uint32_t blocks_per_lun;
    std::uint8_t luns;
    std::uint32_t blocks;
  };
  const Case cases[] = {
      {1000, 1, 1000},   // one LUN: any count
      {1024, 2, 2048},   // the next LUN starts where the first ends
      {1000, 2, 0},      // the next LUN starts at row block 1024: a gap
      {1u << 31, 4, 0},  // more than 32 bits of blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks_per_lun) + " x " + std::to_string(c.luns));
    Page p = sim::parameter_page({}, 0x5A);
    // Bytes 96 to 99 hold the blocks in a LUN, low byte first: 1000 is 0x3E8 and is stored as E8
    // 03 00 00. Byte 100 holds the number of LUNs.
    for (int i = 0; i < 4; ++i) p[96 + i] = static_cast<std::uint8_t>(c.blocks_per_lun >> (8 * i));
    p[100] = c.luns;
    // Changing the page spoils its CRC, so it must be signed again before onfi_decode will take
    // it.
    sim::sign_parameter_page(p.data());
    OnfiInfo info{};
    ASSERT_TRUE(onfi_decode(p.data(), info));
    EXPECT_EQ(info.blocks_per_lun, c.blocks_per_lun);
    EXPECT_EQ(info.luns, c.luns);
    EXPECT_EQ(info.blocks, c.blocks);
  }
}

// The fields beyond the geometry, as the page stores them: little-endian 16-bit times, a byte
// each for the programs a page takes and the ECC bits needed.
TEST(OnfiDecode, TimesAndNeedsFromTheirOffsets) {
  // The second set has values whose two bytes differ, such as 0x1234 and 0x0100, so swapped bytes
  // would show, and 0xFFFF for a time that fills its field.
  const sim::ChipParameters params[] = {
      {},
      {.timing_modes = 0x003F,
       .tprog_us = 0x1234,
       .tbers_us = 0xFFFF,
       .tr_us = 0x0100,
       .tccs_ns = 70,
       .programs_per_page = 1,
       .ecc_bits = 8},
  };
  for (const sim::ChipParameters& c : params) {
    SCOPED_TRACE(c.tprog_us);
    const Page p = sim::parameter_page({}, 0x5A, c);
    // Where a datasheet puts them.
    EXPECT_EQ(p[110], c.programs_per_page);
    EXPECT_EQ(p[112], c.ecc_bits);
    EXPECT_EQ(p[129] | p[130] << 8, c.timing_modes);
    EXPECT_EQ(p[133] | p[134] << 8, c.tprog_us);
    EXPECT_EQ(p[135] | p[136] << 8, c.tbers_us);
    EXPECT_EQ(p[137] | p[138] << 8, c.tr_us);
    EXPECT_EQ(p[139] | p[140] << 8, c.tccs_ns);
    OnfiInfo info{};
    ASSERT_TRUE(onfi_decode(p.data(), info));
    EXPECT_EQ(info.timing_modes, c.timing_modes);
    EXPECT_EQ(info.tprog_us, c.tprog_us);
    EXPECT_EQ(info.tbers_us, c.tbers_us);
    EXPECT_EQ(info.tr_us, c.tr_us);
    EXPECT_EQ(info.tccs_ns, c.tccs_ns);
    EXPECT_EQ(info.programs_per_page, c.programs_per_page);
    EXPECT_EQ(info.ecc_bits, c.ecc_bits);
  }
}

// Trailing spaces and zeros are padding and are dropped; the space between B and C is inside the
// text and stays. Bytes that are not printable ASCII become question marks: the newline in the
// maker, and 0xC3 at byte 50, the seventh letter of the model field that starts at 44.
TEST(OnfiDecode, TextLosesItsPaddingAndShowsNoControlBytes) {
  Page p = sim::parameter_page({}, 0x5A);
  const char maker[12] = {'A', '\n', 'B', ' ', 'C', ' ', ' ', 0, 0, 0, 0, 0};
  std::memcpy(&p[32], maker, 12);
  // The 20 letters fill the field and leave no terminator, so the decoder has to end the string
  // itself and needs room for 21 characters.
  std::memcpy(&p[44], "ABCDEFGHIJKLMNOPQRST", 20);  // all 20 bytes, no padding
  p[50] = 0xC3;
  sim::sign_parameter_page(p.data());
  OnfiInfo info{};
  ASSERT_TRUE(onfi_decode(p.data(), info));
  EXPECT_STREQ(info.manufacturer, "A?B C");
  EXPECT_STREQ(info.model, "ABCDEF?HIJKLMNOPQRST");
}

constexpr std::uint32_t kFourFields = kFieldPagesize | kFieldOobsize | kFieldPpb | kFieldBus;
constexpr std::uint32_t kFiveFields = kFourFields | kFieldBlocks;

// Real parts' ID bytes and geometries. Each field the decode says it knows must be the
// datasheet's; a field it cannot know from these bytes must be left unknown (0), not guessed.
// Where two parts answer the same bytes with different values of a field, only unknown is
// right for both. Each row names its source: the part's datasheet, or the published table of
// full IDs of parts whose fourth byte does not keep to the common convention.
TEST(DecodeId, RealPartsGiveWhatTheirDatasheetsSayOrNothing) {
  struct Datasheet {
    std::int32_t pagesize, oobsize, ppb;
    std::uint32_t blocks;
    std::int32_t bus;
  };
  struct Case {
    const char* part;
    const char* source;
    const char* id;  // the five bytes in hex
    Datasheet sheet;
    IdDecode decode;
    // The fields the decode may claim. One outside this set must come back as 0, even where the
    // datasheet has a value for it.
    std::uint32_t known;
  };
  constexpr IdDecode F = IdDecode::kFourthByte, N = IdDecode::kNotListed, S = IdDecode::kSmallPage,
                     M = IdDecode::kMultiLevel;
  constexpr const char* kSheet = "datasheet";
  constexpr const char* kFullIds =
      "published full-ID table (kernel NAND ID table, programmers' "
      "chip tables)";
  constexpr std::uint32_t kNoSpare = kFiveFields & ~kFieldOobsize;
  constexpr std::uint32_t kSmall = kFiveFields;
  // The shape that many rows share. Its block count stays 0 until the lambda below fills it in on
  // a copy, together with the bus width.
  constexpr Datasheet k2k64{2048, 64, 64, 0, 8};
  auto blocks = [](Datasheet d, std::uint32_t n, std::int32_t bus = 8) {
    d.blocks = n;
    d.bus = bus;
    return d;
  };
  // In the common convention, bits 0 and 1 of the fourth byte give the page (1024 shifted left),
  // bit 2 the spare bytes to each 512 (8 or 16), bits 4 and 5 the block (64 KiB shifted left) and
  // bit 6 the width. So 0xa6 means 4096-byte pages, 128 spare bytes and 256 KiB blocks of 64
  // pages. That fits K9F8G08U0M in full, but MT29F8G08ABACA sends the same 0xa6 with 224 spare
  // bytes, hence kNoSpare there.
  const Case cases[] = {
      // Numonyx and ST, one bit a cell.
      {"NAND01GW3B2B", kSheet, "20 f1 80 1d 20", blocks(k2k64, 1024), F, kFiveFields},
      {"NAND01GW4B2B", kSheet, "20 c1 80 5d 20", blocks(k2k64, 1024, 16), F, kFiveFields},
      {"NAND02GW3B2D", kSheet, "20 da 10 95 44", blocks(k2k64, 2048), F, kFiveFields},
      {"NAND04GW3B2D", kSheet, "20 dc 10 95 54", blocks(k2k64, 4096), F, kFiveFields},
      // Hynix.
      {"HY27UF081G2A", kSheet, "ad f1 80 1d ad", blocks(k2k64, 1024), F, kFiveFields},
      {"HY27UF082G2B", kSheet, "ad da 10 95 44", blocks(k2k64, 2048), F, kFiveFields},
      {"HY27UF084G2B", kSheet, "ad dc 10 95 54", blocks(k2k64, 4096), F, kFiveFields},
      {"H27U1G8F2B", kSheet, "ad f1 00 1d ad", blocks(k2k64, 1024), F, kFiveFields},
      {"H27U2G8F2C", kSheet, "ad da 90 95 44", blocks(k2k64, 2048), F, kFiveFields},
      {"H27U4G8F2D", kSheet, "ad dc 90 95 54", blocks(k2k64, 4096), F, kFiveFields},
      {"H27U4G6F2D", kSheet, "ad cc 90 d5 54", blocks(k2k64, 4096, 16), F, kFiveFields},
      // Samsung.
      {"K9F1G08U0A", kSheet, "ec f1 80 15 40", blocks(k2k64, 1024), F, kFiveFields},
      {"K9F1G08U0B", kSheet, "ec f1 00 95 40", blocks(k2k64, 1024), F, kFiveFields},
      {"K9F1G08U0E", kSheet, "ec f1 00 95 41", blocks(k2k64, 1024), F, kFiveFields},
      // K9K2G08U0M's third byte is a don't-care.
      {"K9K2G08U0M", kSheet, "ec da 00 15 44", blocks(k2k64, 2048), F, kFiveFields},
      {"K9F2G08U0B", kSheet, "ec da 10 95 44", blocks(k2k64, 2048), F, kFiveFields},
      {"K9F4G08U0B", kSheet, "ec dc 10 95 54", blocks(k2k64, 4096), F, kFiveFields},
      {"K9K8G08U0A", kSheet, "ec d3 51 95 58", blocks(k2k64, 8192), F, kFiveFields},
      {"K9F8G08U0M", kSheet, "ec d3 10 a6 64", {4096, 128, 64, 4096, 8}, F, kFiveFields},
      // Micron: the spare code is the nearest one below 224 on its 4096-byte pages.
      {"MT29F1G08ABAEA", kSheet, "2c f1 80 95 04", blocks(k2k64, 1024), F, kNoSpare},
      {"MT29F2G08ABAEA", kSheet, "2c da 90 95 06", blocks(k2k64, 2048), F, kNoSpare},
      {"MT29F4G08ABADA", kSheet, "2c dc 90 95 56", blocks(k2k64, 4096), F, kNoSpare},
      {"MT29F4G16ABADA", kSheet, "2c cc 90 d5 56", blocks(k2k64, 4096, 16), F, kNoSpare},
      {"MT29F1G08ABBDA (1.8 V)", kSheet, "2c a1 80 15 02", blocks(k2k64, 1024), F, kNoSpare},
      {"MT29F4G08ABBDA (1.8 V)", kSheet, "2c ac 90 15 56", blocks(k2k64, 4096), F, kNoSpare},
      {"MT29F4G08ABAEA", kSheet, "2c dc 90 a6 54", {4096, 224, 64, 2048, 8}, F, kNoSpare},
      {"MT29F8G08ABACA", kSheet, "2c d3 90 a6 64", {4096, 224, 64, 4096, 8}, F, kNoSpare},
      // Their 0x26 means 128 pages a block, and the device bytes are in no size table.
      {"MT29F8G08ABABA", kFullIds, "2c 38 00 26 85", {4096, 224, 128, 2048, 8}, N, 0},
      {"MT29F16G08ABABA", kFullIds, "2c 48 00 26 89", {4096, 224, 128, 4096, 8}, N, 0},
      // Toshiba: the same bytes for 64 and 128 spare bytes a page, for 224 and 256.
      {"TC58NVG0S3E", kSheet, "98 f1 80 15 72", blocks(k2k64, 1024), F, kNoSpare},
      {"TC58NVG1S3E", kSheet, "98 da 90 15 76", blocks(k2k64, 2048), F, kNoSpare},
      {"TC58NVG1S3H", kFullIds, "98 da 90 15 76", {2048, 128, 64, 2048, 8}, F, kNoSpare},
      {"TC58NVG2S3E", kSheet, "98 dc 90 15 76", blocks(k2k64, 4096), F, kNoSpare},
      {"TH58NVG2S3HBAI4", kFullIds, "98 dc 91 15 76", {2048, 128, 64, 4096, 8}, F, kNoSpare},
      {"TC58NVG2S0F", kFullIds, "98 dc 90 26 76", {4096, 224, 64, 2048, 8}, F, kNoSpare},
      {"TC58NVG2S0H", kFullIds, "98 dc 90 26 76", {4096, 256, 64, 2048, 8}, F, kNoSpare},
      {"TC58NVG3S0F", kFullIds, "98 d3 90 26 76", {4096, 232, 64, 4096, 8}, F, kNoSpare},
      {"TH58NVG3S0HBAI4", kFullIds, "98 d3 91 26 76", {4096, 256, 64, 4096, 8}, F, kNoSpare},
      // Makers not on the list: only the device table's width.
      {"S34ML01G1", kSheet, "01 f1 00 1d 01", blocks(k2k64, 1024), N, kFieldBus},
      {"S34ML02G1", kSheet, "01 da 90 95 44", blocks(k2k64, 2048), N, kFieldBus},
      {"S34ML04G1", kSheet, "01 dc 90 95 54", blocks(k2k64, 4096), N, kFieldBus},
      {"MX30LF1G08AA", kSheet, "c2 f1 80 1d c2", blocks(k2k64, 1024), N, kFieldBus},
      {"MX30LF2G18AC", kSheet, "c2 da 90 95 06", blocks(k2k64, 2048), N, kFieldBus},
      {"W29N01GV", kSheet, "ef f1 80 95 00", blocks(k2k64, 1024), N, kFieldBus},
      {"W29N02GV", kSheet, "ef da 90 95 04", blocks(k2k64, 2048), N, kFieldBus},
      // Small-page chips: two ID bytes, then the ID again or a bus nobody drives. What follows
      // the device byte is not geometry: the device gives it.
      {"K9F2808U0C, floating", kSheet, "ec 73 ff ff ff", {512, 16, 32, 1024, 8}, S, kSmall},
      {"K9F5608U0A, repeating", kSheet, "ec 75 ec 75 ec", {512, 16, 32, 2048, 8}, S, kSmall},
      {"K9F5608U0A, floating", kSheet, "ec 75 ff ff ff", {512, 16, 32, 2048, 8}, S, kSmall},
      {"K9F5616U0C, 16-bit", kSheet, "ec 55 ec 55 ec", {512, 16, 32, 2048, 16}, S, kSmall},
      {"NAND128W3A, zeros after", kSheet, "20 73 00 00 00", {512, 16, 32, 1024, 8}, S, kSmall},
      {"NAND256W3A, repeating", kSheet, "20 75 20 75 20", {512, 16, 32, 2048, 8}, S, kSmall},
      {"NAND512W3A, zeros after", kSheet, "20 76 00 00 00", {512, 16, 32, 4096, 8}, S, kSmall},
      {"NAND512W3A, repeating", kSheet, "20 76 20 76 20", {512, 16, 32, 4096, 8}, S, kSmall},
      {"NAND01GW3A", kSheet, "20 79 20 79 20", {512, 16, 32, 8192, 8}, S, kSmall},
      // Multi-level cells: the fourth byte follows the maker's own convention. By the common
      // one H27UAG8T2A's 0x25 would read as 2048-byte pages with 64 spare bytes and blocks of
      // 256 KiB, all wrong (its bus bit happens to agree); only the device table's width is
      // known.
      {"H27UAG8T2A", kSheet, "ad d5 94 25 44", {4096, 224, 128, 4096, 8}, M, kFieldBus},
      {"H27UBG8T2A", kSheet, "ad d7 94 9a 74", {8192, 448, 256, 2048, 8}, M, 0},
      {"K9G8G08U0A", kSheet, "ec d3 14 a5 64", {2048, 64, 128, 4096, 8}, M, kFieldBus},
      {"K9GAG08U0M", kSheet, "ec d5 14 b6 74", {4096, 128, 128, 4096, 8}, M, kFieldBus},
      {"K9GAG08U0E", kSheet, "ec d5 84 72 50", {8192, 436, 128, 2076, 8}, M, kFieldBus},
      {"MT29F32G08CBACA", kSheet, "2c 68 04 4a a9", {4096, 224, 256, 4096, 8}, M, 0},
      {"MT29F64G08CBAAA", kSheet, "2c 88 04 4b a9", {8192, 448, 256, 4096, 8}, M, 0},
  };
  // Collected while the rows run, so that the checks after the loop notice when an edit to the
  // table loses a page size or a bus width.
  std::vector<std::int32_t> pagesizes, buses;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + ", " + c.source);
    std::array<std::uint8_t, 5> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // A byte takes three characters, two digits and a space, so byte 2 of "20 f1 80 1d 20"
      // starts at character 6.
      bytes[i] = static_cast<std::uint8_t>(std::stoul(std::string(c.id + 3 * i, 2), nullptr, 16));
    }
    const IdInfo id = decode_id(bytes.data());
    EXPECT_EQ(id.decode, c.decode) << id_decode_text(id.decode);
    EXPECT_EQ(id.known, c.known);
    // Checks both directions: a known field must equal the datasheet, and an unknown one must be
    // 0. A decoder that fills in a guess without claiming it fails as well.
    const auto expect = [&](GeometryField field, std::int64_t got, std::int64_t datasheet) {
      EXPECT_EQ(got, (id.known & field) != 0 ? datasheet : 0) << "field bit " << field;
    };
    expect(kFieldPagesize, id.pagesize, c.sheet.pagesize);
    expect(kFieldOobsize, id.oobsize, c.sheet.oobsize);
    expect(kFieldPpb, id.ppb, c.sheet.ppb);
    expect(kFieldBlocks, id.blocks, c.sheet.blocks);
    expect(kFieldBus, id.bus, c.sheet.bus);
    pagesizes.push_back(c.sheet.pagesize);
    buses.push_back(c.sheet.bus);
  }
  // The table covers what it must: both widths, every page size.
  for (std::int32_t size : {512, 2048, 4096, 8192}) {
    EXPECT_NE(std::find(pagesizes.begin(), pagesizes.end(), size), pagesizes.end()) << size;
  }
  EXPECT_NE(std::find(buses.begin(), buses.end(), 16), buses.end());
}

// The rules on made-up IDs: the makers and devices the convention holds for, the device
// table, IDs that repeat or float, and no chip at all.
TEST(DecodeId, FourthByteAndDeviceTable) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 5> bytes;
    IdDecode decode;
    // True in the kRepeats and kFloats rows, where the ID has no fourth byte of its own to decode.
    bool short_id;
    // The capacity comes from the device byte, so it is given even for a maker not on the list,
    // whose geometry is not decoded. It is 0 for a device byte outside the table and for five
    // equal bytes.
    std::uint32_t mib;
    std::uint32_t known;
    std::int32_t pagesize, oobsize, ppb, bus;
    std::uint32_t blocks;
  };
  using D = IdDecode;
  // The simulated chip's own maker: its spare code is the nearest, never taken.
  constexpr std::uint32_t kSim = kFiveFields & ~kFieldOobsize;
  // Where decoding stops, the width can still come from the device table: 0xC1 is a 16-bit device,
  // and the clear width bit in 0x15 contradicts it, so 16 is kept and the rest dropped. A repeat
  // that begins at the fifth byte leaves the fourth usable; one that begins earlier does not. A
  // fourth byte of 0x00 would be a valid code for 1024-byte pages and 64 KiB blocks, but it looks
  // the same as an undriven bus and is not decoded.
  const Case cases[] = {
      {"the default simulated chip",
       {0x5A, 0xC1, 0x00, 0x55, 0x00},
       D::kFourthByte,
       false,
       128,
       kSim,
       2048,
       0,
       64,
       16,
       1024},
      {"the old simulated ID",
       {0x5A, 0xDA, 0x10, 0x95, 0x44},
       D::kFourthByte,
       false,
       256,
       kSim,
       2048,
       0,
       64,
       8,
       2048},
      {"4096-byte pages, 512 KiB blocks",
       {0x5A, 0xDC, 0x00, 0x36, 0x00},
       D::kFourthByte,
       false,
       512,
       kSim,
       4096,
       0,
       128,
       8,
       1024},
      {"the simulator, a size not in the table",
       {0x5A, 0x00, 0x00, 0x26, 0x00},
       D::kFourthByte,
       false,
       0,
       kSim & ~kFieldBlocks,
       4096,
       0,
       64,
       8,
       0},
      {"a listed maker, every field",
       {0xEC, 0xDC, 0x10, 0xB6, 0x54},
       D::kFourthByte,
       false,
       512,
       kFiveFields,
       4096,
       128,
       128,
       8,
       1024},
      {"a third byte of 0x00 is a third byte",
       {0xEC, 0xDA, 0x00, 0x95, 0x44},
       D::kFourthByte,
       false,
       256,
       kFiveFields,
       2048,
       64,
       64,
       8,
       2048},
      {"a maker not on the list",
       {0xAA, 0xDA, 0x10, 0x95, 0x44},
       D::kNotListed,
       false,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"a listed maker, a device not on its list",
       {0xEC, 0xCA, 0x10, 0xD5, 0x44},
       D::kNotListed,
       false,
       256,
       kFieldBus,
       0,
       0,
       0,
       16,
       0},
      {"device byte not in the table",
       {0xAA, 0x38, 0x00, 0x26, 0x00},
       D::kNotListed,
       false,
       0,
       0,
       0,
       0,
       0,
       0,
       0},
      {"bus bit against the table",
       {0x5A, 0xC1, 0x00, 0x15, 0x00},
       D::kBusContradicts,
       false,
       128,
       kFieldBus,
       0,
       0,
       0,
       16,
       0},
      {"multi-level cells",
       {0x5A, 0xDA, 0x04, 0x15, 0x00},
       D::kMultiLevel,
       false,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"two-byte ID repeated",
       {0x5A, 0xDA, 0x5A, 0xDA, 0x5A},
       D::kRepeats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"three-byte ID repeated",
       {0x5A, 0xDA, 0x10, 0x5A, 0xDA},
       D::kRepeats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"four-byte ID repeated",
       {0x5A, 0xC1, 0x00, 0x55, 0x5A},
       D::kFourthByte,
       false,
       128,
       kSim,
       2048,
       0,
       64,
       16,
       1024},
      // A bus fault: nothing drove the extended bytes, or the fourth.
      {"a large-page device, the bus floating after it",
       {0x5A, 0xDA, 0xFF, 0xFF, 0xFF},
       D::kFloats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"zeros after the device byte",
       {0xEC, 0xDA, 0x00, 0x00, 0x00},
       D::kFloats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"a fourth byte of 0x00",
       {0xEC, 0xDA, 0x10, 0x00, 0x44},
       D::kFloats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"a fourth byte of 0xFF",
       {0xEC, 0xDA, 0x10, 0xFF, 0x44},
       D::kFloats,
       true,
       256,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"1024-byte pages, 64 KiB blocks: a fourth byte of 0x00",
       {0x5A, 0xF1, 0x00, 0x00, 0x00},
       D::kFloats,
       true,
       128,
       kFieldBus,
       0,
       0,
       0,
       8,
       0},
      {"an unknown device, the bus floating after it",
       {0x5A, 0x38, 0xFF, 0xFF, 0xFF},
       D::kFloats,
       true,
       0,
       0,
       0,
       0,
       0,
       0,
       0},
      {"a small-page device byte over and over",
       {0x75, 0x75, 0x75, 0x75, 0x75},
       D::kRepeats,
       true,
       0,
       0,
       0,
       0,
       0,
       0,
       0},
      {"no chip: the bus floats",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       D::kRepeats,
       true,
       0,
       0,
       0,
       0,
       0,
       0,
       0},
      {"no chip: zeros", {0x00, 0x00, 0x00, 0x00, 0x00}, D::kRepeats, true, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IdInfo id = decode_id(c.bytes.data());
    EXPECT_EQ(std::memcmp(id.bytes, c.bytes.data(), 5), 0);
    EXPECT_EQ(id.decode, c.decode) << id_decode_text(id.decode);
    EXPECT_EQ(id.short_id, c.short_id);
    EXPECT_EQ(id.chip_mib, c.mib);
    EXPECT_EQ(id.known, c.known);
    EXPECT_EQ(id.pagesize, c.pagesize);
    EXPECT_EQ(id.oobsize, c.oobsize);
    EXPECT_EQ(id.ppb, c.ppb);
    EXPECT_EQ(id.bus, c.bus);
    EXPECT_EQ(id.blocks, c.blocks);
  }
}

TEST(IdDecodeText, NamesEachOutcome) {
  using D = IdDecode;
  EXPECT_STREQ(id_decode_text(D::kFourthByte), "by the common convention of the fourth byte");
  EXPECT_STREQ(id_decode_text(D::kSmallPage), "a small-page device: no fourth byte");
  EXPECT_STREQ(id_decode_text(D::kRepeats),
               "the ID repeats within four bytes: no fourth byte to decode");
  EXPECT_STREQ(id_decode_text(D::kFloats),
               "the bytes after the device byte float: no fourth byte to decode");
  EXPECT_STREQ(id_decode_text(D::kMultiLevel),
               "multi-level cells, whose fourth byte follows its maker's own convention: not "
               "decoded");
  EXPECT_STREQ(id_decode_text(D::kBusContradicts),
               "the fourth byte's bus bit contradicts the device table: not decoded");
  EXPECT_STREQ(id_decode_text(D::kNotListed),
               "a maker and device not known to keep to the common convention of the fourth "
               "byte: not decoded");
}

// The simulated chip's ID, decoded, is right or unknown in each field; a page or block size
// the fourth byte has no code for gives no fourth byte at all.
TEST(DecodeId, TheSimulatedChipsIdIsRightOrSaysNothing) {
  constexpr std::uint32_t kPageBlockBus = kFieldPagesize | kFieldPpb | kFieldBus;
  struct Case {
    sim::ChipGeometry chip;
    std::uint32_t expressible;
    // What decode_id then claims. Even where the spare size has a code it is missing here, except
    // for the small-page chip, whose device byte gives all five fields.
    std::uint32_t known;
  };
  // The spare code allows 8 or 16 bytes to each 512, so 2048-byte pages can say 32 or 64 but not
  // 128; the other fields survive that. Blocks of 256 * 8192 bytes are 2 MiB, beyond the largest
  // code of 512 KiB, and then nothing is claimed. With 64 pages the block is 512 KiB and fits, but
  // 100 of them make 50 MiB, a size no device byte stands for, so the block count is unknown.
  const Case cases[] = {
      {{.pagesize = 2048, .oobsize = 64, .ppb = 64, .blocks = 2048, .bus = 8},
       kPageBlockBus | kFieldOobsize,
       kPageBlockBus | kFieldBlocks},
      {{.pagesize = 2048, .oobsize = 128, .ppb = 64, .blocks = 1024, .bus = 16},
       kFieldPagesize | kFieldPpb | kFieldBus,
       kPageBlockBus | kFieldBlocks},
      {{.pagesize = 4096, .oobsize = 224, .ppb = 128, .blocks = 1024, .bus = 8},
       kFieldPagesize | kFieldPpb | kFieldBus,
       kPageBlockBus | kFieldBlocks},
      {{.pagesize = 8192, .oobsize = 256, .ppb = 256, .blocks = 100, .bus = 8},
       kFieldPagesize | kFieldOobsize | kFieldBus,
       0},
      {{.pagesize = 8192, .oobsize = 256, .ppb = 64, .blocks = 100, .bus = 8},
       kPageBlockBus | kFieldOobsize,
       kPageBlockBus},
      {{.pagesize = 1024, .oobsize = 32, .ppb = 64, .blocks = 64, .bus = 16},
       kPageBlockBus | kFieldOobsize,
       kPageBlockBus},
      {{.pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 1024, .bus = 8},
       kPageBlockBus | kFieldOobsize,
       kFiveFields},
      {{.pagesize = 16384, .oobsize = 1024, .ppb = 32, .blocks = 16, .bus = 8}, kFieldBus, 0},
  };
  for (const Case& c : cases) {
    const sim::ChipGeometry& g = c.chip;
    SCOPED_TRACE(std::to_string(g.pagesize) + "+" + std::to_string(g.oobsize) + " x" +
                 std::to_string(g.ppb) + " bus " + std::to_string(g.bus));
    EXPECT_EQ(
        id_expressible(static_cast<std::int32_t>(g.pagesize), static_cast<std::int32_t>(g.oobsize),
                       static_cast<std::int32_t>(g.ppb)),
        c.expressible);
    const std::array<std::uint8_t, 5> bytes = sim::id_for(g);
    const IdInfo id = decode_id(bytes.data());
    EXPECT_EQ(id.known, c.known);
    if (id.known == 0) {
      EXPECT_TRUE(id.short_id);  // no fourth byte of its own: nothing claimed
    }
    const auto expect = [&](GeometryField field, std::int64_t got, std::int64_t chip) {
      EXPECT_EQ(got, (id.known & field) != 0 ? chip : 0) << "field bit " << field;
    };
    expect(kFieldPagesize, id.pagesize, g.pagesize);
    expect(kFieldOobsize, id.oobsize, g.oobsize);
    expect(kFieldPpb, id.ppb, g.ppb);
    expect(kFieldBus, id.bus, g.bus);
    expect(kFieldBlocks, id.blocks, g.blocks);
  }
}

TEST(ChooseGeometry, GivenWinsThenACheckingPageThenTheDefaults) {
  // The values in order are pagesize, ppb, oobsize, row, bus, eccpos and badblockpos. Pages a
  // block come before the spare size, so 64, 128 here means 64 pages and 128 spare bytes.
  NandGeometry defaults{2048, 64, 128, 3, 16, 24, 0};
  OnfiInfo page{};
  page.status = OnfiStatus::kOk;
  page.pagesize = 4096;
  page.oobsize = 224;
  page.ppb = 128;
  page.bus = 8;
  page.row_cycles = 2;
  page.blocks = 2048;
  // Keeps the same plausible fields as the good page, so the test shows that the status decides
  // and not how the values look.
  OnfiInfo failed = page;
  failed.status = OnfiStatus::kNoCopyChecks;
  OnfiInfo gap = page;
  gap.blocks = 0;
  // Too large for a signed 32-bit field: stored in the geometry, 0x80000800 becomes 2048 - 2^31 =
  // -2147481600. choose_geometry passes that value on and does not refuse it.
  OnfiInfo huge = page;
  huge.pagesize = 0x80000800;

  using S = GeometrySource;
  constexpr S G = S::kGiven, P = S::kParameterPage, D = S::kDefault, U = S::kUnknown;
  // No field is marked as given, so the first five values are ignored, but 40 and 1 are not.
  // eccpos and badblockpos are taken from this record in every row, which is why the defaults' 24
  // and 0 never appear in a result.
  GeometryGiven none{{512, 32, 16, 4, 8, 40, 1}, 0, 0};
  GeometryGiven some = none;
  some.fields = kFieldPagesize | kFieldBus;
  GeometryGiven all = none;
  all.fields = kFieldPagesize | kFieldOobsize | kFieldPpb | kFieldBus | kFieldRow | kFieldBlocks;
  all.blocks = 77;
  struct Case {
    const char* name;
    // A reference, so the records above must outlive the table. A null onfi below means that there
    // is no page to choose from.
    const GeometryGiven& given;
    const OnfiInfo* onfi;
    NandGeometry geometry;
    std::array<S, 5> sources;  // pagesize, oobsize, ppb, bus, row
    std::uint32_t blocks;
    S blocks_source;
  };
  // The source is chosen field by field, so one result can mix a given page size with the page's
  // spare size. The block count has no default: when it is not given and no valid page counts it,
  // it is 0 and unknown, even while the other fields come from the page.
  const Case cases[] = {
      {"the page", none, &page, {4096, 128, 224, 2, 8, 40, 1}, {P, P, P, P, P}, 2048, P},
      {"some given", some, &page, {512, 128, 224, 2, 8, 40, 1}, {G, P, P, G, P}, 2048, P},
      {"all given", all, &page, {512, 32, 16, 4, 8, 40, 1}, {G, G, G, G, G}, 77, G},
      {"no page", none, nullptr, {2048, 64, 128, 3, 16, 40, 1}, {D, D, D, D, D}, 0, U},
      {"a page that does not check",
       some,
       &failed,
       {512, 64, 128, 3, 8, 40, 1},
       {G, D, D, G, D},
       0,
       U},
      {"no one block count", none, &gap, {4096, 128, 224, 2, 8, 40, 1}, {P, P, P, P, P}, 0, U},
      {"a page size past the record",
       none,
       &huge,
       {-2147481600, 128, 224, 2, 8, 40, 1},
       {P, P, P, P, P},
       2048,
       P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipGeometryChoice got = choose_geometry(c.given, c.onfi, defaults);
    const NandGeometry& g = got.geometry;
    const NandGeometry& e = c.geometry;
    EXPECT_EQ(std::vector<std::int32_t>(
                  {g.pagesize, g.ppb, g.oobsize, g.row, g.bus, g.eccpos, g.badblockpos}),
              std::vector<std::int32_t>(
                  {e.pagesize, e.ppb, e.oobsize, e.row, e.bus, e.eccpos, e.badblockpos}));
    EXPECT_EQ((std::array<S, 5>{got.pagesize, got.oobsize, got.ppb, got.bus, got.row}), c.sources);
    EXPECT_EQ(got.blocks, c.blocks);
    EXPECT_EQ(got.blocks_source, c.blocks_source);
  }
  EXPECT_STREQ(geometry_source_text(G), "given");
  EXPECT_STREQ(geometry_source_text(P), "parameter page");
  EXPECT_STREQ(geometry_source_text(D), "default");
  EXPECT_STREQ(geometry_source_text(U), "unknown");
}

class SetBus : public SimTest {};

// Asking for the width already in force must neither print nor touch a register. A change runs the
// whole pin set-up and swaps the transfer functions, in both directions.
TEST_F(SetBus, SetsTheBusUpAgainOnlyWhenTheWidthChanges) {
  boot();  // 16-bit
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(nand_set_bus(16), 0); }), "");
  EXPECT_TRUE(soc->trace.entries().empty());
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(nand_set_bus(8), 0); }), "__gpio_as_nand_16bit\n");
  EXPECT_EQ(nand_geometry.bus, 8);
  EXPECT_TRUE(read_buf == &read_buf8);
  EXPECT_TRUE(write_buf == &write_buf8);
  // Register 0x44 gets the data pins first and 0x200000 later, so finding the later value shows
  // that the second group of writes followed the first. 0x78 is written once and keeps the pins,
  // here those of the 8-bit bus.
  EXPECT_EQ(soc->gpio.registers().at(0x44), 0x00200000u);  // the whole set-up, in order
  EXPECT_EQ(soc->gpio.registers().at(0x78), 0x000C00FFu);
  soc->trace.clear();
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(nand_set_bus(8), 0); }), "");
  EXPECT_TRUE(soc->trace.entries().empty());
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(nand_set_bus(16), 0); }), "__gpio_as_nand_16bit\n");
  EXPECT_TRUE(read_buf == &read_buf16);
  EXPECT_EQ(soc->gpio.registers().at(0x78), 0x000CFFFFu);
}

// What a tool does: open with the defaults, ask the chip, take its geometry, and read.
TEST_F(SetBus, AProbedEightBitChipIsThenReadWithItsOwnGeometry) {
  const sim::ChipGeometry chip{
      .pagesize = 4096, .oobsize = 224, .ppb = 128, .blocks = 1024, .bus = 8, .row_cycles = 3};
  boot(chip);
  std::vector<std::uint8_t> content(chip.page_bytes());
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a dropped or
  // doubled byte turns what follows into a mismatch.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  soc->chip.put_page(300, content);

  OnfiInfo info;
  ASSERT_EQ(nand_read_onfi(info), 0);
  // No field is marked as given, so the page decides the shape. Passing nand_geometry as the given
  // record keeps its eccpos and badblockpos, for which the page is no source.
  const ChipGeometryChoice choice = choose_geometry({nand_geometry, 0, 0}, &info, nand_geometry);
  nand_geometry = choice.geometry;
  // The set-up must run although nand_geometry.bus already became 8 on the line before, so
  // nand_set_bus cannot judge a change by that field alone. It has to come before the read, which
  // goes through the transfer functions it selects.
  EXPECT_EQ(stdout_of([&] { nand_set_bus(choice.geometry.bus); }), "__gpio_as_nand_16bit\n");
  soc->trace.clear();
  std::vector<std::uint8_t> buf(4096);
  EXPECT_EQ(nand_read_page_raw(buf.data(), 300), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), content.begin()));
  // Two column cycles of 0 come first, then the row in three, low byte first: page 300 is 0x12C
  // and is sent as 2C 01 00. The 4096 single-byte loads show that the probed page size and width
  // are in use, not the defaults.
  expect_cycles(seq(select(), cmd(0x00), addr({0x00, 0x00, 0x2C, 0x01, 0x00}), cmd(0x30), wait(),
                    data_in(4096, 1)));
}

}  // namespace
