/*
 * Tests opening the NAND bus and moving data over it, against a simulated SoC that counts mappings
 * and records register accesses. The opening tests start with the window pointers null and check
 * that a failure leaves them so, and that success makes the pin writes in one fixed order. The
 * transfer tests put a chip into its program state first, then check how a length turns into bus
 * accesses of one or two bytes.
 */
#include "nand/hw/bus.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "nand/hw/regmap.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// Starts from a new SoC and null window pointers, without opening the bus. The pointers are
// globals that would otherwise carry over from an earlier open, so the table tests call SetUp
// again for each case.
class NandOpen : public SimTest {
 protected:
  void SetUp() override {
    soc = std::make_unique<sim::Soc>();
    set_default_geometry();
    bch_base = emc_base = gpio_base = dataport = cmdport = addrport = auxport = nullptr;
  }
  static bool all_windows_null() {
    for (Window w : {bch_base, emc_base, gpio_base, dataport, cmdport, addrport, auxport}) {
      if (w != nullptr) return false;
    }
    return true;
  }
};

TEST_F(NandOpen, AnOpenFailureMapsNothing) {
  soc->fail_open = true;
  int result = 0;
  ::testing::internal::CaptureStderr();
  const std::string out = stdout_of([&] { result = nand_open(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERR: can't open /dev/mem\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(soc->maps, 0);
  EXPECT_TRUE(all_windows_null());
}

TEST_F(NandOpen, AMappingFailureNamesItsWindowAndStoresNoPointer) {
  struct Case {
    int failing;
    const char* message;
  };
  const Case cases[] = {
      {1, "Can not map BCH_BASE ioport!\n"},      {2, "Can not map EMC_BASE ioport!\n"},
      {3, "Can not map GPIO_BASE ioport!\n"},     {4, "Can not map DATAPORT_BASE ioport!\n"},
      {5, "Can not map CMDPORT_BASE ioport!\n"},  {6, "Can not map ADDRPORT_BASE ioport!\n"},
      {7, "Can not map ADDRPORT_BASE ioport!\n"},  // the seventh reuses the sixth's text
  };
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE(c.message);
    // Mappings are counted from 1. If the third fails, two windows stay mapped.
    soc->fail_map_at = c.failing;
    int result = 0;
    EXPECT_EQ(stdout_of([&] { result = nand_open(); }), c.message);
    EXPECT_EQ(result, -1);
    // The windows mapped before the failure stay mapped; the descriptor is closed.
    EXPECT_EQ(soc->windows_mapped(), c.failing - 1);
    EXPECT_EQ(soc->open_count, 1);
    EXPECT_EQ(soc->close_count, 1);
    // The pointers stay null even when six windows were mapped, so the globals may be set only
    // once all seven mappings have succeeded.
    EXPECT_TRUE(all_windows_null());
    EXPECT_TRUE(soc->trace.entries().empty());
  }
}

TEST_F(NandOpen, SuccessMapsSevenWindowsAndSetsUpThePins) {
  struct Case {
    int bus;
    // The two widths differ in the low half: 0xFFFF covers sixteen data pins, 0x00FF eight. The
    // bits of 0x000C0000 are set for both.
    std::uint32_t data_pins;
    ReadBufFn read;
    WriteBufFn write;
  };
  const Case cases[] = {{16, 0x000CFFFF, read_buf16, write_buf16},
                        {8, 0x000C00FF, read_buf8, write_buf8}};
  for (const Case& c : cases) {
    SetUp();
    SCOPED_TRACE("bus " + std::to_string(c.bus));
    nand_geometry.bus = c.bus;
    int result = -1;
    EXPECT_EQ(stdout_of([&] { result = nand_open(); }), "__gpio_as_nand_16bit\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soc->windows_mapped(), 7);
    EXPECT_EQ(soc->close_count, 1);
    EXPECT_EQ(read_buf, c.read);
    EXPECT_EQ(write_buf, c.write);
    const std::uint32_t d = c.data_pins;
    // The order is part of the check. Offsets 0x58 and 0x34 are written three times each with
    // different values, so comparing the registers' final state would miss a swapped or skipped
    // step.
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 15> expected{{
        {0x44, d},
        {0x58, d},
        {0x78, d},
        {0x34, d},
        {0x144, 3},
        {0x158, 3},
        {0x178, 3},
        {0x134, 3},
        {0x44, 0x200000},
        {0x58, 0x200000},
        {0x34, 0x200000},
        {0x48, 0x100000},
        {0x58, 0x100000},
        {0x68, 0x100000},
        {0x34, 0x100000},
    }};
    const auto& trace = soc->trace.entries();
    ASSERT_EQ(trace.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(trace[i], (sim::Access{sim::Dev::Gpio, true, 4, false, expected[i].first,
                                       expected[i].second, 1}))
          << "write " << i + 1;
    }
  }
}

// The transfer routines on an open chip: the program latch takes whatever the bus sends.
class Transfers : public SimTest {
 protected:
  // Selects the chip, sends the program command 0x80 and five zero address cycles, so that data
  // bytes are what the chip expects next. The trace is cleared last, which leaves just the
  // transfers under test in it.
  void start_program(int bus) {
    boot({.bus = bus}, [&](NandGeometry& g) { g.bus = bus; });
    soc->emc.write(kEmcChipEnable, 4, 3);
    soc->chip.command(0x80);
    for (int i = 0; i < 5; ++i) soc->chip.address(0);
    soc->trace.clear();
  }
};

TEST_F(Transfers, LengthsMoveWholeUnitsOnly) {
  struct Case {
    int bus;
    std::int32_t len;
    std::uint64_t accesses;
  };
  // A 16-bit transfer makes len / 2 accesses, so 5 bytes give 2 and 1 byte gives none; an 8-bit
  // one makes len. A negative length must move nothing.
  const Case cases[] = {
      {16, 5, 2}, {16, 4, 2}, {16, 1, 0}, {16, 0, 0}, {16, -2, 0},
      {8, 5, 5},  {8, 1, 1},  {8, 0, 0},  {8, -1, 0},
  };
  for (const Case& c : cases) {
    start_program(c.bus);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const std::uint8_t src[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    write_buf(src, c.len);
    // A read of length 0 must touch neither the bus nor the buffer, which is null here.
    read_buf(nullptr, 0);
    const Cycles expected =
        c.accesses == 0 ? Cycles{} : Cycles{data_out(c.accesses, c.bus == 16 ? 2 : 1)};
    expect_cycles(expected);
  }
}

TEST_F(Transfers, SixteenBitUnitsAreLittleEndianAndAnOddByteIsLeftAlone) {
  start_program(16);
  const std::uint8_t src[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  write_buf16(src, 5);
  const auto& t = soc->trace.entries();
  // The two loads of a run are folded into one trace entry, and its value is that of the last.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].value, 0x4433u);  // the last unit: bytes 2 and 3
  soc->chip.command(0x10);
  settle(soc->chip);

  // Read it back: column 0 of page 0.
  soc->chip.command(0x00);
  for (int i = 0; i < 5; ++i) soc->chip.address(0);
  soc->chip.command(0x30);
  settle(soc->chip);
  // 0xEE does not occur in the source, so the fifth byte shows whether the odd byte was written.
  std::uint8_t dst[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  read_buf16(dst, 5);
  EXPECT_EQ(dst[0], 0x11);
  EXPECT_EQ(dst[1], 0x22);
  EXPECT_EQ(dst[2], 0x33);
  EXPECT_EQ(dst[3], 0x44);
  EXPECT_EQ(dst[4], 0xEE);
}

}  // namespace
