#include "nand/hw/bus.h"

#include <array>
#include <cstdio>

#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nand/hw/devmem.h"
#include "nand/hw/regmap.h"

Window bch_base = nullptr;
Window emc_base = nullptr;
Window gpio_base = nullptr;
Window dataport = nullptr;
Window cmdport = nullptr;
Window addrport = nullptr;
Window auxport = nullptr;

ReadBufFn read_buf = nullptr;
WriteBufFn write_buf = nullptr;

namespace {

struct WindowSpec {
  std::uint32_t phys;
  const char* failure;
};

// Mapping order matters: a failure reports the first window that could not be mapped.
constexpr std::array<WindowSpec, 7> kWindows{{
    {kBchBase, "Can not map BCH_BASE ioport!"},
    {kEmcBase, "Can not map EMC_BASE ioport!"},
    {kGpioBase, "Can not map GPIO_BASE ioport!"},
    {kDataportBase, "Can not map DATAPORT_BASE ioport!"},
    {kCmdportBase, "Can not map CMDPORT_BASE ioport!"},
    {kAddrportBase, "Can not map ADDRPORT_BASE ioport!"},
    {kAuxportBase, "Can not map ADDRPORT_BASE ioport!"},
}};

struct PinWrite {
  std::uint32_t offset;
  std::uint32_t value16;
  std::uint32_t value8;
};

// Plain stores, never read-modify-write: the pin-function registers are set/clear ports.
constexpr std::array<PinWrite, 15> kPinSetup{{
    {0x44, 0x000CFFFF, 0x000C00FF},
    {0x58, 0x000CFFFF, 0x000C00FF},
    {0x78, 0x000CFFFF, 0x000C00FF},
    {0x34, 0x000CFFFF, 0x000C00FF},
    {0x144, 3, 3},
    {0x158, 3, 3},
    {0x178, 3, 3},
    {0x134, 3, 3},
    {0x44, 0x00200000, 0x00200000},
    {0x58, 0x00200000, 0x00200000},
    {0x34, 0x00200000, 0x00200000},
    {0x48, 0x00100000, 0x00100000},
    {0x58, 0x00100000, 0x00100000},
    {0x68, 0x00100000, 0x00100000},
    {0x34, 0x00100000, 0x00100000},
}};

}  // namespace

int nand_open() {
  // A new chip: mode 0's waits until its parameter page says more.
  nand_take_timing_modes(0, 0);
  nand_read_last = false;
  // Only a negative result is a failure: 0 is a valid descriptor when stdin is closed.
  int fd = devmem_open();
  if (fd < 0) {
    std::fputs("ERR: can't open /dev/mem\n", stderr);
    return -1;
  }
  std::array<Window, kWindows.size()> mapped{};
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    mapped[i] = devmem_map(fd, kWindows[i].phys);
    if (mapped[i] == nullptr) {
      std::printf("%s\n", kWindows[i].failure);
      // The windows mapped so far go with the process; the descriptor must not stay behind.
      devmem_close(fd);
      return -1;
    }
  }
  devmem_close(fd);
  bch_base = mapped[0];
  emc_base = mapped[1];
  gpio_base = mapped[2];
  dataport = mapped[3];
  cmdport = mapped[4];
  addrport = mapped[5];
  auxport = mapped[6];
  nand_gpio_setup();
  return 0;
}

int nand_gpio_setup() {
  const bool bus8 = nand_geometry.bus == 8;
  read_buf = bus8 ? read_buf8 : read_buf16;
  write_buf = bus8 ? write_buf8 : write_buf16;
  std::puts("__gpio_as_nand_16bit");
  for (const PinWrite& w : kPinSetup) write32(gpio_base, w.offset, bus8 ? w.value8 : w.value16);
  return 0;
}

int nand_set_bus(std::int32_t bus) {
  nand_geometry.bus = bus;
  const bool bus8 = bus == 8;
  // Before nand_open there are no pins to write: the open's own set-up takes the new width.
  if (read_buf == nullptr || (read_buf == read_buf8) == bus8) return 0;
  return nand_gpio_setup();
}

int read_buf8(std::uint8_t* buf, std::int32_t len) {
  nand_read_last = true;
  read8_rep(dataport, kPort, buf, len);
  return 0;
}

int write_buf8(const std::uint8_t* buf, std::int32_t len) {
  write8_rep(dataport, kPort, buf, len);
  return 0;
}

// 16-bit units are little-endian in the buffer: byte 2i on data lines 0-7. An odd last byte
// is not transferred.
int read_buf16(std::uint8_t* buf, std::int32_t len) {
  nand_read_last = true;
  read16_rep(dataport, kPort, buf, len / 2);
  return 0;
}

int write_buf16(const std::uint8_t* buf, std::int32_t len) {
  write16_rep(dataport, kPort, buf, len / 2);
  return 0;
}
