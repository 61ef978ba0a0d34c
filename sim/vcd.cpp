#include "sim/vcd.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr const char* kNames[] = {"CE_n", "CLE", "ALE", "WE_n", "RE_n", "RB_n"};

// A wire's identifier: one printable character each.
char id_of(int wire) {
  return static_cast<char>('!' + wire);
}

// Bytes drawn before they go out to an attached stream.
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

VcdWriter::VcdWriter(const NandChip& chip, std::uint64_t limit)
    : chip_(chip), io_lines_(chip.geometry().bus == 16 ? 16 : 8), limit_(limit) {
  buf_.reserve(kChunk);
  char line[64];
  auto text = [&](const char* s) { put(s, std::strlen(s)); };
  text("$comment vandrel-sim: the NAND bus of the timing model $end\n");
  text("$timescale 1ns $end\n$scope module nand $end\n");
  const int wires = kIo0 + io_lines_;
  for (int w = 0; w < wires; ++w) {
    if (w < kIo0) {
      std::snprintf(line, sizeof line, "$var wire 1 %c %s $end\n", id_of(w), kNames[w]);
    } else {
      std::snprintf(line, sizeof line, "$var wire 1 %c IO%d $end\n", id_of(w), w - kIo0);
    }
    text(line);
  }
  text("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  // Chip disabled and strobes high; the ready line low only on a chip stuck busy.
  level_.fill(false);
  level_[kCe] = level_[kWe] = level_[kRe] = true;
  level_[kRb] = chip.busy.mode != BusySchedule::Mode::Stuck;
  for (int w = 0; w < wires; ++w) {
    std::snprintf(line, sizeof line, "%d%c\n", level_[w] ? 1 : 0, id_of(w));
    text(line);
  }
  text("$end\n");
  stamped_ = true;
}

void VcdWriter::put(const char* text, std::size_t n) {
  if (capped_ || failed_) return;
  if (written_ + buf_.size() + n > limit_) {
    capped_ = true;
    capped_at_ = last_stamp_;
    return;
  }
  if (out_ != nullptr && buf_.size() + n > kChunk) flush();
  buf_.insert(buf_.end(), text, text + n);
}

void VcdWriter::attach(std::FILE* out) {
  out_ = out;
  flush();
}

void VcdWriter::flush() {
  if (out_ == nullptr || buf_.empty() || failed_) return;
  if (std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) failed_ = true;
  written_ += buf_.size();
  buf_.clear();
}

void VcdWriter::stamp(std::uint64_t t) {
  // An edge the model places inside a cycle already drawn (the ready line rising while the
  // driver did not poll) is drawn at the latest time written: time never runs backwards.
  if (stamped_ && t <= last_stamp_) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, "#%llu\n", static_cast<unsigned long long>(t));
  put(line, static_cast<std::size_t>(n));
  last_stamp_ = t;
  stamped_ = true;
}

void VcdWriter::set(std::uint64_t t, int wire, bool level) {
  if (level_[wire] == level) return;
  stamp(t);
  const char line[3] = {level ? '1' : '0', id_of(wire), '\n'};
  put(line, sizeof line);
  level_[wire] = level;
}

void VcdWriter::ready_line(std::uint64_t t) {
  if (chip_.busy.mode != BusySchedule::Mode::Normal) return;  // never busy, or always
  const NandChip::BusyPeriod& p = chip_.busy_period();
  if (p.number != period_seen_ && p.start_ns <= t) {
    period_seen_ = p.number;
    if (!level_[kRb] && rise_at_ <= p.start_ns) set(rise_at_, kRb, true);
    if (p.until_ns > p.start_ns) {
      set(p.start_ns, kRb, false);
      rise_at_ = p.until_ns;  // a work begun while busy (a reset) ends the one before
    }
  }
  if (!level_[kRb] && rise_at_ <= t) set(rise_at_, kRb, true);
}

void VcdWriter::cycle(std::uint64_t t, std::uint32_t d, Cycle kind, std::uint32_t value,
                      int bytes) {
  ready_line(t);
  const bool read = kind == Cycle::DataIn;
  const int strobe = read ? kRe : kWe;
  const int latch = kind == Cycle::Cmd ? kCle : kind == Cycle::Addr ? kAle : -1;
  if (latch >= 0) set(t, latch, true);
  set(t, strobe, false);
  const int lines = std::min(io_lines_, 8 * bytes);
  for (int i = 0; i < lines; ++i) set(t, kIo0 + i, ((value >> i) & 1) != 0);
  set(t + d / 2, strobe, true);
  if (latch >= 0) set(t + 3 * std::uint64_t{d} / 4, latch, false);
}

void VcdWriter::chip_enable(std::uint64_t t, bool on) {
  ready_line(t);
  set(t, kCe, !on);
}

void VcdWriter::finish(std::uint64_t t) {
  ready_line(t);
  // Work still under way ends after the run: its edge, and the time stamp of the end.
  ready_line(UINT64_MAX);
  stamp(std::max(t, last_stamp_));
  flush();
  if (out_ != nullptr && !failed_ && std::fflush(out_) != 0) failed_ = true;
}

}  // namespace sim
