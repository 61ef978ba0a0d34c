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
  // A chip opened on existing contents: the highest page programmed since the block's erase.
  void programmed_before(std::uint32_t block, std::uint32_t in_block);

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> last_;  // block: its last data page
};

}  // namespace sim
