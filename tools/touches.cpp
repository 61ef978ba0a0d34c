/*
 * Holds an operation to account by two records: the messages the driver printed, parsed here into
 * a report or a list of blocks, and the chip's log of programs and erases. The checks walk that
 * log once, in order, so entries must stay in the order the chip did them. What they find goes
 * into a Findings, which counts it and keeps the text of the first. check_program_run needs both
 * records of the same run, since the report says which blocks were retired or bad.
 */
#include "tools/touches.h"

#include <cstdio>
#include <map>
#include <unordered_set>

#include "nand/ecc/boot.h"

namespace vc {

namespace {

// Empty lines are passed on too, and a last line without a newline still counts: "a\n\nb" gives
// "a", "" and "b", while "a\n" gives "a" alone.
template <typename OnLine>
void each_line(const std::string& out, OnLine on_line) {
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    on_line(out.substr(at, end - at));
    at = end + 1;
  }
}

std::string page_text(const char* what, std::uint32_t page) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %u", what, page);
  return text;
}

}  // namespace

RunReport read_report(const std::string& out) {
  RunReport r;
  each_line(out, [&](const std::string& line) {
    unsigned n = 0;
    // A result of 1 means the words before the number and the number itself matched; sscanf does
    // not report whether the text after it did.
    if (std::sscanf(line.c_str(), "block %u is bad!", &n) == 1) r.bad.insert(n);
    if (std::sscanf(line.c_str(), "Skip a write fail block: %u", &n) == 1) r.retired.push_back(n);
    if (line == "Too many write fail blocks, giving up") r.gave_up = true;
    if (std::sscanf(line.c_str(), "Write fail block %u holds pages before the run", &n) == 1) {
      r.gave_up = true;
    }
    // The program at that page was made: the run stops after it.
    if (std::sscanf(line.c_str(), "Ready timeout at page %u: run stopped", &n) == 1 ||
        std::sscanf(line.c_str(), "Ready line fault at page %u: run stopped", &n) == 1) {
      r.gave_up = true;
    }
    if (std::sscanf(line.c_str(), "Page %u is beyond the chip", &n) == 1) r.beyond = true;
    if (line.find("Uncorrectable ECC error occurred") != std::string::npos) ++r.uncorrectable;
    if (line == "--nand ready timeout!!") ++r.timeouts;
    if (line.rfind("program_nand_spl_page: ", 0) == 0 &&
        line.find("failed to program!") != std::string::npos) {
      ++r.boot_failures;
    }
  });
  return r;
}

// Order and repeats are kept, so that a caller can tell a block reported twice by comparing the
// size with that of a set.
std::vector<std::uint32_t> erase_failures(const std::string& out) {
  std::vector<std::uint32_t> blocks;
  each_line(out, [&](const std::string& line) {
    unsigned n = 0;
    if (std::sscanf(line.c_str(), "--Mark one BadBlock: %u", &n) == 1) blocks.push_back(n);
  });
  return blocks;
}

void Findings::outside_touch(const std::string& what) {
  // The old counts are tested, both of them, so the text kept belongs to the first finding of
  // either sort.
  if (outside++ == 0 && doubles == 0) first = what;
}

void Findings::double_program(std::uint32_t page) {
  if (doubles++ == 0 && outside == 0)
    first = page_text("page programmed twice without an erase:", page);
}

// A page stays in the set from its program until an erase of its block succeeds. With 64 pages a
// block, an erase logged at page 128 frees pages 128 to 191.
void check_double_programs(const WorkLog& work, std::uint32_t chip_ppb, Findings& f) {
  std::unordered_set<std::uint32_t> programmed;
  std::unordered_set<std::uint32_t> would_not_erase;  // blocks whose last erase failed
  for (const sim::NandChip::Work& w : work) {
    const std::uint32_t block = w.page / chip_ppb;
    if (w.erase) {
      if (w.failed) {
        would_not_erase.insert(block);
        continue;
      }
      would_not_erase.erase(block);
      for (std::uint32_t p = w.page; p < w.page + chip_ppb; ++p) programmed.erase(p);
      continue;
    }
    // The insert comes first so that every program is recorded. A second program is let pass when
    // it is a mark in a block whose last erase failed: the old data is still there, and the mark
    // has to go over it.
    if (!programmed.insert(w.page).second && (w.data || would_not_erase.count(block) == 0)) {
      f.double_program(w.page);
    }
  }
}

void check_untouched(const WorkLog& work, const char* op, Findings& f) {
  for (const sim::NandChip::Work& w : work) {
    f.outside_touch(page_text(w.erase ? "an erase by a reading operation at page"
                                      : "a program by a reading operation of page",
                              w.page) +
                    " (" + op + ")");
  }
}

// The range is half open, in blocks: start 10 and end 14 allow 10 to 13. A failed erase counts as
// an erase here too.
void check_erase_range(std::int64_t start, std::int64_t end, std::uint32_t ppb, const WorkLog& work,
                       Findings& f) {
  std::set<std::uint32_t> erased;
  for (const sim::NandChip::Work& w : work) {
    if (!w.erase) {
      f.outside_touch(page_text("a program by the erase command of page", w.page));
      continue;
    }
    const std::uint32_t block = w.page / ppb;
    if (block < start || block >= end) {
      f.outside_touch(page_text("an erase outside the range, block", block));
    } else if (!erased.insert(block).second) {
      f.outside_touch(page_text("block erased twice by one command:", block));
    }
  }
}

void check_block_marks(std::uint32_t block, std::uint32_t ppb, bool spare_only, const WorkLog& work,
                       Findings& f) {
  for (const sim::NandChip::Work& w : work) {
    if (w.erase || (w.data && spare_only)) {
      f.outside_touch(page_text(
          w.erase ? "an erase by a block mark at page" : "a data program by a block mark of page",
          w.page));
    } else if (w.page / ppb != block) {
      f.outside_touch(page_text("a mark outside the block marked, page", w.page));
    }
  }
}

void check_program_run(const NandGeometry& g, std::uint32_t start, std::uint32_t count,
                       std::uint32_t result, const RunReport& report, const WorkLog& work,
                       Findings& f) {
  const std::uint32_t ppb = static_cast<std::uint32_t>(g.ppb);
  const std::uint64_t boot_limit =
      start == 0 && count > 0 ? 2 * std::uint64_t(kBootAreaBytes / g.pagesize) : 0;
  // With 64 pages a block, a run from page 0 has its normal pages from page 128, the start of
  // block 2.
  const std::uint64_t first_normal = start == 0 ? 2 * std::uint64_t{ppb} : start;
  // A run that gives up returns the page whose program failed last.
  const std::uint64_t upper = std::uint64_t{result} + (report.gave_up ? 1 : 0);
  const std::set<std::uint32_t> retired(report.retired.begin(), report.retired.end());
  std::map<std::uint32_t, bool> erased;  // retired block -> its erase seen
  bool normal_seen = false;
  std::uint64_t last_normal = 0;
  const sim::NandChip::Work* last_data = nullptr;
  for (const sim::NandChip::Work& w : work) {
    const std::uint32_t block = w.page / ppb;
    if (w.erase) {
      // An erase belongs to a run only as part of retiring a block: the block is reported retired,
      // this is its first erase, and the latest data program was in it and failed. A ready timeout
      // anywhere in the report waives the failure, but not the place.
      if (retired.count(block) == 0) {
        f.outside_touch(page_text("an erase of a block not retired, block", block));
      } else if (erased[block]) {
        f.outside_touch(page_text("a retired block erased twice, block", block));
      } else if (last_data == nullptr || last_data->page / ppb != block ||
                 (!last_data->failed && report.timeouts == 0)) {
        f.outside_touch(page_text("a block retired without a failed program in it, block", block));
      }
      // Set for a failed erase too, so the marks that follow one are accepted.
      erased[block] = true;
      continue;
    }
    if (!w.data) {
      if (retired.count(block) == 0 || !erased[block]) {
        f.outside_touch(page_text("a mark outside the blocks retired, page", w.page));
      }
      continue;
    }
    last_data = &w;
    // Skipped only until the first normal page; after that, a program down here gets the checks
    // below.
    if (w.page < boot_limit && !normal_seen) continue;  // the boot area: pages and parity
    // The upper bound is exclusive: a result of 200 allows pages up to 199, or 200 as well when
    // the run gave up.
    if (w.page < first_normal || w.page >= upper) {
      f.outside_touch(page_text("a program outside the run, page", w.page));
    } else if (report.bad.count(block) != 0) {
      f.outside_touch(page_text("a program in a block reported bad, page", w.page));
    } else if (normal_seen && w.page <= last_normal) {
      f.outside_touch(page_text("a program out of order, page", w.page));
    }
    // Moves on even after a finding, so each page is compared with the one before it, not the
    // highest: 130, 128, 129 gives one page out of order, 128.
    normal_seen = true;
    last_normal = w.page;
  }
}

}  // namespace vc
