// Pages as stored, and the judgement of one read back: which bits a code would have corrected
// and which are a difference.
#include "nandtool/stored.h"

#include <cstdio>

#include "nand/ecc/bch.h"
#include "nand/geometry.h"
#include "nand/hw/raw.h"
#include "nandtool/pages.h"

namespace nandtool {

std::size_t stored() {
  return static_cast<std::size_t>(nand_stored_page_bytes());
}
std::size_t block_stored() {
  return stored() * ppb();
}
std::size_t moved() {
  return nand_geometry.bus == 16 && stored() % 2 != 0 ? stored() - 1 : stored();
}

namespace {

// The main area's groups, the rest of the spare area and the marker bytes.
constexpr std::size_t kMostGroups = kMostSteps + 2;

// Which group each byte of one page falls in.
struct Layout {
  std::size_t main = 0;
  std::size_t unit = kNormalStepBytes;  // main-area bytes a group
  std::size_t covered = 0;              // main-area bytes in groups of their own
  std::size_t units = 0;
  std::size_t parity = 0;  // spare bytes of parity a group, from eccpos; 0 for none
  std::uint32_t strength = kNormalStepStrength;
  bool markers = false;  // the page's marker bytes are read by the bad-block test

  std::size_t rest() const { return units; }
  std::size_t marker_group() const { return units + 1; }
  std::size_t group(std::size_t b) const {
    if (b < main) return b < covered ? b / unit : rest();
    const std::size_t s = b - main;
    if (markers && s < 2) return marker_group();
    const std::size_t e = static_cast<std::size_t>(nand_geometry.eccpos);
    if (parity != 0 && s >= e && s < e + parity * units) return (s - e) / parity;
    return rest();
  }
  std::uint32_t limit(std::size_t g) const {
    if (g == marker_group()) return 0;
    return g == rest() ? static_cast<std::uint32_t>(kNormalStepStrength) : strength;
  }
};

Layout layout_of(std::uint64_t page, Grouping grouping) {
  Layout l;
  l.main = pagesize();
  const std::uint64_t in_block = page % ppb();
  l.markers = in_block == 0 || in_block == ppb() - 1;
  if (grouping == Grouping::data && page < boot_limit()) {
    const std::size_t steps = l.main / kBootStepBytes;
    l.strength = kBootStepStrength;
    l.units = steps;
    // A data page's boot steps; the parity page after it holds their parity in its main area.
    l.unit = page % 2 == 0 ? kBootStepBytes : kBootParityBytes;
    l.covered = l.unit * steps;
    return l;
  }
  l.units = l.main / kNormalStepBytes;
  l.covered = l.units * kNormalStepBytes;
  if (grouping == Grouping::data) l.parity = kNormalParityBytes;
  return l;
}

Judgement judge(const std::uint8_t* read, const std::uint8_t* want, std::uint64_t page,
                Grouping grouping, const StepBits* carried, StepBits* steps) {
  const Layout l = layout_of(page, grouping);
  std::uint32_t count[kMostGroups] = {};
  Judgement j;
  if (steps != nullptr) *steps = StepBits{};
  bool found = false;
  const std::size_t end = moved();
  for (std::size_t b = 0; b < end; ++b) {
    const unsigned diff = read[b] ^ want[b];
    if (diff == 0) continue;
    if (!found) j.first = b;
    found = true;
    const std::uint32_t bits = static_cast<std::uint32_t>(__builtin_popcount(diff));
    j.bits += bits;
    count[l.group(b)] += bits;
  }
  for (std::size_t g = 0; g < l.units && g < kMostSteps; ++g) {
    if (steps != nullptr) steps->bits[g] = count[g];
    // A boot step's parity lies in the next page: its bits wrong count with the step's.
    if (carried != nullptr && carried->bits[g] != 0) {
      count[g] += carried->bits[g];
      found = true;
    }
  }
  for (std::size_t g = 0; found && g <= l.marker_group(); ++g) {
    if (count[g] > j.worst) j.worst = count[g];
    if (count[g] > l.limit(g)) j.within = false;
  }
  return j;
}

}  // namespace

Judgement read_judged(std::uint64_t page, const std::uint8_t* want, std::uint8_t* read,
                      std::uint8_t* again, Grouping grouping, const StepBits* carried,
                      StepBits* steps) {
  const std::uint32_t number = static_cast<std::uint32_t>(page);
  nand_read_raw_page(number, read);
  const Judgement first = judge(read, want, page, grouping, carried, steps);
  if (first.within) return first;
  nand_read_raw_page(number, again);
  for (std::size_t b = 0; b < moved(); ++b) {
    read[b] = static_cast<std::uint8_t>(want[b] ^ ((read[b] ^ want[b]) & (again[b] ^ want[b])));
  }
  Judgement second = judge(read, want, page, grouping, carried, steps);
  second.reread = true;
  return second;
}

void byte_text(std::size_t at, char* out, std::size_t size) {
  const std::size_t main = pagesize();
  if (at < main) {
    std::snprintf(out, size, "byte %zu of the page as stored (main area)", at);
  } else {
    std::snprintf(out, size, "byte %zu of the page as stored (spare byte %zu)", at, at - main);
  }
}

int marker_bytes_zero_bits(const std::uint8_t* markers) {
  return __builtin_popcount(static_cast<unsigned>(~markers[0] & 0xFF)) +
         __builtin_popcount(static_cast<unsigned>(~markers[1] & 0xFF));
}

bool copy_marked_bad(const std::uint8_t* block) {
  const std::uint8_t* first = block + pagesize();
  const std::uint8_t* last = first + (ppb() - 1) * stored();
  return marker_bytes_zero_bits(first) >= 2 || marker_bytes_zero_bits(last) >= 2;
}

bool all_erased(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != kErased) return false;
  }
  return true;
}

}  // namespace nandtool
