#include "sim/soc.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace sim {

namespace {

Soc* current = nullptr;

[[noreturn]] void loud(const char* what, Dev dev, std::uint32_t offset, int width) {
  std::fprintf(stderr, "sim: %s of %s +0x%x (width %d) is not a valid access\n", what,
               dev_name(dev), offset, width);
  std::abort();
}

}  // namespace

Soc* attached() {
  return current;
}

Soc::Soc(ChipGeometry geometry, std::unique_ptr<Storage> storage)
    : chip(geometry, std::move(storage)) {
  current = this;
}

Soc::~Soc() {
  if (current == this) current = nullptr;
}

std::uint8_t* Soc::map(std::uint32_t phys) {
  ++maps;
  if (maps == fail_map_at) return nullptr;
  Dev dev;
  switch (phys) {
    case kBchPhys:
      dev = Dev::Bch;
      break;
    case kEmcPhys:
      dev = Dev::Emc;
      break;
    case kGpioPhys:
      dev = Dev::Gpio;
      break;
    case kDataPhys:
      dev = Dev::Data;
      break;
    case kCmdPhys:
      dev = Dev::Cmd;
      break;
    case kAddrPhys:
      dev = Dev::Addr;
      break;
    case kAuxPhys:
      dev = Dev::Aux;
      break;
    default:
      return nullptr;  // nothing lives there
  }
  windows_.push_back(std::make_unique<std::uint64_t[]>(4096 / sizeof(std::uint64_t)));
  auto* w = reinterpret_cast<std::uint8_t*>(windows_.back().get());
  new (w) WindowTag{this, dev};
  return w;
}

std::uint32_t Soc::data_read_pn(int width) {
  std::uint32_t v = chip.read_data(width);
  v ^= emc.pn_next();
  if (width == 2) v ^= std::uint32_t{emc.pn_next()} << 8;
  return v;
}

void Soc::data_write_pn(int width, std::uint32_t value) {
  value ^= emc.pn_next();
  if (width == 2) value ^= std::uint32_t{emc.pn_next()} << 8;
  chip.write_data(width, static_cast<std::uint16_t>(value));
}

std::uint32_t Soc::read_recorded(Dev dev, std::uint32_t offset, int width) {
  std::uint32_t v = 0;
  bool lost = false;
  switch (dev) {
    case Dev::Bch:
      v = bch.read(offset, width);
      break;
    case Dev::Emc:
      v = emc.read(offset, width);
      break;
    case Dev::Gpio:
      v = gpio.read(offset, width);
      break;
    case Dev::Data:
      if (offset != 0 || (width != 1 && width != 2)) loud("read", dev, offset, width);
      if (emc.chip_enabled()) {
        v = data_read(width);
      } else {
        lost = true;
        v = width == 1 ? 0xFF : 0xFFFF;  // the bus floats high
      }
      break;
    case Dev::Cmd:
    case Dev::Addr:
    case Dev::Aux:
      loud("read", dev, offset, width);
  }
  trace.record({dev, false, static_cast<std::uint8_t>(width), lost, offset, v, 1});
  return v;
}

void Soc::write_recorded(Dev dev, std::uint32_t offset, int width, std::uint32_t value) {
  bool lost = false;
  switch (dev) {
    case Dev::Bch:
      bch.write(offset, width, value);
      break;
    case Dev::Emc:
      emc.write(offset, width, value);
      break;
    case Dev::Gpio:
      gpio.write(offset, width, value);
      break;
    case Dev::Data:
      if (offset != 0 || (width != 1 && width != 2)) loud("write", dev, offset, width);
      if (emc.chip_enabled()) {
        data_write(width, value);
      } else {
        lost = true;
      }
      break;
    case Dev::Cmd:
    case Dev::Addr:
      if (offset != 0 || width != 1) loud("write", dev, offset, width);
      if (!emc.chip_enabled()) {
        lost = true;
      } else if (dev == Dev::Cmd) {
        chip.command(static_cast<std::uint8_t>(value));
      } else {
        chip.address(static_cast<std::uint8_t>(value));
      }
      break;
    case Dev::Aux:
      loud("write", dev, offset, width);
  }
  trace.record({dev, true, static_cast<std::uint8_t>(width), lost, offset, value, 1});
}

}  // namespace sim
