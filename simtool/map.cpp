/*
 * Classifies the blocks of a simulated chip by what their pages hold and prints the result as rows
 * of 64 characters under a two-line legend, then totals. write_map asks block_state about one
 * block at a time and prints the enumerator's own character, so the enum values are the map's
 * symbols.
 */
#include "simtool/map.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sim {

namespace {

constexpr std::uint32_t kBlocksALine = 64;

// A page with fewer than two spare bytes counts as unmarked. One marker byte other than 0xFF is
// enough to mark it.
bool marked(const std::vector<std::uint8_t>& page, std::uint32_t pagesize) {
  return page.size() >= pagesize + 2 && (page[pagesize] != 0xFF || page[pagesize + 1] != 0xFF);
}

}  // namespace

// The first test that matches wins: a twice-programmed page hides a bad mark, and a bad mark hides
// data. The storage's may_hold_data answer spares reading the pages of a block that cannot hold
// data.
BlockState block_state(NandChip& chip, std::uint32_t block) {
  const ChipGeometry& g = chip.geometry();
  const std::uint32_t first = block * g.ppb;
  for (std::uint32_t p = first; p < first + g.ppb; ++p) {
    if (chip.program_count(p) > 1) return BlockState::programmed_twice;
  }
  if (!chip.storage().may_hold_data(block)) return BlockState::erased;
  if (g.oobsize >= 2 &&
      (marked(chip.page(first), g.pagesize) || marked(chip.page(first + g.ppb - 1), g.pagesize))) {
    return BlockState::bad;
  }
  for (std::uint32_t p = first; p < first + g.ppb; ++p) {
    const std::vector<std::uint8_t> bytes = chip.page(p);
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; })) {
      return BlockState::data;
    }
  }
  return BlockState::erased;
}

void write_map(std::FILE* out, NandChip& chip) {
  const ChipGeometry& g = chip.geometry();
  std::fprintf(out, "# chip map: %u blocks of %u pages of %u+%u bytes, one character a block\n",
               g.blocks, g.ppb, g.pagesize, g.oobsize);
  std::fprintf(out,
               "# . erased   d holds data   B marked bad (marker bytes not 0xFF)   "
               "! a page programmed more than once since its erase\n");
  std::array<std::uint64_t, 4> counts{};
  for (std::uint32_t line = 0; line < g.blocks; line += kBlocksALine) {
    std::fprintf(out, "%7u ", line);
    for (std::uint32_t b = line; b < std::min(g.blocks, line + kBlocksALine); ++b) {
      const BlockState s = block_state(chip, b);
      std::fputc(static_cast<char>(s), out);
      // The slots follow the order of the totals line below: erased, data, bad, programmed twice.
      ++counts[s == BlockState::erased ? 0
               : s == BlockState::data ? 1
               : s == BlockState::bad  ? 2
                                       : 3];
    }
    std::fputc('\n', out);
  }
  std::fprintf(
      out, "# erased %llu, data %llu, bad %llu, programmed twice %llu\n",
      static_cast<unsigned long long>(counts[0]), static_cast<unsigned long long>(counts[1]),
      static_cast<unsigned long long>(counts[2]), static_cast<unsigned long long>(counts[3]));
}

}  // namespace sim
