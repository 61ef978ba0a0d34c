// The datasheet's rules the simulated chip holds a driver to, apart from the chip's state
// machine: what a page may take between erases (its NOP and the block's page order), and the
// one record of every rule a run broke. That record is the chip's
// `warnings`: vandrel-sim prints each line and exits 4 on any, the test fixture fails a test on
// one it does not expect, the fuzzers and campaigns count them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

// The record of broken rules: one line a rule broken, "tADL 30 ns < 200 ns ... (cycle 1234)".
// The same rule broken again on the cycles right after (each byte of a read past the page's
// end) is the one line; past a thousand lines no more are kept.
class BrokenRules {
 public:
  explicit BrokenRules(std::vector<std::string>& lines) : lines_(lines) {}
  void broke(std::string_view rule, std::uint64_t cycle);
  // Any cycle that breaks no rule ends a run of the same one.
  void kept() { last_.clear(); }

 private:
  std::vector<std::string>& lines_;
  std::string last_;
};

// A busy chip takes the status command and the reset and nothing else: "command 0x80 while
// the chip is busy", "data read while the chip is busy" (`kind` "command", "address", "data
// read", "data write"; `value` the command or address byte).
std::string busy_rule(std::string_view kind, std::uint8_t value);

// Pages of a block program in ascending order, each page at most NOP times between erases. A
// program of the spare area alone (a bad-block mark) counts toward the NOP but not the order.
class ProgramRules {
 public:
  // The rule the program of `page` (its block's page `in_block`) breaks, or empty; `programs`
  // is the page's count since its block's erase, this program included.
  std::string check(std::uint32_t block, std::uint32_t in_block, std::uint32_t page,
                    std::uint32_t programs, std::uint32_t nop, bool data);
  void erased(std::uint32_t block) { last_.erase(block); }
  // Whether a line of the record is one of these rules: they judge the order a caller asks
  // for pages in, not the cycles of one operation.
  static bool is_program_rule(std::string_view line);
  // A chip opened on existing contents: the highest page programmed since the block's erase.
  void programmed_before(std::uint32_t block, std::uint32_t in_block);

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> last_;  // block: its last data page
};

// The minima of an asynchronous timing mode, ns (tWB a maximum of the chip's, which a host
// must wait out before it polls the ready line), as ONFI 1.0 states them for modes 0 to 5.
struct TimingMode {
  std::uint32_t twc, twp, tcls, tclh, tals, talh, twb, twhr, tadl, trr, trc, trp, trhw;
};
// Mode 0 to 5; past 5, mode 5.
const TimingMode& timing_mode(int mode);
// The fastest mode of a parameter page's bit field (bit N: mode N), 0 without one.
int fastest_timing_mode(std::uint16_t modes);

// The cycle timing a host must keep, checked cycle by cycle on a timed bus. Each cycle is
// drawn as the waveform draws it: from `t` for `d` ns, the strobe (WE_n, or RE_n for a read)
// low for the first half, CLE or ALE high for the first three quarters. Each check names the
// rule, the time measured and the minimum: "tADL 50 ns < 200 ns after the address of page 640".
class TimingRules {
 public:
  enum class Kind : std::uint8_t { Cmd, Addr, DataIn, DataOut };
  void set_mode(int mode, std::uint32_t tccs_ns);
  int mode() const { return mode_; }
  // `n` cycles of one kind in a row from `t` (a burst), `value` the command or address byte,
  // `page` the row latched (a program's, for its line). The rules broken, one line each.
  std::vector<std::string> cycle(Kind kind, std::uint64_t t, std::uint32_t d, std::uint64_t n,
                                 std::uint8_t value, std::uint32_t page);
  // The chip began work (busy) on the cycle from `t` for `d` ns, until `until`; and the ready
  // line was polled at `t`.
  void busy(std::uint64_t t, std::uint32_t d, std::uint64_t until, std::uint8_t command);
  std::string poll(std::uint64_t t) {
    std::string rule;
    check_poll(t, rule);
    return rule;
  }
  // A change of column (0xE0 after 0x05, or 0x85's last address): the next data cycle waits
  // tCCS.
  void column_changed() { ccs_pending_ = true; }

 private:
  void check_poll(std::uint64_t t, std::string& rule);
  TimingMode m_ = timing_mode(0);
  int mode_ = 0;
  std::uint32_t tccs_ = 0;
  bool seen_ = false;  // a cycle before this one
  Kind last_kind_ = Kind::Cmd;
  std::uint64_t last_start_ = 0;  // of the last cycle of the last burst
  std::uint32_t last_d_ = 0;
  std::uint8_t last_value_ = 0;
  bool busy_between_ = false;  // a work began and ended since the last cycle
  std::uint64_t ready_at_ = 0;
  bool wb_pending_ = false;  // no poll yet since the work began
  std::uint64_t wb_from_ = 0;
  std::uint8_t wb_command_ = 0;
  bool ccs_pending_ = false;
};

}  // namespace sim
