// The chip's array: what it holds, the programs each page took since its block's erase, and a
// program or erase cut short (by a power cut or a reset) left partly done.
#include <algorithm>
#include <new>
#include <random>

#include "sim/nand_chip.h"

namespace sim {

void NandChip::lose_power() {
  powered_ = false;
  read_end_ = write_end_ = 0;
  cut_short_ = leave_work_half_done();
  if (on_power_cut) on_power_cut();
}

void NandChip::abort_work() {
  const CutShort cut = leave_work_half_done();
  if (cut.work != CutShort::Work::none) aborted_.push_back(cut);
}

NandChip::CutShort NandChip::leave_work_half_done() {
  const bool busy_with_it = working_ && busy.mode != BusySchedule::Mode::Instant;
  const CutShort cut = busy_with_it ? under_way_ : CutShort{};
  under_way_ = {};
  if (cut.work != CutShort::Work::none) {
    const std::uint32_t pages = cut.work == CutShort::Work::program ? 1 : geo_.ppb;
    // How far the work got: each bit it changes has this chance of having changed.
    std::bernoulli_distribution changed(std::uniform_real_distribution<double>(0, 1)(cut_rng_));
    const std::size_t size = geo_.page_bytes();
    std::vector<std::uint8_t> now(size);
    for (std::uint32_t p = 0; p < pages; ++p) {
      const std::uint8_t* before = &before_work_[p * size];
      storage_->read(cut.page + p, now.data());
      bool undone = false;
      for (std::size_t i = 0; i < size; ++i) {
        // A program clears bits, an erase sets them: the bits that differ are its change.
        const std::uint8_t change = before[i] ^ now[i];
        for (int bit = 0; bit < 8; ++bit) {
          if ((change >> bit & 1) != 0 && !changed(cut_rng_)) {
            now[i] ^= static_cast<std::uint8_t>(1u << bit);
            undone = true;
          }
        }
      }
      if (undone) storage_->overwrite(cut.page + p, now.data());
    }
  }
  return cut;
}

void NandChip::keep_before_work(std::uint32_t first_page, std::uint32_t pages) {
  const std::size_t size = geo_.page_bytes();
  before_work_.resize(size * pages);
  for (std::uint32_t p = 0; p < pages; ++p) storage_->read(first_page + p, &before_work_[p * size]);
}

void NandChip::count_existing(std::uint32_t block) {
  if (!known_blocks_.insert(block).second) return;
  std::uint8_t* counts = program_counts(block);
  std::vector<std::uint8_t> bytes(geo_.page_bytes());
  for (std::uint32_t p = 0; p < geo_.ppb; ++p) {
    storage_->read(block * geo_.ppb + p, bytes.data());
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; })) {
      continue;
    }
    if (counts != nullptr && counts[p] == 0) counts[p] = 1;
    program_rules_.programmed_before(block, p);
  }
}

std::uint8_t* NandChip::program_counts(std::uint32_t block) {
  // Without memory for them the counts go uncounted: the pages still program.
  try {
    std::unique_ptr<std::uint8_t[]>& counts = programs_[block];
    if (!counts) counts.reset(new (std::nothrow) std::uint8_t[geo_.ppb]());
    if (counts) return counts.get();
    programs_.erase(block);
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void NandChip::set_factory_bad(std::uint32_t first, std::uint32_t last) {
  storage_->mark_factory_bad(first, last, geo_.pagesize, std::min<std::uint32_t>(2, geo_.oobsize));
}

std::vector<std::uint8_t> NandChip::page(std::uint32_t page) {
  std::vector<std::uint8_t> out(geo_.page_bytes());
  storage_->read(page, out.data());
  return out;
}

void NandChip::put_page(std::uint32_t page, const std::vector<std::uint8_t>& bytes) {
  storage_->program(page, bytes.data());
}

std::uint32_t NandChip::program_count(std::uint32_t page) const {
  const auto counts = programs_.find(page / geo_.ppb);
  return counts != programs_.end() ? counts->second[page % geo_.ppb] : 0;
}

}  // namespace sim
