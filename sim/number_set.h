// A set of 32-bit numbers kept as disjoint ranges, so that a fault list over a whole chip
// ("every page") costs one entry, not one a page. Reads like the std::set it replaces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <utility>

namespace sim {

class NumberSet {
 public:
  NumberSet() = default;
  NumberSet(std::initializer_list<std::uint32_t> values) {
    for (std::uint32_t v : values) insert(v);
  }

  // {v, true} when v was not in the set before.
  std::pair<std::uint32_t, bool> insert(std::uint32_t v) {
    const bool added = count(v) == 0;
    if (added) insert_range(v, v);
    return {v, added};
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // Every number from first to last, both included (first <= last).
  void insert_range(std::uint32_t first, std::uint32_t last) {
    std::uint64_t lo = first, hi = last;
    // Join the ranges that overlap or touch [lo, hi].
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second + std::uint64_t{1} >= lo) --it;
    while (it != ranges_.end() && it->first <= hi + 1) {
      if (it->first < lo) lo = it->first;
      if (it->second > hi) hi = it->second;
      it = ranges_.erase(it);
    }
    ranges_.emplace(static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
  }
  std::size_t count(std::uint32_t v) const {
    auto it = ranges_.upper_bound(v);
    if (it == ranges_.begin()) return 0;
    return std::prev(it)->second >= v ? 1 : 0;
  }
  void erase(std::uint32_t v) {
    auto it = ranges_.upper_bound(v);
    if (it == ranges_.begin() || std::prev(it)->second < v) return;
    --it;
    const std::uint32_t first = it->first, last = it->second;
    ranges_.erase(it);
    if (first < v) ranges_.emplace(first, v - 1);
    if (v < last) ranges_.emplace(v + 1, last);
  }
  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }
  // The ranges, first to last: {first, last} pairs.
  const std::map<std::uint32_t, std::uint32_t>& ranges() const { return ranges_; }

 private:
  std::map<std::uint32_t, std::uint32_t> ranges_;
};

}  // namespace sim
