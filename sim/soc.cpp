/*
 * Routes the driver's register accesses to the simulated devices and keeps time, trace and
 * waveform in step with them. On the full path an access that is not refused has its unit set by
 * time_access, reaches its device, is booked on the clock and is then traced. Bursts and waits on
 * the ready line have shortcuts that must leave the devices and the clock as single accesses
 * would. The data paths share one pseudo-noise sequence in emc, so while it is on, each byte the
 * chip takes or gives must draw from it exactly once, in order.
 */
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

// Only the SoC held in current clears it, so destroying an older one leaves the newer attached.
Soc::~Soc() {
  if (current == this) current = nullptr;
}

std::uint8_t* Soc::map(std::uint32_t phys) {
  ++maps;
  // maps is already raised here, so calls that fail or name an unknown address count toward the
  // Nth too, and a fail_map_at of 0 never matches.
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
  // Allocated as 64-bit words so that the buffer is aligned for the WindowTag at its start, and
  // held by pointer so that it stays put when windows_ grows. Each call makes a new window, even
  // for an address mapped before.
  windows_.push_back(std::make_unique<std::uint64_t[]>(4096 / sizeof(std::uint64_t)));
  auto* w = reinterpret_cast<std::uint8_t*>(windows_.back().get());
  new (w) WindowTag{this, dev};
  return w;
}

// Advances the sequence as well as returning the mask, so call it once for a cycle the chip takes
// and not at all for a lost one. Bytes 0x12 then 0x34 make 0x3412 at width 2.
std::uint32_t Soc::pn_mask(int width) {
  if (!emc.pn_on()) return 0;
  std::uint32_t mask = emc.pn_next();
  if (width == 2) mask |= std::uint32_t{emc.pn_next()} << 8;
  return mask;
}

std::uint32_t Soc::data_read_pn(int width) {
  const std::uint32_t v = chip.read_data(width);
  return v ^ pn_mask(width);
}

void Soc::data_write_pn(int width, std::uint32_t value) {
  value ^= pn_mask(width);
  chip.write_data(width, static_cast<std::uint16_t>(value));
}

// The chip and the engine are given the address of clock_, a member, so the SoC must stay where it
// is. Setting timed_ also closes the inline short ways in read and write.
void Soc::enable_timing(const AccessTimes& times) {
  timed_ = true;
  times_ = times;
  clock_.poll_ns = times.gpio_ns;
  chip.set_clock(&clock_);
  bch.set_clock(&clock_, times.bch_step_ns);
}

std::int32_t Soc::poll32(Dev dev, std::uint32_t offset, std::uint32_t mask, std::uint32_t want,
                         std::int32_t max) {
  if (max <= 0) return -1;
  if (dev != Dev::Gpio || offset != Gpio::kPins) {
    for (std::int32_t polls = 1; polls <= max; ++polls) {
      if ((read(dev, offset, 4) & mask) == want) return polls;
    }
    return -1;
  }
  // On this path the register reads as kReadyBit or 0, so both answers are known up front. If want
  // is neither under the mask, nothing matches and the wait runs to max.
  const bool ready_matches = (Gpio::kReadyBit & mask) == want;
  const bool busy_matches = (0 & mask) == want;
  std::int64_t taken = 0;
  while (taken < max) {
    const NandChip::LineRun run = chip.line_run();
    const bool match = run.ready ? ready_matches : busy_matches;
    const std::uint64_t left = static_cast<std::uint64_t>(max - taken);
    // A matching state takes one poll, any other its whole run or what is left of max. Waiting for
    // ready with 30 busy polls ahead, a max of 100 returns 31, while a max of 20 takes 20 and
    // returns -1. run.polls must be at least 1 for the loop to advance.
    const std::uint64_t n = match ? 1 : std::min(run.polls, left);
    if (timed_) {
      time_access(dev);
      chip.timed_poll();
    }
    chip.take_polls(n);
    if (timed_) book(dev, !run.ready, static_cast<std::uint32_t>(n));
    trace.record({dev, false, 4, false, offset, run.ready ? Gpio::kReadyBit : 0, n});
    taken += static_cast<std::int64_t>(n);
    if (match) return static_cast<std::int32_t>(taken);
  }
  return -1;
}

void Soc::delay(std::uint32_t ns) {
  if (!timed_) return;
  spent_.bus_ns += ns;
  clock_.now_ns += ns;
}

// Sets the unit but leaves the clock at the access's start; book() moves it, so the two must pair
// up with no other access between.
void Soc::time_access(Dev dev) {
  switch (dev) {
    case Dev::Cmd:
    case Dev::Addr:
      clock_.unit_ns = times_.cmd_addr_ns;
      return;
    case Dev::Data:
      clock_.unit_ns = times_.data_ns;
      return;
    case Dev::Gpio:
    case Dev::Emc:
      clock_.unit_ns = times_.gpio_ns;
      return;
    case Dev::Bch:
      clock_.unit_ns = times_.bch_ns;
      return;
    case Dev::Aux:
      clock_.unit_ns = 0;  // refused before it reaches the bus
      return;
  }
}

void Soc::book(Dev dev, bool busy_poll, std::uint32_t n) {
  // Widened before multiplying: 100 ns times 50,000,000 accesses is 5,000,000,000, past 32 bits.
  const std::uint64_t d = std::uint64_t{clock_.unit_ns} * n;
  (busy_poll ? spent_.chip_busy_ns : dev == Dev::Bch ? spent_.engine_ns : spent_.bus_ns) += d;
  clock_.now_ns += d;
}

// Takes the cycle's start and length from clock_, so it belongs between time_access and book, and
// needs vcd_ set.
void Soc::draw(VcdWriter::Cycle kind, std::uint32_t chip_value, int width) {
  vcd_->cycle(clock_.now_ns, clock_.unit_ns, kind, chip_value, width);
}

namespace {

// Builds from the highest byte down, so the host's byte order does not matter: bytes 0x34, 0x12
// give 0x1234.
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
  // One data_cycle test covers the burst, since offset and width are the same for each unit. A
  // burst that fails it goes through the loop, where each access is refused or lost on its own.
  if (!trace.enabled && vcd_ == nullptr && dev == Dev::Data && data_cycle(offset, width)) {
    if (timed_) {
      time_access(dev);
      chip.timed_cycles(TimingRules::Kind::DataIn, static_cast<std::uint64_t>(n));
      book(dev, false, static_cast<std::uint32_t>(n));
    }
    return data_read_rep(width, bytes, static_cast<std::uint32_t>(n));
  }
  for (std::int32_t i = 0; i < n; ++i, bytes += width)
    put_unit(bytes, width, read(dev, offset, width));
}

void Soc::write_rep(Dev dev, std::uint32_t offset, int width, const std::uint8_t* bytes,
                    std::int32_t n) {
  if (n <= 0) return;
  if (!trace.enabled && vcd_ == nullptr) {
    // Any byte-wide burst to the engine qualifies, whatever its offset; wider ones go one at a
    // time. It puts no cycle on the NAND bus, hence no timed_cycles for it.
    const bool feed = dev == Dev::Bch && width == 1;
    if (feed || (dev == Dev::Data && data_cycle(offset, width))) {
      // The clock stays at the burst's start while the devices take it: the engine times a
      // step that ends inside it by its unit.
      if (timed_) {
        time_access(dev);
        if (!feed) chip.timed_cycles(TimingRules::Kind::DataOut, static_cast<std::uint64_t>(n));
      }
      if (feed) {
        bch.write_rep8(offset, bytes, static_cast<std::uint32_t>(n));
      } else {
        data_write_rep(width, bytes, static_cast<std::uint32_t>(n));
      }
      if (timed_) book(dev, false, static_cast<std::uint32_t>(n));
      return;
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
    // A chunk holds whole units, 1024 at width 1 or 512 at width 2, so none is split: 1500 units
    // at width 2 go as 512, 512 and 476.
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
  if (timed_) time_access(dev);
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
      if (timed_ && offset == Gpio::kPins && width == 4) chip.timed_poll();
      v = gpio.read(offset, width);
      break;
    case Dev::Data:
      // With the chip off the cycle still costs time and is traced as lost, but pn_mask is not
      // called, so the sequence stays in step with the bytes the chip gives.
      if (emc.chip_enabled()) {
        if (timed_) chip.timed_cycles(TimingRules::Kind::DataIn, 1);
        const std::uint32_t on_chip = chip.read_data(width);
        v = on_chip ^ pn_mask(width);
        // The waveform shows the value before the mask is removed, as the IO lines carry it; the
        // caller and the trace get v.
        if (vcd_ != nullptr) draw(VcdWriter::Cycle::DataIn, on_chip, width);
      } else {
        lost = true;
        v = width == 1 ? 0xFF : 0xFFFF;  // the bus floats high
        if (vcd_ != nullptr) draw(VcdWriter::Cycle::DataIn, v, width);
      }
      break;
    case Dev::Cmd:
    case Dev::Addr:
    case Dev::Aux:
      break;  // refused above
  }
  if (timed_) {
    // Only a 32-bit poll that finds the ready bit clear counts as waiting for the chip; other GPIO
    // reads are bus time.
    book(dev,
         dev == Dev::Gpio && offset == Gpio::kPins && width == 4 && (v & Gpio::kReadyBit) == 0);
  }
  trace.record({dev, false, static_cast<std::uint8_t>(width), lost, offset, v, 1});
  return v;
}

void Soc::write_recorded(Dev dev, std::uint32_t offset, int width, std::uint32_t value) {
  if (is_port(dev) && !port_takes(dev, true, offset, width)) {
    bad_port_access(emc, "write", dev, offset, width);
    return;
  }
  if (timed_) time_access(dev);
  bool lost = false;
  switch (dev) {
    case Dev::Bch:
      bch.write(offset, width, value);
      break;
    case Dev::Emc: {
      // Taken before the write because only a change of the enable is drawn.
      const bool was = emc.chip_enabled();
      emc.write(offset, width, value);
      if (vcd_ != nullptr && emc.chip_enabled() != was) vcd_->chip_enable(clock_.now_ns, !was);
      break;
    }
    case Dev::Gpio:
      gpio.write(offset, width, value);
      break;
    case Dev::Data: {
      lost = !emc.chip_enabled();
      const std::uint32_t on_chip = lost ? value : value ^ pn_mask(width);
      if (vcd_ != nullptr) draw(VcdWriter::Cycle::DataOut, on_chip, width);
      if (!lost && timed_) chip.timed_cycles(TimingRules::Kind::DataOut, 1);
      if (!lost) chip.write_data(width, static_cast<std::uint16_t>(on_chip));
      break;
    }
    case Dev::Cmd:
    case Dev::Addr:
      // A lost cycle is still drawn, timed and traced; only the calls into the chip are skipped.
      lost = !emc.chip_enabled();
      if (vcd_ != nullptr) {
        draw(dev == Dev::Cmd ? VcdWriter::Cycle::Cmd : VcdWriter::Cycle::Addr, value, 1);
      }
      if (lost) break;
      if (timed_) {
        chip.timed_cycles(dev == Dev::Cmd ? TimingRules::Kind::Cmd : TimingRules::Kind::Addr, 1,
                          static_cast<std::uint8_t>(value));
      }
      if (dev == Dev::Cmd) {
        chip.command(static_cast<std::uint8_t>(value));
      } else {
        chip.address(static_cast<std::uint8_t>(value));
      }
      break;
    case Dev::Aux:
      break;  // refused above
  }
  if (timed_) book(dev, false);
  // Keeps the value as the driver wrote it, before any mask, unlike the waveform.
  trace.record({dev, true, static_cast<std::uint8_t>(width), lost, offset, value, 1});
}

}  // namespace sim
