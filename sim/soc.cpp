#include "sim/soc.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "sim/warnings.h"

namespace sim {

namespace {

Soc* current = nullptr;

// The ports are windows of the EMC's bank: an access one does not take (an offset past the
// port, a width its latch does not carry, a read of the command or address latch) is the
// EMC's warning, "DATA port read of +0x4 (width 4) is not modelled". It reaches no latch and
// is not recorded: the trace holds the cycles the bus carried.
std::uint32_t bad_port_access(Emc& emc, const char* what, Dev dev, std::uint32_t offset,
                              int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%s port %s", dev_name(dev), what);
  return bad_access(emc.warnings, text, offset, width);
}

bool is_port(Dev dev) {
  return dev == Dev::Data || dev == Dev::Cmd || dev == Dev::Addr || dev == Dev::Aux;
}

// The data latch takes reads and writes of 8 or 16 bits, the command and address latches
// byte writes; the fourth window has nothing behind it.
bool port_takes(Dev dev, bool write, std::uint32_t offset, int width) {
  if (offset != 0) return false;
  switch (dev) {
    case Dev::Data:
      return width == 1 || width == 2;
    case Dev::Cmd:
    case Dev::Addr:
      return write && width == 1;
    default:
      return false;
  }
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

namespace {

std::uint32_t unit_at(const std::uint8_t* bytes, int width) {
  std::uint32_t v = 0;
  for (int b = width - 1; b >= 0; --b) v = (v << 8) | bytes[b];
  return v;
}

void put_unit(std::uint8_t* bytes, int width, std::uint32_t v) {
  for (int b = 0; b < width; ++b) bytes[b] = static_cast<std::uint8_t>(v >> (8 * b));
}

// Bytes a burst's pseudo-noise treatment takes at a time.
constexpr std::uint32_t kPnChunk = 1024;

}  // namespace

void Soc::read_rep(Dev dev, std::uint32_t offset, int width, std::uint8_t* bytes, std::int32_t n) {
  if (n <= 0) return;
  if (!trace.enabled && dev == Dev::Data && data_cycle(offset, width)) {
    return data_read_rep(width, bytes, static_cast<std::uint32_t>(n));
  }
  for (std::int32_t i = 0; i < n; ++i, bytes += width)
    put_unit(bytes, width, read(dev, offset, width));
}

void Soc::write_rep(Dev dev, std::uint32_t offset, int width, const std::uint8_t* bytes,
                    std::int32_t n) {
  if (n <= 0) return;
  if (!trace.enabled) {
    if (dev == Dev::Bch && width == 1)
      return bch.write_rep8(offset, bytes, static_cast<std::uint32_t>(n));
    if (dev == Dev::Data && data_cycle(offset, width)) {
      return data_write_rep(width, bytes, static_cast<std::uint32_t>(n));
    }
  }
  for (std::int32_t i = 0; i < n; ++i, bytes += width)
    write(dev, offset, width, unit_at(bytes, width));
}

void Soc::data_read_rep(int width, std::uint8_t* bytes, std::uint32_t n) {
  chip.read_data_rep(width, bytes, n);
  if (!emc.pn_on()) return;
  // The sequence runs over the bytes in the order the cycles carry them: low byte first.
  const std::size_t len = std::size_t{n} * static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < len; ++i) bytes[i] ^= emc.pn_next();
}

void Soc::data_write_rep(int width, const std::uint8_t* bytes, std::uint32_t n) {
  if (!emc.pn_on()) return chip.write_data_rep(width, bytes, n);
  std::array<std::uint8_t, kPnChunk> scrambled;
  const auto w = static_cast<std::uint32_t>(width);
  while (n > 0) {
    const std::uint32_t units = std::min(n, kPnChunk / w);
    for (std::uint32_t i = 0; i < units * w; ++i) scrambled[i] = bytes[i] ^ emc.pn_next();
    chip.write_data_rep(width, scrambled.data(), units);
    bytes += units * w;
    n -= units;
  }
}

std::uint32_t Soc::read_recorded(Dev dev, std::uint32_t offset, int width) {
  if (is_port(dev) && !port_takes(dev, false, offset, width)) {
    return bad_port_access(emc, "read", dev, offset, width);
  }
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
      break;  // refused above
  }
  trace.record({dev, false, static_cast<std::uint8_t>(width), lost, offset, v, 1});
  return v;
}

void Soc::write_recorded(Dev dev, std::uint32_t offset, int width, std::uint32_t value) {
  if (is_port(dev) && !port_takes(dev, true, offset, width)) {
    bad_port_access(emc, "write", dev, offset, width);
    return;
  }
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
      if (emc.chip_enabled()) {
        data_write(width, value);
      } else {
        lost = true;
      }
      break;
    case Dev::Cmd:
    case Dev::Addr:
      if (!emc.chip_enabled()) {
        lost = true;
      } else if (dev == Dev::Cmd) {
        chip.command(static_cast<std::uint8_t>(value));
      } else {
        chip.address(static_cast<std::uint8_t>(value));
      }
      break;
    case Dev::Aux:
      break;  // refused above
  }
  trace.record({dev, true, static_cast<std::uint8_t>(width), lost, offset, value, 1});
}

}  // namespace sim
