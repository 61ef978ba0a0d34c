#include "sim/rules.h"

#include <cinttypes>
#include <cstdio>

namespace sim {

void BrokenRules::broke(std::string_view rule, std::uint64_t cycle) {
  if (rule == last_) return;
  last_ = rule;
  if (lines_.size() >= 1000) return;
  char at[40];
  std::snprintf(at, sizeof at, " (cycle %" PRIu64 ")", cycle);
  lines_.push_back(std::string(rule) + at);
}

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
    std::snprintf(text, sizeof text,
                  "page %u programmed after page %u of block %u: a block's pages program in "
                  "ascending order",
                  page, page - in_block + last->second, block);
    return text;
  }
  last_[block] = in_block;
  return {};
}

void ProgramRules::programmed_before(std::uint32_t block, std::uint32_t in_block) {
  auto [at, fresh] = last_.try_emplace(block, in_block);
  if (!fresh && at->second < in_block) at->second = in_block;
}

}  // namespace sim
