// vandrel-nand's block test: each block erased, read erased, then patterns programmed over
// main and spare areas, read back and erased. It touches only the blocks of its range that
// test good (and those an interrupted test left), and marks only with --mark.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nandtool/job.h"
#include "nandtool/pages.h"
#include "nandtool/places.h"
#include "nandtool/stored.h"

namespace nandtool {

namespace {

// The seeded pattern: the same bytes for a page on every run, different from page to page.
void random_pattern(std::uint64_t page, std::uint8_t* out) {
  std::uint32_t x = static_cast<std::uint32_t>(page * 2654435761u) ^ 0x5eed1234u;
  if (x == 0) x = 1;
  for (std::size_t i = 0; i < stored(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<std::uint8_t>(x);
  }
}

// The marker bytes of the pages the bad-block test reads stay erased through every pattern but
// the last: a test cut short (a power cut, a second signal) before it leaves a block that
// still tests good. The last clears them, so that their bits are tested too; a block cut short
// there holds no zero bit but the last pattern's on those pages, which tells it apart.
struct Pattern {
  const char* name;
  int fill;    // the byte, or -1 for the seeded pattern
  bool marks;  // the marker bytes 0x00, not kept erased
};
constexpr Pattern kPatterns[] = {
    {"0x55", 0x55, false}, {"0xaa", 0xAA, false}, {"random", -1, true}};
constexpr const Pattern& kLastPattern = kPatterns[sizeof kPatterns / sizeof kPatterns[0] - 1];

bool marker_page(std::uint64_t page) {
  return page % ppb() == 0 || page % ppb() == ppb() - 1;
}

void pattern_page(const Pattern& pattern, std::uint64_t page, std::uint8_t* out) {
  if (pattern.fill >= 0) {
    std::memset(out, pattern.fill, stored());
  } else {
    random_pattern(page, out);
  }
  if (marker_page(page)) {
    const std::uint8_t marker = pattern.marks ? 0x00 : kErased;
    out[pagesize()] = marker;
    out[pagesize() + 1] = marker;
  }
  // The byte a 16-bit bus does not move stays erased.
  if (moved() < stored()) out[stored() - 1] = kErased;
}

// Buffers of a block test: the page meant, the page read, and a second read.
struct TestPages {
  std::uint8_t* want;
  std::uint8_t* read;
  std::uint8_t* again;
};

bool erase_step(std::uint64_t block, const char* step) {
  if (nand_erase_block(static_cast<std::int32_t>(block)) == 0) return true;
  say("test: %s failed: %s", block_place(block).text, step);
  return false;
}

// Reads every page of the block and compares it with what it should hold: erased (no
// pattern) or the pattern.
bool read_step(Job& j, std::uint64_t block, const Pattern* pattern, TestPages& t) {
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    if (pattern != nullptr) {
      pattern_page(*pattern, number, t.want);
    } else {
      std::memset(t.want, kErased, stored());
    }
    const Judgement c = read_judged(number, t.want, t.read, t.again, Grouping::pattern);
    if (c.within) {
      j.tally.flipped += c.bits;
      continue;
    }
    char at[80];
    byte_text(c.first, at, sizeof at);
    if (pattern == nullptr) {
      say("test: %s failed: it does not read erased after its erase, %u %s (%u in one step) "
          "not 1 on two reads, the first at %s",
          page_place(number).text, c.bits, noun(c.bits, "bit", "bits"), c.worst, at);
    } else {
      say("test: %s failed: the pattern %s read back with %u %s (%u in one step) wrong on "
          "two reads, the first at %s: 0x%02x read, 0x%02x programmed",
          page_place(number).text, pattern->name, c.bits, noun(c.bits, "bit", "bits"), c.worst, at,
          t.read[c.first], t.want[c.first]);
    }
    return false;
  }
  return true;
}

bool program_step(std::uint64_t block, const Pattern& pattern, TestPages& t) {
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    pattern_page(pattern, number, t.want);
    if (nand_program_raw_page(static_cast<std::uint32_t>(number), t.want) == 0) continue;
    say("test: %s failed: the pattern %s did not program", page_place(number).text, pattern.name);
    return false;
  }
  return true;
}

// The block's steps, each named when it fails; false at the first that fails.
bool test_block(Job& j, std::uint64_t block, TestPages& t) {
  if (!erase_step(block, "its erase") || !read_step(j, block, nullptr, t)) return false;
  for (const Pattern& pattern : kPatterns) {
    char step[48];
    std::snprintf(step, sizeof step, "its erase after the pattern %s", pattern.name);
    if (!program_step(block, pattern, t) || !read_step(j, block, &pattern, t) ||
        !erase_step(block, step)) {
      return false;
    }
  }
  return true;
}

// A block the test left cut short in its last pattern: on both pages the bad-block test
// reads, every zero bit is one the last pattern programs, and some lie outside the marker
// bytes (a factory marker or a mark has none there that the pattern would give).
bool left_by_test(std::uint64_t block, TestPages& t) {
  bool outside = false;
  const std::uint64_t pages[] = {block * ppb(), block * ppb() + ppb() - 1};
  for (const std::uint64_t page : pages) {
    pattern_page(kLastPattern, page, t.want);
    nand_read_raw_page(static_cast<std::uint32_t>(page), t.read);
    for (std::size_t b = 0; b < moved(); ++b) {
      if ((~t.read[b] & t.want[b] & 0xFF) != 0) return false;
      const bool marker = b == pagesize() || b == pagesize() + 1;
      if (!marker && t.read[b] != kErased) outside = true;
    }
  }
  return outside;
}

std::uint8_t* test_buffers() {
  return static_cast<std::uint8_t*>(std::malloc(3 * stored()));
}

}  // namespace

int left_by_interrupted_test(std::uint64_t block) {
  std::uint8_t* buffers = test_buffers();
  if (buffers == nullptr) return -1;
  TestPages t{buffers, buffers + stored(), buffers + 2 * stored()};
  const bool left = left_by_test(block, t);
  std::free(buffers);
  return left ? 1 : 0;
}

// test: erases and programs the blocks of the range that test good, and with --mark marks
// those that fail; blocks that test bad are only tested for their marker.
int op_test(Job& j) {
  Span span;
  if (!range_arg(j, 0, j.nargs == 2, Boundary::block, Boundary::block, span) ||
      !span_writable(j, span)) {
    return kUsage;
  }
  const std::uint64_t first = span.offset / chip_sizes(j).block;
  const std::uint64_t count = span.length / chip_sizes(j).block;
  if (j.mark && !marks_are_safe(j)) return kUsage;
  if (!j.yes) {
    say("test: it erases and programs every block it tests, and their data are lost: --yes "
        "goes ahead");
    return kUsage;
  }
  std::uint8_t* buffers = test_buffers();
  if (buffers == nullptr) {
    say("test: out of memory for three pages of %zu bytes", stored());
    return kFailed;
  }
  TestPages t{buffers, buffers + stored(), buffers + 2 * stored()};
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  bool ran = go_ahead(j);  // false once the run cannot go on
  for (std::uint64_t b = first; ran && b < first + count; ++b) {
    // Between two blocks: the one before ended with its last erase, no pattern left on it.
    if (stopped_before(j, first, b, "tested")) {
      ran = false;
      break;
    }
    const Place place = block_place(b);
    bool bad = tests_bad(b);
    const bool left = bad && left_by_test(b, t);
    ran = in_time(j, place);
    if (ran && left) {
      note("test: %s was left by an interrupted block test: tested again", place.text);
      bad = false;
    }
    if (ran && bad) {
      note("test: %s tests bad: passed over, its marker kept", place.text);
      ++j.tally.passed_over;
    } else if (ran) {
      ++j.tally.tested;
      const bool passed = test_block(j, b, t);
      ran = in_time(j, place);
      if (ran && !passed) {
        ++j.tally.failed;
        // Its patterns may cover the marker bytes: erased before a mark, so that the mark is
        // the pages' one program.
        (void)nand_erase_block(static_cast<std::int32_t>(b));
        if (j.mark) ran = mark_block(j, b);
      }
    }
    progress_update(j.progress, b - first + 1, count, "blocks");
  }
  std::free(buffers);
  const bool ok = ran && j.tally.failed == 0;
  return finish(j, ok, SummaryKind::kTest);
}

}  // namespace nandtool
