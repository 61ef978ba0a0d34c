// The simulated chip itself, proved once, so that driver tests can trust what it holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sim/soc.h"
#include "tests/support/sim_fixture.h"

namespace {

using sim::ChipGeometry;
using sim::NandChip;
using vt::settle;

void program(NandChip& chip, std::uint32_t page, std::uint32_t column,
             const std::vector<std::uint8_t>& bytes) {
  chip.command(0x80);
  chip.address(static_cast<std::uint8_t>(column));
  chip.address(static_cast<std::uint8_t>(column >> 8));
  for (int i = 0; i < 3; ++i) chip.address(static_cast<std::uint8_t>(page >> (8 * i)));
  for (std::size_t i = 0; i < bytes.size(); ++i) chip.write_data(1, bytes[i]);
  chip.command(0x10);
  settle(chip);
}

std::uint8_t read_byte(NandChip& chip, std::uint32_t page, std::uint32_t column) {
  chip.command(0x00);
  chip.address(static_cast<std::uint8_t>(column));
  chip.address(static_cast<std::uint8_t>(column >> 8));
  for (int i = 0; i < 3; ++i) chip.address(static_cast<std::uint8_t>(page >> (8 * i)));
  chip.command(0x30);
  settle(chip);
  return static_cast<std::uint8_t>(chip.read_data(1));
}

TEST(Chip, ProgrammingOnlyClearsBitsAndEraseRestoresTheBlock) {
  NandChip chip(ChipGeometry{.bus = 8});
  program(chip, 70, 5, {0x55});
  program(chip, 70, 5, {0xA5});
  EXPECT_EQ(read_byte(chip, 70, 5), 0x05);
  EXPECT_EQ(read_byte(chip, 70, 4), 0xFF);
  EXPECT_EQ(chip.program_count(70), 2u);
  EXPECT_EQ(chip.program_count(71), 0u);

  chip.command(0x60);
  for (std::uint8_t a : {0x40, 0x00, 0x00}) chip.address(a);  // page 64: block 1
  chip.command(0xD0);
  settle(chip);
  EXPECT_EQ(read_byte(chip, 70, 5), 0xFF);
  EXPECT_EQ(chip.program_count(70), 0u);
  EXPECT_TRUE(chip.warnings.empty());
}

TEST(Chip, ColumnsCountWordsOnASixteenBitBus) {
  NandChip chip(ChipGeometry{.bus = 16});
  chip.command(0x80);
  for (std::uint8_t a : {0x00, 0x04, 0x00, 0x00, 0x00}) chip.address(a);  // column 1024 words
  chip.write_data(2, 0x1100);
  chip.command(0x10);
  settle(chip);
  const std::vector<std::uint8_t> page = chip.page(0);
  EXPECT_EQ(page[2048], 0x00);  // the spare area's first two bytes
  EXPECT_EQ(page[2049], 0x11);
  EXPECT_EQ(page[2047], 0xFF);
  // An 8-bit load on a 16-bit bus returns the low byte of a word.
  chip.command(0x00);
  for (std::uint8_t a : {0x00, 0x04, 0x00, 0x00, 0x00}) chip.address(a);
  chip.command(0x30);
  settle(chip);
  EXPECT_EQ(chip.read_data(1), 0x00);
  EXPECT_EQ(chip.read_data(2), 0xFFFF);
}

TEST(Chip, StorageIsLazy) {
  sim::MemoryStorage* storage = nullptr;
  auto owned = std::make_unique<sim::MemoryStorage>(2112, 64, 65536);  // 8.6 GB of chip
  // The chip takes ownership in the move below. This plain pointer stays usable for looking inside
  // only as long as the chip lives.
  storage = owned.get();
  NandChip chip(ChipGeometry{.pagesize = 2048, .oobsize = 64, .blocks = 65536}, std::move(owned));
  EXPECT_EQ(storage->blocks_allocated(), 0u);
  // Page 3840003 is 0x3A9803 and needs all three row bytes. Programming it may allocate its own
  // block and no other.
  program(chip, 64 * 60000 + 3, 0, {0x00});
  EXPECT_EQ(storage->blocks_allocated(), 1u);
  EXPECT_EQ(chip.page(64 * 60000 + 3)[0], 0x00);
  // The neighbouring page shares the newly allocated block, which therefore has to start out
  // erased.
  EXPECT_EQ(chip.page(64 * 60000 + 2)[0], 0xFF);
}

TEST(Chip, ReadyLineFollowsTheSchedule) {
  NandChip chip(ChipGeometry{});
  // After a command the line still reads ready for 2 polls, then busy for 3. A ready seen straight
  // after a command therefore does not mean that the work is done.
  chip.busy = {sim::BusySchedule::Mode::Normal, 2, 3};
  EXPECT_TRUE(chip.poll_ready());  // idle
  chip.command(0xFF);
  std::string line;
  for (int i = 0; i < 7; ++i) line += chip.poll_ready() ? 'R' : 'b';
  EXPECT_EQ(line, "RRbbbRR");
}

std::vector<std::uint8_t> read_parameter_pages(NandChip& chip, std::size_t bytes, int width) {
  chip.command(0xEC);
  chip.address(0x00);
  settle(chip);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint16_t v = chip.read_data(width);
    if (width == 2) {
      EXPECT_EQ(v >> 8, 0xFF);  // only the low lines carry the page
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

TEST(Chip, ServesThreeCopiesOfItsParameterPageAByteACycleAfterBusy) {
  const ChipGeometry geo{.pagesize = 4096, .oobsize = 224, .ppb = 128, .bus = 16};
  NandChip chip(geo);
  chip.busy = {sim::BusySchedule::Mode::Normal, 1, 2};
  chip.command(0xEC);
  chip.address(0x00);
  std::string line;
  for (int i = 0; i < 5; ++i) line += chip.poll_ready() ? 'R' : 'b';
  EXPECT_EQ(line, "RbbRR");
  // 16-bit loads as well as 8-bit ones move one byte each.
  const std::vector<std::uint8_t> served = read_parameter_pages(chip, 768, 2);
  const std::array<std::uint8_t, 256> copy = sim::parameter_page(geo, chip.id[0]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), served.begin() + 256 * i)) << "copy " << i;
  }
  EXPECT_EQ(std::string(served.begin(), served.begin() + 4), "ONFI");
  EXPECT_EQ(served[254] | served[255] << 8, sim::parameter_page_crc(served.data(), 254));
  EXPECT_TRUE(chip.warnings.empty());
  chip.read_data(1);
  EXPECT_EQ(chip.warnings,
            std::vector<std::string>{"read past the parameter page copies (cycle 773)"});
}

TEST(Chip, ParameterPageSettings) {
  NandChip corrupt(ChipGeometry{});
  corrupt.onfi = NandChip::Onfi::Corrupt;
  const std::vector<std::uint8_t> served = read_parameter_pages(corrupt, 768, 1);
  EXPECT_NE(served[254] | served[255] << 8, sim::parameter_page_crc(served.data(), 254));
  EXPECT_TRUE(std::equal(served.begin() + 256, served.begin() + 512, served.begin() + 512));
  EXPECT_EQ(served[256 + 254] | served[256 + 255] << 8,
            sim::parameter_page_crc(served.data() + 256, 254));

  // Without one, 0xEC is a command the chip ignores quietly: no busy time, the bus floats.
  NandChip off(ChipGeometry{});
  off.onfi = NandChip::Onfi::Off;
  EXPECT_EQ(read_parameter_pages(off, 3, 1), std::vector<std::uint8_t>(3, 0xFF));
  EXPECT_TRUE(off.poll_ready());
  EXPECT_TRUE(off.warnings.empty());
  off.command(0xEE);  // any other unknown command is still a fault
  EXPECT_EQ(off.warnings, std::vector<std::string>{"unknown command 0xee (cycle 6)"});

  NandChip own(ChipGeometry{});
  own.parameter_pages = {1, 2, 3};
  EXPECT_EQ(read_parameter_pages(own, 3, 1), std::vector<std::uint8_t>({1, 2, 3}));
  own.command(0xEC);
  own.address(0x40);
  EXPECT_EQ(own.warnings, std::vector<std::string>{"parameter page address 0x40 (cycle 7)"});
}

TEST(Chip, IdFollowsTheGeometryUnlessSet) {
  EXPECT_EQ(NandChip(ChipGeometry{}).id,
            (std::array<std::uint8_t, 5>{0x5A, 0xC1, 0x00, 0x55, 0x00}));
  EXPECT_EQ(NandChip(ChipGeometry{.oobsize = 64, .blocks = 2048, .bus = 8}).id,
            (std::array<std::uint8_t, 5>{0x5A, 0xDA, 0x00, 0x15, 0x00}));
  // Small pages: the two-byte ID over and over, its device byte by size when there is one.
  EXPECT_EQ(NandChip(ChipGeometry{.pagesize = 512, .oobsize = 16, .ppb = 32, .bus = 8}).id,
            (std::array<std::uint8_t, 5>{0x5A, 0x73, 0x5A, 0x73, 0x5A}));
  // 64 blocks of 32 pages of 512 bytes make 1 MiB, and for this chip the device byte is 0x00.
  EXPECT_EQ(NandChip(ChipGeometry{.pagesize = 512, .oobsize = 16, .ppb = 32, .blocks = 64}).id,
            (std::array<std::uint8_t, 5>{0x5A, 0x00, 0x5A, 0x00, 0x5A}));
  NandChip chip(ChipGeometry{});
  // An ID set after construction replaces the one derived from the geometry, both in the answer to
  // 0x90 and in the parameter page.
  chip.id = {0x11, 0x22, 0x33, 0x44, 0x55};
  chip.command(0x90);
  chip.address(0x00);
  for (std::uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55}) EXPECT_EQ(chip.read_data(1), b);
  // The parameter page names the maker the ID does.
  EXPECT_EQ(read_parameter_pages(chip, 65, 1)[64], 0x11);
}

TEST(Soc, PnTreatmentRoundTripsOnlyOverTheSameBytes) {
  sim::Soc soc(ChipGeometry{.bus = 8});
  soc.trace.enabled = false;
  soc.emc.write(0x50, 4, 3);
  soc.chip.command(0x80);
  for (int i = 0; i < 5; ++i) soc.chip.address(0);
  soc.emc.write(0x100, 4, 3);
  for (std::uint8_t b : {0x00, 0xFF, 0x12, 0x34}) soc.write(sim::Dev::Data, 0, 1, b);
  soc.emc.write(0x100, 4, 0);
  soc.chip.command(0x10);
  settle(soc.chip);
  // Stored scrambled.
  const std::vector<std::uint8_t> stored = soc.chip.page(0);
  EXPECT_FALSE(stored[0] == 0x00 && stored[1] == 0xFF && stored[2] == 0x12);

  auto read_back = [&](bool pn) {
    soc.chip.command(0x00);
    for (int i = 0; i < 5; ++i) soc.chip.address(0);
    soc.chip.command(0x30);
    settle(soc.chip);
    if (pn) soc.emc.write(0x100, 4, 3);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(soc.read(sim::Dev::Data, 0, 1)));
    soc.emc.write(0x100, 4, 0);
    return out;
  };
  EXPECT_EQ(read_back(true), (std::vector<std::uint8_t>{0x00, 0xFF, 0x12, 0x34}));
  EXPECT_NE(read_back(false), (std::vector<std::uint8_t>{0x00, 0xFF, 0x12, 0x34}));
}

TEST(Soc, CyclesWithTheChipDeselectedNeverArrive) {
  sim::Soc soc;
  soc.write(sim::Dev::Cmd, 0, 1, 0x60);
  soc.write(sim::Dev::Addr, 0, 1, 0x00);
  EXPECT_EQ(soc.chip.erases(), 0u);
  // The trace still records accesses that the chip never saw. chip_cycles turns the command and
  // the address byte into a single Lost entry with a count of 2.
  const auto cycles = sim::chip_cycles(soc.trace.entries());
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].kind, sim::CycleKind::Lost);
  EXPECT_EQ(cycles[0].count, 2u);
}

TEST(Trace, RepeatedReadsAndBurstsAreOneEntry) {
  sim::Trace t;
  for (int i = 0; i < 1000; ++i) t.record({sim::Dev::Gpio, false, 4, false, 0, 0, 1});
  // Same register but another value, so it starts a new entry. The data writes below differ in
  // value too, yet they merge, because a burst on the data port is one entry: 1513 records become
  // 3.
  t.record({sim::Dev::Gpio, false, 4, false, 0, 0x100000, 1});
  for (int i = 0; i < 512; ++i) {
    t.record({sim::Dev::Data, true, 2, false, 0, static_cast<std::uint32_t>(i), 1});
  }
  ASSERT_EQ(t.entries().size(), 3u);
  EXPECT_EQ(t.entries()[0].count, 1000u);
  EXPECT_EQ(t.entries()[2].count, 512u);

  // The trace is now exactly full, so the next record is dropped and counted and leaves the
  // entries as they are.
  t.capacity = 3;
  t.record({sim::Dev::Cmd, true, 1, false, 0, 0x70, 1});
  EXPECT_EQ(t.entries().size(), 3u);
  EXPECT_EQ(t.dropped(), 1u);
}

TEST(Chip, FactoryMarksCostNothingUntilProgrammed) {
  auto owned = std::make_unique<sim::MemoryStorage>(2112, 64, 65536);
  sim::MemoryStorage* storage = owned.get();
  NandChip chip(ChipGeometry{.pagesize = 2048, .oobsize = 64, .blocks = 65536}, std::move(owned));
  // Marks the whole range of blocks, both ends included, without allocating any of them; the
  // markers still show when a page is read.
  chip.set_factory_bad(0, 65535);
  EXPECT_EQ(storage->blocks_allocated(), 0u);
  std::vector<std::uint8_t> page = chip.page(64 * 700);
  EXPECT_EQ(page[2048], 0x00);
  EXPECT_EQ(page[2049], 0x00);
  EXPECT_EQ(page[2050], 0xFF);
  EXPECT_EQ(chip.page(64 * 700 + 1)[2048], 0xFF);  // only the first page
  // A program ANDs into the marked page; an erase takes the marks.
  program(chip, 64 * 700, 0, {0x0F});
  page = chip.page(64 * 700);
  EXPECT_EQ(page[0], 0x0F);
  // The program allocated the block, and the marker had to be carried into it: the data given
  // covers only byte 0.
  EXPECT_EQ(page[2048], 0x00);
  // Erases block 700 in the storage itself, without a command to the chip. The next block must
  // keep its mark.
  storage->erase(700);
  EXPECT_EQ(chip.page(64 * 700)[2048], 0xFF);
  EXPECT_EQ(chip.page(64 * 701)[2048], 0x00);
  // A spare area of one byte takes one marker byte, and nothing beyond the page.
  NandChip tiny(ChipGeometry{.pagesize = 512, .oobsize = 1, .ppb = 4, .blocks = 4});
  // With 4 pages a block, block 2 starts at page 8. The marker goes to byte 512, the only spare
  // byte there is.
  tiny.set_factory_bad(2);
  std::vector<std::uint8_t> expected(513, 0xFF);
  expected[512] = 0x00;
  EXPECT_EQ(tiny.page(8), expected);
}

// A path in /tmp where no file is yet.
std::string free_image_path() {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array. It
  // also creates the file, which is removed again so that the caller starts without one.
  char path[] = "/tmp/vandrel-image-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  unlink(path);
  return path;
}

// The image is read and written a window of pages at a time: whatever order the programs,
// erases, overwrites and reads come in (across windows, a block's erase with its window
// dirty, pages read alone and in a row), it holds and reads what memory storage does, and
// the file after finish() is that byte for byte. A block of 32 pages, and one of 1024 whose
// window is a part of it.
TEST(Image, AWindowAtATimeHoldsWhatMemoryHolds) {
  struct Case {
    std::uint32_t page_bytes, ppb, blocks;
  };
  for (const Case c : {Case{528, 32, 8}, Case{2112, 1024, 3}}) {
    SCOPED_TRACE(c.ppb);
    const std::string path = free_image_path();
    std::string error;
    ASSERT_NE(sim::FileStorage::create(path, {c.page_bytes, c.ppb, c.blocks}, error), nullptr)
        << error;
    auto file = sim::FileStorage::open(path, {c.page_bytes, c.ppb, c.blocks}, true, error);
    ASSERT_NE(file, nullptr) << error;
    sim::MemoryStorage memory(c.page_bytes, c.ppb, c.blocks);
    std::mt19937 rng(c.ppb);
    const std::uint32_t pages = c.ppb * c.blocks;
    std::vector<std::uint8_t> data(c.page_bytes), a(c.page_bytes), b(c.page_bytes);
    std::uint32_t page = 0;
    for (int step = 0; step < 4000; ++step) {
      // Mostly the next page, sometimes anywhere.
      page = rng() % 4 == 0 ? rng() % pages : (page + 1) % pages;
      for (auto& x : data) x = static_cast<std::uint8_t>(rng());
      switch (rng() % 8) {
        case 0:
          file->erase(page / c.ppb);
          memory.erase(page / c.ppb);
          break;
        case 1:
          file->overwrite(page, data.data());
          memory.overwrite(page, data.data());
          break;
        case 2:
        case 3:
          file->program(page, data.data());
          memory.program(page, data.data());
          break;
        default:
          file->read(page, a.data());
          memory.read(page, b.data());
          ASSERT_TRUE(a == b) << "step " << step << ", page " << page;
      }
    }
    ASSERT_TRUE(file->finish()) << file->error();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (std::uint32_t p = 0; p < pages; ++p) {
      ASSERT_EQ(std::fread(a.data(), 1, a.size(), f), a.size());
      memory.read(p, b.data());
      ASSERT_TRUE(a == b) << "page " << p << " on disk";
    }
    std::fclose(f);
    file.reset();
    unlink(path.c_str());
  }
}

TEST(Image, AFailedWriteIsKeptForTheEnd) {
  const std::string path = free_image_path();
  std::string error;
  // The storage returned here is a temporary and is gone at the end of the statement, so it no
  // longer holds the image when open is called below.
  ASSERT_NE(sim::FileStorage::create(path, {528, 32, 8}, error), nullptr) << error;
  // Opened for reading only, as for a run that only reads: a write fails, and says so once.
  auto s = sim::FileStorage::open(path, {528, 32, 8}, false, error);
  ASSERT_NE(s, nullptr) << error;
  std::vector<std::uint8_t> page(528, 0x00);
  // Neither call reports a failure itself. The error is kept until finish returns false, and its
  // text comes from the system for a write to a descriptor opened read-only.
  s->program(3, page.data());
  s->erase(1);
  EXPECT_FALSE(s->finish());
  EXPECT_EQ(s->error(), path + ": cannot write: Bad file descriptor");
  std::vector<std::uint8_t> back(528);
  s->read(3, back.data());
  // The failed program must not show up in what is read back: the page is still erased.
  EXPECT_EQ(back, std::vector<std::uint8_t>(528, 0xFF));
  // A second run that may write is refused while this one holds the image.
  bool busy = false;
  // A null result alone could be any failure; busy tells that the image is held by someone else.
  EXPECT_EQ(sim::FileStorage::open(path, {528, 32, 8}, true, error, &busy), nullptr);
  EXPECT_TRUE(busy);
  unlink(path.c_str());
}

TEST(Image, IsCreatedErasedAndAWrongSizeIsRefused) {
  const std::string path = free_image_path();
  std::string error;
  {
    auto s = sim::FileStorage::create(path, {528, 32, 8}, error);
    ASSERT_NE(s, nullptr) << error;
    std::vector<std::uint8_t> page(528, 0x0F);
    // With 32 pages a block, page 33 is the second page of block 1, the block erased below.
    s->program(33, page.data());
    std::vector<std::uint8_t> back(528);
    s->read(33, back.data());
    EXPECT_EQ(back[0], 0x0F);
    s->erase(1);
    s->read(33, back.data());
    EXPECT_EQ(back[527], 0xFF);
  }
  // The inner scope has closed the image, so the refusal comes from the block count, 9 against the
  // 8 it was created with.
  EXPECT_EQ(sim::FileStorage::open(path, {528, 32, 9}, true, error), nullptr);
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // The file holds the pages and nothing else: 528 * 32 * 8 = 135168 bytes.
  EXPECT_EQ(std::ftell(f), 528 * 32 * 8);
  std::fclose(f);
  unlink(path.c_str());
}

}  // namespace

namespace {

// A power cut counts the chip's cycles: the program of 64 bytes into page 5 is the 0x80, five
// address bytes, 64 data cycles and the 0x10 (71 cycles); the status command after it is 72.
TEST(Chip, APowerCutLeavesTheProgramUnderWayHalfDone) {
  enum class Left { erased, half, whole };
  struct Case {
    std::uint64_t cut;
    sim::BusySchedule::Mode busy;
    Left left;
    NandChip::CutShort::Work found;
  };
  using Mode = sim::BusySchedule::Mode;
  using Work = NandChip::CutShort::Work;
  const Case cases[] = {
      {70, Mode::Normal, Left::erased, Work::none},   // the last data cycle
      {71, Mode::Normal, Left::half, Work::program},  // the confirm: busy with it
      {72, Mode::Normal, Left::whole, Work::none},    // seen ready, then the status command
      {71, Mode::Never, Left::half, Work::program},   // a line stuck at ready: busy all the same
      {71, Mode::Stuck, Left::half, Work::program},   // never seen ready
  };
  const std::vector<std::uint8_t> data(64, 0x00);
  for (const Case& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.cut));
    NandChip chip(ChipGeometry{.pagesize = 2048, .oobsize = 64, .ppb = 4, .blocks = 8, .bus = 8});
    chip.busy.mode = c.busy;
    chip.power_cut_after = c.cut;
    int cuts = 0;
    chip.on_power_cut = [&] { ++cuts; };
    program(chip, 5, 0, data);
    settle(chip);
    chip.command(0x70);
    EXPECT_EQ(cuts, 1);
    EXPECT_FALSE(chip.powered());
    EXPECT_EQ(chip.cut_short().work, c.found);
    const std::vector<std::uint8_t> page = chip.page(5);
    const auto zeros = std::count(page.begin(), page.begin() + 64, 0x00);
    const auto ones = std::count(page.begin(), page.begin() + 64, 0xFF);
    switch (c.left) {
      case Left::erased:
        EXPECT_EQ(ones, 64);
        break;
      case Left::whole:
        EXPECT_EQ(zeros, 64);
        break;
      case Left::half:
        EXPECT_LT(zeros, 64);
        EXPECT_LT(ones, 64);
        break;
    }
    EXPECT_TRUE(
        std::all_of(page.begin() + 64, page.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // Without power the chip takes nothing more.
    program(chip, 6, 0, data);
    EXPECT_EQ(chip.page(6), std::vector<std::uint8_t>(2112, 0xFF));
    EXPECT_EQ(chip.cycles(), c.cut);
    EXPECT_TRUE(chip.warnings.empty());
  }
}

TEST(Chip, APowerCutLeavesTheEraseUnderWayHalfDoneAsTheSeedDraws) {
  auto cut_erase = [](std::uint64_t seed) {
    NandChip chip(ChipGeometry{.pagesize = 2048, .oobsize = 64, .ppb = 4, .blocks = 8, .bus = 8});
    // put_page fills the block without using chip cycles, so the count to the cut starts at the
    // 0x60 below.
    for (std::uint32_t p = 4; p < 8; ++p) chip.put_page(p, std::vector<std::uint8_t>(2112, 0x00));
    chip.power_cut_after = 5;  // 0x60, three row bytes, 0xd0
    // The seed has to be set before the confirm, since the cut on that cycle draws which bits are
    // erased.
    chip.seed_power_cut(seed);
    chip.command(0x60);
    for (std::uint8_t a : {0x04, 0x00, 0x00}) chip.address(a);  // page 4: block 1
    chip.command(0xD0);
    EXPECT_EQ(chip.cut_short().work, NandChip::CutShort::Work::erase);
    EXPECT_EQ(chip.cut_short().page, 4u);
    std::vector<std::uint8_t> block;
    for (std::uint32_t p = 4; p < 8; ++p) {
      const std::vector<std::uint8_t> page = chip.page(p);
      block.insert(block.end(), page.begin(), page.end());
    }
    EXPECT_EQ(chip.page(3), std::vector<std::uint8_t>(2112, 0xFF));  // the block before
    return block;
  };
  const std::vector<std::uint8_t> a = cut_erase(1);
  // The block is 4 * 2112 = 8448 bytes. Together the two checks rule out both a finished erase and
  // one that did nothing.
  EXPECT_NE(std::count(a.begin(), a.end(), 0xFF), 2112 * 4);  // some old zero bits stay
  EXPECT_NE(std::count(a.begin(), a.end(), 0x00), 2112 * 4);  // some bits are erased
  // The same seed must leave the same bits, so a failing power cut can be replayed; another seed
  // must leave a different pattern.
  EXPECT_EQ(cut_erase(1), a);
  EXPECT_NE(cut_erase(2), a);
}

}  // namespace

namespace {

void erase(NandChip& chip, std::uint32_t block) {
  chip.command(0x60);
  for (int i = 0; i < 3; ++i) chip.address(static_cast<std::uint8_t>((block * 4) >> (8 * i)));
  chip.command(0xD0);
  settle(chip);
}

}  // namespace

// The program rules, one row a sequence: pages of a block in ascending order (skipping ahead
// allowed, a spare-area mark exempt), each page at most NOP times between erases.
TEST(Chip, ProgramsBreakTheRulesOfOrderAndNop) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> programs;  // page, column
    bool erase_between = false;                                     // block 1 after the first
    std::string broken;  // the one line expected, cycle aside; empty: none
  };
  const Case cases[] = {
      {"ascending, skipping ahead", {{4, 0}, {6, 0}, {7, 0}}, false, ""},
      {"out of order",
       {{6, 0}, {5, 0}},
       false,
       "page 5 programmed after page 6 of block 1: a block's pages program in ascending order"},
      {"a mark below the last page", {{6, 0}, {4, 2048}}, false, ""},
      {"a page again within its NOP", {{5, 0}, {5, 1024}}, false, ""},
      {"above the NOP",
       {{5, 0}, {5, 100}, {5, 200}},
       false,
       "page 5 programmed 3 times since its block's erase, above its NOP of 2"},
      {"marks count toward the NOP",
       {{5, 0}, {5, 2048}, {5, 2050}},
       false,
       "page 5 programmed 3 times since its block's erase, above its NOP of 2"},
      {"an erase starts the block anew", {{7, 0}, {4, 0}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NandChip chip(ChipGeometry{.pagesize = 2048, .oobsize = 64, .ppb = 4, .blocks = 8, .bus = 8});
    chip.params.programs_per_page = 2;
    const std::vector<std::uint8_t> data(16, 0x00);
    bool first = true;
    for (const auto& [page, column] : c.programs) {
      program(chip, page, column, data);
      settle(chip);
      if (first && c.erase_between) erase(chip, 1);
      first = false;
    }
    if (c.broken.empty()) {
      EXPECT_TRUE(chip.warnings.empty()) << chip.warnings[0];
    } else {
      ASSERT_EQ(chip.warnings.size(), 1u);
      EXPECT_EQ(chip.warnings[0].substr(0, c.broken.size()), c.broken);
      EXPECT_EQ(chip.warnings[0].substr(c.broken.size(), 8), " (cycle ");
    }
  }
}

namespace {

// A busy chip takes the status command and the reset alone: every other cycle is a broken rule
// and is not carried out, its data reads float, and a reset ends a program under way with
// part of it done.
TEST(Chip, ABusyChipTakesOnlyTheStatusAndTheReset) {
  const ChipGeometry geo{.pagesize = 2048, .oobsize = 64, .ppb = 4, .blocks = 8, .bus = 8};
  const std::vector<std::uint8_t> zeros(2112, 0x00);
  struct Case {
    const char* name;
    std::function<void(NandChip&)> while_busy;
    std::vector<std::string> broken;
  };
  const Case cases[] = {
      {"a read",
       [](NandChip& c) { c.command(0x00); },
       {"command 0x00 while the chip is busy (cycle 4239)"}},
      {"an address",
       [](NandChip& c) { c.address(0x01); },
       {"address 0x01 while the chip is busy (cycle 4239)"}},
      {"a data read",
       [](NandChip& c) { EXPECT_EQ(c.read_data(1), 0xFF); },
       {"data read while the chip is busy (cycle 4239)"}},
      {"a data write",
       [](NandChip& c) { c.write_data(1, 0x12); },
       {"data write while the chip is busy (cycle 4239)"}},
      {"the status",
       [](NandChip& c) {
         c.command(0x70);
         EXPECT_EQ(c.read_data(1), 0x80);  // busy, not write-protected
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NandChip chip(geo);
    program(chip, 5, 0, std::vector<std::uint8_t>(2112, 0xA5));
    // Page 6 after page 5 (2119 cycles, 4238 for both): 0x10 starts the work.
    chip.command(0x80);
    for (std::uint8_t a : {0, 0, 6, 0, 0}) chip.address(a);
    for (std::uint8_t b : zeros) chip.write_data(1, b);
    chip.command(0x10);
    chip.warnings.clear();
    c.while_busy(chip);
    EXPECT_EQ(chip.warnings, c.broken);
    settle(chip);
    EXPECT_EQ(chip.page(6), zeros);  // the program went ahead
    EXPECT_EQ(read_byte(chip, 5, 0), 0xA5);
    EXPECT_EQ(chip.warnings, c.broken);
  }
  // A reset ends the program: the page keeps part of what it cleared, as the seed draws.
  auto reset_program = [&](std::uint64_t seed) {
    NandChip chip(geo);
    chip.seed_power_cut(seed);
    chip.command(0x80);
    for (std::uint8_t a : {0, 0, 6, 0, 0}) chip.address(a);
    for (std::uint8_t b : zeros) chip.write_data(1, b);
    chip.command(0x10);
    chip.command(0xFF);
    settle(chip);
    EXPECT_TRUE(chip.warnings.empty());
    EXPECT_EQ(chip.reset_cut_short().size(), 1u);
    return chip.page(6);
  };
  const std::vector<std::uint8_t> a = reset_program(1);
  EXPECT_NE(std::count(a.begin(), a.end(), 0x00), 2112);
  EXPECT_NE(std::count(a.begin(), a.end(), 0xFF), 2112);
  EXPECT_EQ(reset_program(1), a);
  EXPECT_NE(reset_program(2), a);
}

}  // namespace

namespace {

// ONFI 1.0's mandatory commands beside the basic ones: Read ID at 0x20 gives the signature,
// a change of read column (0x05 ... 0xE0) moves a page read, a change of write column (0x85)
// moves a program's data before its confirm.
TEST(Chip, TheOnfiSignatureAndTheChangesOfColumn) {
  NandChip chip(ChipGeometry{.bus = 8});
  chip.command(0x90);
  chip.address(0x20);
  std::string signature;
  for (int i = 0; i < 4; ++i) signature += static_cast<char>(chip.read_data(1));
  EXPECT_EQ(signature, "ONFI");

  chip.command(0x80);
  for (std::uint8_t a : {0x00, 0x00, 0x07, 0x00, 0x00}) chip.address(a);  // page 7, column 0
  chip.write_data(1, 0x11);
  chip.command(0x85);
  for (std::uint8_t a : {0x00, 0x08}) chip.address(a);  // column 2048: the spare area
  chip.write_data(1, 0x22);
  chip.command(0x10);
  settle(chip);
  const std::vector<std::uint8_t> page = chip.page(7);
  EXPECT_EQ(page[0], 0x11);
  EXPECT_EQ(page[1], 0xFF);
  EXPECT_EQ(page[2048], 0x22);

  chip.command(0x00);
  for (std::uint8_t a : {0x00, 0x00, 0x07, 0x00, 0x00}) chip.address(a);
  chip.command(0x30);
  settle(chip);
  EXPECT_EQ(chip.read_data(1), 0x11);
  chip.command(0x05);
  for (std::uint8_t a : {0x00, 0x08}) chip.address(a);
  chip.command(0xE0);
  EXPECT_EQ(chip.read_data(1), 0x22);
  EXPECT_TRUE(chip.warnings.empty());

  chip.command(0xE0);  // no change of column under way
  EXPECT_EQ(chip.warnings.size(), 1u);
}

}  // namespace
