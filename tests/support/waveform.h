// The NAND bus as a logic analyser shows it: the lines' levels over time, read from a Value
// Change Dump or from sigrok's CSV of one, and what a person reads off them (the byte at each
// CLE or ALE strobe, the ready line's busy periods).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

struct Waveform {
  std::vector<std::string> names;  // the lines, in their columns' order
  struct Row {
    std::uint64_t t;  // ns
    std::vector<bool> levels;
  };
  std::vector<Row> rows;  // in time order; a line keeps its level until the next row
  int column(const std::string& name) const;
};

// The VCD as the simulator writes it: one-bit wires, "#t" time stamps. Empty names on a
// text it cannot read.
Waveform read_vcd(const std::string& text);
// sigrok-cli's "-O csv:label=channel" of a VCD, a row a sample of `sample_ns`.
Waveform read_sigrok_csv(const std::string& text, std::uint64_t sample_ns);

// The bytes on IO0-IO7 as WE_n rises while `latch` (CLE or ALE) is high.
std::vector<std::uint8_t> latched(const Waveform& w, const char* latch);

struct BusyPeriod {
  std::uint64_t start, end;  // ns; RB_n low from start to end
  int command;               // the last command latched before it, -1 for none
};
std::vector<BusyPeriod> busy_periods(const Waveform& w);

}  // namespace vt
