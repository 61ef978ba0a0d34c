/*
 * Checks what a driver does to the simulated chip and words each breach as a line of text.
 * ProgramRules follows programs block by block and TimingRules follows bus cycles; both hand back
 * their findings, or nothing when no rule broke, and leave the record alone. BrokenRules is that
 * record: it folds repeats and stamps the cycle number. TimingRules compares each call with state
 * kept from earlier ones, so its calls must come in bus order.
 */
#include "sim/rules.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

// The comparison leaves out the cycle, so one breach at cycles 7, 8 and 9 gives only the line for
// 7. last_ is set before the cap is tested, so runs are still followed once the record is full.
void BrokenRules::broke(std::string_view rule, std::uint64_t cycle) {
  if (rule == last_) return;
  last_ = rule;
  if (lines_.size() >= 1000) return;
  char at[40];
  std::snprintf(at, sizeof at, " (cycle %" PRIu64 ")", cycle);
  lines_.push_back(std::string(rule) + at);
}

// Data reads and writes leave the value out, so a run of different bytes gives one text that
// BrokenRules can fold. The precision in %.*s is needed because a string_view need not end in a
// null.
std::string busy_rule(std::string_view kind, std::uint8_t value) {
  char text[64];
  if (kind == "command" || kind == "address") {
    std::snprintf(text, sizeof text, "%.*s 0x%02x while the chip is busy",
                  static_cast<int>(kind.size()), kind.data(), value);
  } else {
    std::snprintf(text, sizeof text, "%.*s while the chip is busy", static_cast<int>(kind.size()),
                  kind.data());
  }
  return text;
}

namespace {

// Both fragments must stay word for word inside the texts check() prints: is_program_rule searches
// for them, as the numbers around them vary.
constexpr std::string_view kAboveNop = "times since its block's erase, above its NOP of";
constexpr std::string_view kOutOfOrder = "a block's pages program in ascending order";

}  // namespace

bool ProgramRules::is_program_rule(std::string_view line) {
  return line.find(kAboveNop) != std::string_view::npos ||
         line.find(kOutOfOrder) != std::string_view::npos;
}

// A breach returns before last_ is touched, so a late page does not lower the mark: after pages 5
// and 2, page 4 is still out of order. An equal page passes, which allows repeated programs up to
// the NOP.
std::string ProgramRules::check(std::uint32_t block, std::uint32_t in_block, std::uint32_t page,
                                std::uint32_t programs, std::uint32_t nop, bool data) {
  char text[160];
  if (programs > nop) {
    std::snprintf(text, sizeof text,
                  "page %u programmed %u times since its block's erase, above its NOP of %u", page,
                  programs, nop);
    return text;
  }
  if (!data) return {};
  const auto last = last_.find(block);
  if (last != last_.end() && in_block < last->second) {
    // page - in_block is the block's first page: page 130 with in_block 2 gives 128, so a last of
    // 5 is named as page 133.
    std::snprintf(text, sizeof text,
                  "page %u programmed after page %u of block %u: a block's pages program in "
                  "ascending order",
                  page, page - in_block + last->second, block);
    return text;
  }
  last_[block] = in_block;
  return {};
}

// Keeps the highest page whatever order the calls come in: 3, 7, 5 leaves 7.
void ProgramRules::programmed_before(std::uint32_t block, std::uint32_t in_block) {
  auto [at, fresh] = last_.try_emplace(block, in_block);
  if (!fresh && at->second < in_block) at->second = in_block;
}

namespace {

// tWC, tWP, tCLS, tCLH, tALS, tALH, tWB, tWHR, tADL, tRR, tRC, tRP, tRHW.
constexpr TimingMode kModes[] = {
    {100, 50, 50, 20, 50, 20, 200, 120, 200, 40, 100, 50, 200},
    {45, 25, 25, 10, 25, 10, 100, 80, 100, 20, 50, 25, 100},
    {35, 17, 15, 10, 15, 10, 100, 80, 100, 20, 35, 17, 100},
    {30, 15, 10, 5, 10, 5, 100, 60, 100, 20, 30, 15, 100},
    {25, 12, 10, 5, 10, 5, 100, 60, 70, 20, 25, 12, 100},
    {20, 10, 10, 5, 10, 5, 100, 60, 70, 20, 20, 10, 100},
};
constexpr int kFastestMode = 5;

bool is_write(TimingRules::Kind k) {
  return k != TimingRules::Kind::DataIn;
}

// "tWHR 50 ns < 120 ns after command 0x70".
std::string short_of(const char* rule, std::uint64_t got, std::uint32_t least, const char* where) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %llu ns < %u ns %s", rule,
                static_cast<unsigned long long>(got), least, where);
  return text;
}

}  // namespace

const TimingMode& timing_mode(int mode) {
  return kModes[mode < 0 ? 0 : mode > kFastestMode ? kFastestMode : mode];
}

// Goes upward so that the highest set bit wins: 0x0B (modes 0, 1 and 3) gives 3. Bits above 5 are
// ignored.
int fastest_timing_mode(std::uint16_t modes) {
  int fastest = 0;
  for (int m = 0; m <= kFastestMode; ++m) {
    if ((modes >> m & 1) != 0) fastest = m;
  }
  return fastest;
}

void TimingRules::set_mode(int mode, std::uint32_t tccs_ns) {
  mode_ = mode < 0 ? 0 : mode > kFastestMode ? kFastestMode : mode;
  m_ = timing_mode(mode_);
  tccs_ = tccs_ns;
}

// Call it after cycle() for the same command, because cycle() clears busy_between_. tWB counts
// from the strobe's rising edge, halfway through the cycle: t 1000 and d 100 give 1050.
void TimingRules::busy(std::uint64_t t, std::uint32_t d, std::uint64_t until,
                       std::uint8_t command) {
  wb_pending_ = true;
  wb_from_ = t + d / 2;
  wb_command_ = command;
  busy_between_ = true;
  ready_at_ = until;
}

// The flag drops before the comparison, so only the first poll after work began is judged. In mode
// 0, with the edge at 1050, a poll at 1200 measures 150 ns and breaks the 200 ns tWB; one at 1250
// passes.
void TimingRules::check_poll(std::uint64_t t, std::string& rule) {
  if (!wb_pending_) return;
  wb_pending_ = false;
  if (t < wb_from_ + m_.twb) {
    char where[64];
    std::snprintf(where, sizeof where, "from command 0x%02x to the first poll of the ready line",
                  wb_command_);
    rule = short_of("tWB", t > wb_from_ ? t - wb_from_ : 0, m_.twb, where);
  }
}

std::vector<std::string> TimingRules::cycle(Kind kind, std::uint64_t t, std::uint32_t d,
                                            std::uint64_t n, std::uint8_t value,
                                            std::uint32_t page) {
  std::vector<std::string> rules;
  char where[96];
  const bool write = is_write(kind);
  // The cycle's own shape: the strobe's low time, the latch's setup and hold, the period
  // within a burst.
  const std::uint32_t low = d / 2, hold = d / 4;
  // A 60 ns command cycle in mode 0 has low 30 and hold 15, so it breaks tWP (50), tCLS (50) and
  // tCLH (20) at once.
  if (write && low < m_.twp) rules.push_back(short_of("tWP", low, m_.twp, "WE_n low"));
  if (!write && low < m_.trp) rules.push_back(short_of("tRP", low, m_.trp, "RE_n low"));
  if (kind == Kind::Cmd && low < m_.tcls) {
    rules.push_back(short_of("tCLS", low, m_.tcls, "from CLE high to WE_n rising"));
  }
  if (kind == Kind::Cmd && hold < m_.tclh) {
    rules.push_back(short_of("tCLH", hold, m_.tclh, "from WE_n rising to CLE low"));
  }
  if (kind == Kind::Addr && low < m_.tals) {
    rules.push_back(short_of("tALS", low, m_.tals, "from ALE high to WE_n rising"));
  }
  if (kind == Kind::Addr && hold < m_.talh) {
    rules.push_back(short_of("tALH", hold, m_.talh, "from WE_n rising to ALE low"));
  }
  if (n > 1 && write && d < m_.twc) rules.push_back(short_of("tWC", d, m_.twc, "between writes"));
  if (n > 1 && !write && d < m_.trc) rules.push_back(short_of("tRC", d, m_.trc, "between reads"));
  if (seen_) {
    const bool was_write = is_write(last_kind_);
    const std::uint64_t last_rise = last_start_ + last_d_ / 2;  // the last strobe's rising edge
    const std::uint64_t gap = t > last_rise ? t - last_rise : 0;
    const std::uint64_t period = t - last_start_;
    const bool data = kind == Kind::DataIn || kind == Kind::DataOut;
    if (was_write && write && period < m_.twc) {
      rules.push_back(short_of("tWC", period, m_.twc, "between writes"));
    }
    if (!was_write && !write && period < m_.trc) {
      rules.push_back(short_of("tRC", period, m_.trc, "between reads"));
    }
    if (!was_write && write && gap < m_.trhw) {
      rules.push_back(short_of("tRHW", gap, m_.trhw, "from a data read to the next write cycle"));
    }
    // At most one of these waits is reported for a cycle. Once work came between, tRR from
    // ready_at_ stands in for tWHR, because the gap since the last strobe then includes the busy
    // time.
    if (data && ccs_pending_ && gap < tccs_) {
      rules.push_back(short_of("tCCS", gap, tccs_, "after the change of column"));
    } else if (kind == Kind::DataIn && busy_between_ && t < ready_at_ + m_.trr) {
      rules.push_back(short_of("tRR", t > ready_at_ ? t - ready_at_ : 0, m_.trr,
                               "from the chip turning ready to the first data read"));
    } else if (kind == Kind::DataIn && !busy_between_ && was_write && gap < m_.twhr) {
      if (last_kind_ == Kind::Cmd) {
        std::snprintf(where, sizeof where, "from command 0x%02x to the first data read",
                      last_value_);
      } else {
        std::snprintf(where, sizeof where, "from the last address to the first data read");
      }
      rules.push_back(short_of("tWHR", gap, m_.twhr, where));
    } else if (kind == Kind::DataOut && last_kind_ == Kind::Addr && gap < m_.tadl) {
      std::snprintf(where, sizeof where, "after the address of page %u", page);
      rules.push_back(short_of("tADL", gap, m_.tadl, where));
    }
  }
  if (kind == Kind::DataIn || kind == Kind::DataOut) ccs_pending_ = false;
  busy_between_ = false;
  seen_ = true;
  last_kind_ = kind;
  // The next call measures from the burst's last cycle: t 1000, n 4 and d 50 give 1150. n must be
  // at least 1 for this to hold.
  last_start_ = t + (n - 1) * d;
  last_d_ = d;
  last_value_ = value;
  return rules;
}

}  // namespace sim
