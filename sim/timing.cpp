#include "sim/timing.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {

std::uint64_t chip_floor_ns(const NandChip::Operations& ops, const ChipGeometry& g,
                            const ChipParameters& p, const AccessTimes& t) {
  const std::uint64_t unit = g.bus == 16 ? 2 : 1;
  const std::uint64_t move_ns = (g.page_bytes() + unit - 1) / unit * t.data_ns;
  return ops.erases * (std::uint64_t{p.tbers_us} * 1000) +
         ops.programs * (std::uint64_t{p.tprog_us} * 1000 + move_ns) +
         ops.reads * (std::uint64_t{p.tr_us} * 1000 + move_ns);
}

namespace {

struct Unit {
  const char* name;
  std::uint64_t ns;
};

// Tenths of `u`, to the nearest.
std::uint64_t tenths(std::uint64_t ns, const Unit& u) {
  const std::uint64_t tenth = u.ns / 10;
  return (ns + tenth / 2) / tenth;
}

std::string shown(std::uint64_t t, const Unit& u) {
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(t / 10),
                static_cast<unsigned long long>(t % 10), u.name);
  return text;
}

}  // namespace

std::string board_time_text(const TimeSpent& spent, std::uint64_t floor_ns) {
  const std::uint64_t total = spent.total_ns();
  // The largest unit that shows the total as 10 or more: three figures at least.
  const Unit u = total >= 10'000'000'000 ? Unit{"s", 1'000'000'000}
                 : total >= 10'000'000   ? Unit{"ms", 1'000'000}
                                         : Unit{"us", 1'000};
  // The parts' tenths rounded down, then the tenths the total still lacks (fewer than the
  // parts: their remainders are each below a tenth) one each to those that lost most.
  const std::uint64_t tenth = u.ns / 10;
  const std::array<std::uint64_t, 3> ns{spent.chip_busy_ns, spent.bus_ns, spent.engine_ns};
  std::array<std::uint64_t, 3> part{};
  std::array<std::size_t, 3> order{0, 1, 2};
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < ns.size(); ++i) {
    part[i] = ns[i] / tenth;
    sum += part[i];
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ns[a] % tenth > ns[b] % tenth; });
  for (std::size_t k = 0; sum < tenths(total, u) && k < order.size(); ++k, ++sum) ++part[order[k]];
  return shown(sum, u) + " (chip busy " + shown(part[0], u) + ", bus " + shown(part[1], u) +
         ", engine " + shown(part[2], u) + "); chip-bound floor " + shown(tenths(floor_ns, u), u);
}

}  // namespace sim
