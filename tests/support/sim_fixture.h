// A fresh simulated SoC per test, the driver opened on it, and helpers that name the chip
// cycles a test expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "sim/soc.h"

namespace sim {
inline void PrintTo(const Cycle& c, std::ostream* os) {
  *os << describe(c);
}
}  // namespace sim

namespace vt {

using sim::Cycle;
using sim::CycleKind;

inline Cycle select() {
  return {CycleKind::Select};
}
inline Cycle deselect() {
  return {CycleKind::Deselect};
}
inline Cycle cmd(std::uint8_t c) {
  return {CycleKind::Cmd, c};
}
inline Cycle wait() {
  return {CycleKind::Wait};
}
inline Cycle pn_on() {
  return {CycleKind::PnOn};
}
inline Cycle pn_off() {
  return {CycleKind::PnOff};
}
inline Cycle data_in(std::uint64_t count, std::uint8_t width) {
  return {CycleKind::DataRead, 0, count, width};
}
inline Cycle data_out(std::uint64_t count, std::uint8_t width) {
  return {CycleKind::DataWrite, 0, count, width};
}

using Cycles = std::vector<Cycle>;

// Polls the chip's ready line until the chip is ready, as a driver must before its next
// cycle: for tests that drive the chip directly.
inline void settle(sim::NandChip& chip) {
  for (int i = 0; i < 10'000'000 && !chip.ready(); ++i) (void)chip.poll_ready();
}

inline Cycles addr(std::initializer_list<std::uint8_t> bytes) {
  Cycles out;
  for (std::uint8_t b : bytes) out.push_back({CycleKind::Addr, b});
  return out;
}

// 0x70 and the one 8-bit load of the status byte.
inline Cycles status_read() {
  return {cmd(0x70), data_in(1, 1)};
}

// Concatenates cycles and cycle lists: seq(select(), cmd(0x60), addr({...}), ...).
inline void append(Cycles& out, const Cycle& c) {
  out.push_back(c);
}
inline void append(Cycles& out, const Cycles& cs) {
  out.insert(out.end(), cs.begin(), cs.end());
}
template <typename... Parts>
Cycles seq(const Parts&... parts) {
  Cycles out;
  (append(out, parts), ...);
  return out;
}

std::string describe(const Cycles& cs);

// A chip and a driver told the same geometry.
struct Layout {
  std::uint32_t pagesize, oobsize, ppb;
  int bus;
  std::int32_t eccpos = 24;
};

// The last byte fed to the BCH engine in each step, in order: a step's data and parity go
// through the byte feed as one run, so this is the step's last parity byte as the decode or
// encode took it.
inline std::vector<std::uint8_t> last_bytes_fed(const std::vector<sim::Access>& trace) {
  std::vector<std::uint8_t> out;
  bool in_run = false;
  for (const sim::Access& a : trace) {
    const bool feed =
        a.dev == sim::Dev::Bch && a.write && a.width == 1 && a.offset == sim::BchEngine::kFeed;
    if (feed && in_run) out.back() = static_cast<std::uint8_t>(a.value);
    if (feed && !in_run) out.push_back(static_cast<std::uint8_t>(a.value));
    in_run = feed;
  }
  return out;
}

// Deterministic bytes for a test's data: the same seed, the same bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed);
// Occurrences of `what` in `text`, overlapping ones included.
int count_of(const std::string& text, const std::string& what);
// The programs a decoded trace (vandrel-sim --trace) records, by page: a program command 0x80
// at column 0 (2 column and 3 row bytes).
std::map<std::uint32_t, int> programs_in_trace(const std::string& trace);

class SimTest;

// The test's simulated SoC. Every SoC it holds is judged by the fixture's rules when it is
// replaced (a table that makes a new one per row) and at the end of the test, not only the
// last one.
class SocSlot {
 public:
  explicit SocSlot(SimTest& test) : test_(test) {}
  SocSlot(const SocSlot&) = delete;
  SocSlot& operator=(const SocSlot&) = delete;
  SocSlot& operator=(std::unique_ptr<sim::Soc> next);
  // Judges the SoC held, then lets it go.
  void reset() { *this = nullptr; }
  sim::Soc* operator->() const { return soc_.get(); }
  sim::Soc& operator*() const { return *soc_; }
  sim::Soc* get() const { return soc_.get(); }
  explicit operator bool() const { return soc_ != nullptr; }

 private:
  SimTest& test_;
  std::unique_ptr<sim::Soc> soc_;
  int made_ = 0;  // SoCs held so far, for the failure message
};

class SimTest : public ::testing::Test {
 protected:
  // A new SoC with the given chip, the default driver geometry (then `tweak`), the driver
  // opened, and the trace cleared so that a test sees only its own cycles.
  void boot(sim::ChipGeometry chip = {});
  template <typename Tweak>
  void boot(sim::ChipGeometry chip, Tweak tweak) {
    make(chip);
    tweak(nand_geometry);
    open_driver();
  }

  // Chip and driver alike, 3 row cycles.
  void boot_layout(const Layout& l, std::uint32_t blocks = 1024);

  Cycles cycles() const { return sim::chip_cycles(soc->trace.entries()); }
  // The chip's cycles compared as text, so a failure shows both sequences.
  void expect_cycles(const Cycles& expected) const;

  void TearDown() override;

  SocSlot soc{*this};

 private:
  friend class SocSlot;
  // The rules for every SoC of a test: no device warning, no page programmed twice without
  // an erase of its block in between.
  void judge(const sim::Soc& s, int number) const;
  void make(sim::ChipGeometry chip);
  void open_driver();
};

// Runs fn with standard output captured and returns what it printed.
template <typename Fn>
std::string stdout_of(Fn fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace vt
