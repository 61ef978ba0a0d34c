// The NAND bus as a logic analyser sees it, written as a Value Change Dump (IEEE 1364): CE_n,
// CLE, ALE, WE_n, RE_n, RB_n and the IO lines (IO0 to IO15, IO0 to IO7 on an 8-bit bus) as
// one-bit wires, in nanoseconds of the timing model. It follows every access, a burst's too
// (the trace merges them), and streams to a file the caller owns, up to a size cap. Until the
// file is attached the writer keeps what it drew, so a run can draw from its first cycle and
// create the file only once it goes ahead.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/nand_chip.h"

namespace sim {

class VcdWriter {
 public:
  // Draws the header and the lines' first values (chip disabled, strobes high, the ready line
  // as the chip's busy mode has it). Nothing past `limit` bytes is drawn.
  VcdWriter(const NandChip& chip, std::uint64_t limit);
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  enum class Cycle : std::uint8_t { Cmd, Addr, DataOut, DataIn };
  // One bus cycle from `t` for `d` ns, drawn in quarters: the strobe (WE_n, or RE_n for a read)
  // low from t to t + d/2 with the IO lines set at t, CLE or ALE high from t to t + 3d/4.
  // `bytes` of `value` reach the IO lines (1: IO0 to IO7 only).
  void cycle(std::uint64_t t, std::uint32_t d, Cycle kind, std::uint32_t value, int bytes);
  // The EMC's chip enable changed at `t`.
  void chip_enable(std::uint64_t t, bool on);
  // The stream from here on: what is drawn so far goes out first.
  void attach(std::FILE* out);
  // The end of the run at `t`: the ready line's last edge, a last time stamp, all out to the
  // stream.
  void finish(std::uint64_t t);

  // The size cap stopped the file; at this time of the run.
  bool capped() const { return capped_; }
  std::uint64_t capped_at_ns() const { return capped_at_; }
  // A write to the stream failed (the caller's commit names the error).
  bool failed() const { return failed_; }

 private:
  enum Wire : std::uint8_t { kCe, kCle, kAle, kWe, kRe, kRb, kIo0 };
  static constexpr int kWires = kIo0 + 16;

  void set(std::uint64_t t, int wire, bool level);
  void stamp(std::uint64_t t);
  // Draws the ready line's edges up to `t` from the chip's latest busy period.
  void ready_line(std::uint64_t t);
  void put(const char* text, std::size_t n);
  void flush();

  std::FILE* out_ = nullptr;
  const NandChip& chip_;
  int io_lines_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::uint64_t last_stamp_ = 0;
  bool stamped_ = false;
  bool capped_ = false;
  bool failed_ = false;
  std::uint64_t capped_at_ = 0;
  std::array<bool, kWires> level_{};
  std::uint64_t period_seen_ = 0;  // the chip's busy periods drawn so far
  std::uint64_t rise_at_ = 0;      // the ready line's next rising edge, while it is low
  std::vector<char> buf_;          // what is not yet written to the stream
};

}  // namespace sim
