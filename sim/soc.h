// A simulated SoC: the devices at their physical addresses, the bus between the driver and
// them, and the recorded trace. Each test makes its own; the newest one is what the driver's
// seams reach.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/bch_engine.h"
#include "sim/emc.h"
#include "sim/gpio.h"
#include "sim/nand_chip.h"
#include "sim/timing.h"
#include "sim/trace.h"
#include "sim/vcd.h"

namespace sim {

inline constexpr std::uint32_t kBchPhys = 0x134D0000;
inline constexpr std::uint32_t kEmcPhys = 0x13410000;
inline constexpr std::uint32_t kGpioPhys = 0x10010000;
inline constexpr std::uint32_t kDataPhys = 0x1A000000;
inline constexpr std::uint32_t kCmdPhys = 0x1A400000;
inline constexpr std::uint32_t kAddrPhys = 0x1A800000;
inline constexpr std::uint32_t kAuxPhys = 0x1AC00000;

class Soc {
 public:
  explicit Soc(ChipGeometry chip = {}, std::unique_ptr<Storage> storage = nullptr);
  ~Soc();
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  // The bus: every access is routed to its device, then recorded. With no trace to keep and
  // no time, the data port and the engine's registers, nearly every access of a page, take a
  // short way inline here; it does what the full way does.
  std::uint32_t read(Dev dev, std::uint32_t offset, int width) {
    if (!trace.enabled && !timed_) {
      if (dev == Dev::Bch) return bch.read(offset, width);
      if (dev == Dev::Data && data_cycle(offset, width)) return data_read(width);
    }
    return read_recorded(dev, offset, width);
  }
  void write(Dev dev, std::uint32_t offset, int width, std::uint32_t value) {
    if (!trace.enabled && !timed_) {
      if (dev == Dev::Bch) return bch.write(offset, width, value);
      if (dev == Dev::Data && data_cycle(offset, width)) return data_write(width, value);
    }
    write_recorded(dev, offset, width, value);
  }

  // A burst: n accesses of `width` bytes to one register, the units little-endian in `bytes`.
  // With no trace or waveform to keep, data-port and byte-feed bursts move at once (in the
  // time of their n accesses); otherwise, and for anything else, it is access by access, so a
  // trace is the one single accesses make.
  void read_rep(Dev dev, std::uint32_t offset, int width, std::uint8_t* bytes, std::int32_t n);
  void write_rep(Dev dev, std::uint32_t offset, int width, const std::uint8_t* bytes,
                 std::int32_t n);

  // A wait: 32-bit reads of one register until its `mask` bits read `want`, at most `max`;
  // the polls taken, or -1. The trace, the time and the chip see each poll; a wait on the
  // ready line is worked out a run of equal polls at a time, so a long wait costs no more
  // than a short one.
  std::int32_t poll32(Dev dev, std::uint32_t offset, std::uint32_t mask, std::uint32_t want,
                      std::int32_t max);
  // The driver's delay: time passes on a timed SoC, nothing else happens.
  void delay(std::uint32_t ns);

  // Calls the driver made through the register seam, a burst counting one.
  std::uint64_t seam_calls = 0;

  // The timing model, off until switched on: from then every access takes its kind's time,
  // the chip is busy for its work's time and the engine takes its step time.
  void enable_timing(const AccessTimes& times);
  bool timed() const { return timed_; }
  const AccessTimes& access_times() const { return times_; }
  const Clock& clock() const { return clock_; }
  const TimeSpent& time_spent() const { return spent_; }
  // Draws every bus cycle from here on into `vcd` (on a timed SoC); null: none.
  void attach_vcd(VcdWriter* vcd) { vcd_ = vcd; }

  // The simulated /dev/mem: a host buffer per window that remembers where it points.
  bool fail_open = false;
  int fail_map_at = 0;  // the Nth mapping (1-based) fails; 0: none
  int open_count = 0;
  int close_count = 0;
  // Called once, at the first open of /dev/mem, before any register access: a rehearsal
  // creates files and applies settings only for a run that goes ahead. False fails the open.
  std::function<bool()> before_open;
  int maps = 0;
  std::uint8_t* map(std::uint32_t phys);
  // Windows handed out so far and still mapped (nothing unmaps them).
  int windows_mapped() const { return static_cast<int>(windows_.size()); }

  NandChip chip;
  Emc emc;
  Gpio gpio{chip};
  BchEngine bch;
  Trace trace;

 private:
  std::uint32_t data_read(int width) {
    if (emc.pn_on()) return data_read_pn(width);
    return chip.read_data(width);
  }
  void data_write(int width, std::uint32_t value) {
    if (emc.pn_on()) return data_write_pn(width, value);
    chip.write_data(width, static_cast<std::uint16_t>(value));
  }
  // Bursts of valid data cycles with no trace kept.
  void data_read_rep(int width, std::uint8_t* bytes, std::uint32_t n);
  void data_write_rep(int width, const std::uint8_t* bytes, std::uint32_t n);
  // Data XORed with the pseudo-noise bytes, low byte first.
  std::uint32_t data_read_pn(int width);
  void data_write_pn(int width, std::uint32_t value);
  // A valid data-port cycle that reaches the chip.
  bool data_cycle(std::uint32_t offset, int width) const {
    return offset == 0 && (width == 1 || width == 2) && emc.chip_enabled();
  }
  // The full way of every access, the trace included.
  std::uint32_t read_recorded(Dev dev, std::uint32_t offset, int width);
  void write_recorded(Dev dev, std::uint32_t offset, int width, std::uint32_t value);
  // The pseudo-noise bytes of one data cycle, low byte first; 0 with the treatment off.
  std::uint32_t pn_mask(int width);
  // Times a timed access of `dev` (before it reaches its device) and books it after: the
  // chip's when a poll found the line busy, the engine's, or the bus's; `n` accesses of one
  // kind at once for a burst with no waveform to draw.
  void time_access(Dev dev);
  void book(Dev dev, bool busy_poll, std::uint32_t n = 1);
  // A NAND bus cycle for the waveform, the IO lines as the chip sees them.
  void draw(VcdWriter::Cycle kind, std::uint32_t chip_value, int width);
  std::vector<std::unique_ptr<std::uint64_t[]>> windows_;
  bool timed_ = false;
  AccessTimes times_;
  Clock clock_;
  TimeSpent spent_;
  VcdWriter* vcd_ = nullptr;
};

// The SoC that the driver's seams reach: the newest one alive.
Soc* attached();

// A window handed out by Soc::map starts with this tag; only the accessors read it.
struct WindowTag {
  Soc* soc;
  Dev dev;
};

}  // namespace sim
