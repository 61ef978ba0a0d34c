// A run's block verdicts, a span and a sorted array on the heap of the blocks not good, and the
// data check of a block the run passes over. Touches the chip through the bad-block test and
// one ECC page read.
#include "nandtool/verdicts.h"

#include <array>
#include <cstdlib>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"

namespace nandtool {

namespace {

// The first entry at or after `block`.
std::size_t find(const Verdicts& v, std::uint32_t block) {
  std::size_t lo = 0, hi = v.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (v.entries[mid].block < block) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// False when there was no memory for the entry.
bool keep(Verdicts& v, std::uint32_t block, Verdict verdict) {
  const std::size_t at = find(v, block);
  if (at < v.count && v.entries[at].block == block) {
    v.entries[at].verdict = verdict;
    return true;
  }
  if (v.count == v.room) {
    const std::size_t room = v.room == 0 ? 64 : 2 * v.room;
    auto* grown =
        static_cast<Verdicts::Entry*>(std::realloc(v.entries, room * sizeof(Verdicts::Entry)));
    if (grown == nullptr) {
      v.out_of_memory = true;
      return false;
    }
    v.entries = grown;
    v.room = room;
  }
  for (std::size_t i = v.count; i > at; --i) v.entries[i] = v.entries[i - 1];
  v.entries[at] = {block, verdict};
  ++v.count;
  return true;
}

}  // namespace

Verdict verdict_of(Verdicts& v, std::uint32_t block) {
  const std::size_t at = find(v, block);
  if (at < v.count && v.entries[at].block == block) return v.entries[at].verdict;
  if (block >= v.from && block < v.to) return Verdict::good;
  Verdict verdict = Verdict::good;
  if (nand_is_bad_block(static_cast<std::int32_t>(block)) != 0) {
    verdict = nand_marker_reading.full_mark ? Verdict::marked : Verdict::bad;
  }
  const bool next = v.from == v.to || block == v.to;
  // A block the span would take for good must have its entry first.
  const bool kept = (next && verdict == Verdict::good) || keep(v, block, verdict);
  if (next && kept) {
    if (v.from == v.to) v.from = block;
    v.to = std::uint64_t{block} + 1;
  }
  return verdict;
}

void set_retired(Verdicts& v, std::uint32_t block) {
  (void)keep(v, block, Verdict::retired);
}

void verdicts_free(Verdicts& v) {
  std::free(v.entries);
  v = Verdicts{};
}

bool verdict_bad(void* verdicts, std::uint32_t block) {
  return verdict_of(*static_cast<Verdicts*>(verdicts), block) != Verdict::good;
}

bool block_holds_data(std::uint32_t block) {
  const NandGeometry& g = nand_geometry;
  const std::size_t pagesize = static_cast<std::size_t>(g.pagesize);
  auto* data = static_cast<std::uint8_t*>(std::malloc(pagesize));
  // Without the memory to look, the block is taken to hold data: the run stops, it does not
  // go on past what may be a good block.
  if (data == nullptr) return true;
  std::array<std::uint8_t, kSpareBufferSize> spare;
  const EccStats before = nand_ecc_stats;
  (void)nand_read_page_ecc(data, spare.data(),
                           static_cast<std::uint32_t>(block) * static_cast<std::uint32_t>(g.ppb),
                           g.eccpos);
  const bool decoded = nand_ecc_stats.uncorrectable_steps == before.uncorrectable_steps;
  nand_ecc_stats = before;
  bool erased = true;
  for (std::size_t i = 0; i < pagesize && erased; ++i) erased = data[i] == 0xFF;
  std::free(data);
  return decoded && !erased;
}

}  // namespace nandtool
