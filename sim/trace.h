// The recorded bus trace of a simulated SoC, and its decoding into chip cycles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

enum class Dev : std::uint8_t { Bch, Emc, Gpio, Data, Cmd, Addr, Aux };

const char* dev_name(Dev dev);

// One access as the SoC saw it. Runs of the same access are one entry with a count: repeated
// reads of a register that return the same value (a wait of ten million polls stays one
// entry), and bursts through the data port or the engine's byte feed (value: the last one).
struct Access {
  Dev dev;
  bool write;
  std::uint8_t width;  // bytes: 1, 2 or 4
  bool chip_off;       // a port cycle made while the chip enable was clear: it never arrived
  std::uint32_t offset;
  std::uint32_t value;
  std::uint64_t count;

  bool operator==(const Access&) const = default;
};

class Trace {
 public:
  // Off costs nothing but the test of this flag.
  bool enabled = true;
  // Entries kept at the most; later ones are counted in dropped(), so a long run cannot make
  // the trace grow without bound.
  std::size_t capacity = 4'000'000;

  void record(const Access& a) {
    if (enabled) add(a);
  }
  const std::vector<Access>& entries() const { return entries_; }
  std::uint64_t dropped() const { return dropped_; }
  void clear() {
    entries_.clear();
    dropped_ = 0;
  }

 private:
  void add(const Access& a);
  std::vector<Access> entries_;
  std::uint64_t dropped_ = 0;
};

// The chip's view of a trace: what a person holding a timing diagram checks.
enum class CycleKind : std::uint8_t {
  Select,    // EMC chip enable set
  Deselect,  // EMC chip enable cleared
  Cmd,
  Addr,
  DataRead,   // count accesses of `width` bytes from the data port
  DataWrite,  // count accesses of `width` bytes to the data port
  Wait,       // polls of the ready line: count polls, value = polls that read busy
  PnOn,
  PnOff,
  Lost,  // a port cycle made while the chip enable was clear
};

struct Cycle {
  CycleKind kind;
  std::uint32_t value = 0;  // command or address byte; last data value
  std::uint64_t count = 1;
  std::uint8_t width = 1;

  // Waits compare by kind alone: how long the chip stays busy is the simulator's business.
  bool operator==(const Cycle& o) const;
};

std::vector<Cycle> chip_cycles(const std::vector<Access>& trace);
std::string describe(const Cycle& c);
void print_cycle(std::FILE* out, const Cycle& c);

// Writes the whole trace decoded, one chip cycle a line; engine and pin set-up accesses as
// register lines.
void write_trace(std::FILE* out, const Trace& trace);

}  // namespace sim
