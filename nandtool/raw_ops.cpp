// vandrel-nand's raw operations and the block test: read --raw (a backup of pages as stored,
// main area then spare area, bad blocks included: the simulator's image layout), write --raw
// (its restore, block for block) and test (erase, program and read back patterns). They move
// pages as stored, with no ECC and no bad-block skipping; each block is taken whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/files.h"
#include "front/signals.h"
#include "front/units.h"
#include "nand/ecc/bch.h"
#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nandtool/job.h"
#include "nandtool/places.h"

namespace nandtool {

namespace {

// Pages of a restore that differ and are listed one by one; the rest are counted.
constexpr std::uint32_t kListedDifferences = 10;
constexpr std::uint8_t kErased = 0xFF;

std::uint32_t ppb() {
  return static_cast<std::uint32_t>(nand_geometry.ppb);
}
std::size_t stored() {
  return static_cast<std::size_t>(nand_stored_page_bytes());
}
std::size_t block_stored() {
  return stored() * ppb();
}

// On a 16-bit bus with an odd stored page the last byte never moves: a raw read leaves it 0xFF
// and a raw program does not send it, so it takes no part in a comparison.
std::size_t moved() {
  return nand_geometry.bus == 16 && stored() % 2 != 0 ? stored() - 1 : stored();
}

// A page read back against what it should hold, in the steps a normal page's ECC takes: each
// 512 bytes of the main area, and the spare area as one. Up to the step's strength of flipped
// bits in every step are the chip's own raw bit errors.
struct Comparison {
  std::uint32_t bits = 0;   // flipped bits in all
  std::uint32_t worst = 0;  // in the worst step
  std::size_t first = 0;    // the first byte that differs, when any does
  bool within() const { return worst <= static_cast<std::uint32_t>(kNormalStepStrength); }
};

Comparison compare_stored(const std::uint8_t* read, const std::uint8_t* want) {
  Comparison c;
  const std::size_t main = static_cast<std::size_t>(nand_geometry.pagesize);
  const std::size_t end = moved();
  bool found = false;
  for (std::size_t step = 0; step < end;) {
    const std::size_t next =
        step < main ? (main - step < kNormalStepBytes ? main : step + kNormalStepBytes) : end;
    std::uint32_t bits = 0;
    for (std::size_t b = step; b < next && b < end; ++b) {
      const unsigned diff = read[b] ^ want[b];
      if (diff == 0) continue;
      if (!found) c.first = b;
      found = true;
      bits += static_cast<std::uint32_t>(__builtin_popcount(diff));
    }
    c.bits += bits;
    if (bits > c.worst) c.worst = bits;
    step = next;
  }
  return c;
}

// "byte 2050 of the page as stored (spare byte 2)"
void byte_text(std::size_t at, char* out, std::size_t size) {
  const std::size_t main = static_cast<std::size_t>(nand_geometry.pagesize);
  if (at < main) {
    std::snprintf(out, size, "byte %zu of the page as stored (main area)", at);
  } else {
    std::snprintf(out, size, "byte %zu of the page as stored (spare byte %zu)", at, at - main);
  }
}

// A block's copy carries a bad marker where the bad-block test reads it: spare bytes 0 and 1
// of its first and last page.
bool copy_marked_bad(const std::uint8_t* block) {
  const std::size_t main = static_cast<std::size_t>(nand_geometry.pagesize);
  const std::uint8_t* first = block + main;
  const std::uint8_t* last = block + (ppb() - 1) * stored() + main;
  return first[0] != kErased || first[1] != kErased || last[0] != kErased || last[1] != kErased;
}

bool all_erased(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != kErased) return false;
  }
  return true;
}

}  // namespace

// read --raw: reads only; writes FILE (or standard output).
int op_read_raw(Job& j) {
  Span span;
  if (!range_arg(j, 0, j.nargs == 3, Boundary::block, Boundary::block, span)) return kUsage;
  const std::uint64_t first = span.offset / chip_sizes(j).block;
  const std::uint64_t count = span.length / chip_sizes(j).block;
  const char* path = j.args[j.nargs - 1];
  if (check_destination(j, path) != kDone) return kUsage;
  auto* page = static_cast<std::uint8_t*>(std::malloc(stored()));
  if (page == nullptr) {
    say("read: out of memory for a page of %zu bytes", stored());
    return kFailed;
  }
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  Destination d;
  bool ok = open_destination(j, path, d) && go_ahead(j);
  char why[front::kWhySize];
  for (std::uint64_t b = first; ok && b < first + count; ++b) {
    for (std::uint32_t p = 0; ok && p < ppb(); ++p) {
      const std::uint64_t number = b * ppb() + p;
      nand_read_raw_page(static_cast<std::uint32_t>(number), page);
      ok = in_time(j, page_place(number));
      if (ok && !front::output_write(*d.out, page, stored(), why, sizeof why)) {
        say("read: %s", why);
        ok = false;
      }
      if (ok) ++j.tally.pages;
    }
    if (ok) ++j.tally.blocks;
    progress_update(j.progress, b - first + 1, count, "blocks");
    if (front::interrupted_by() != 0) ok = false;
  }
  std::free(page);
  // A backup cut short leaves no file.
  ok = close_destination(j, d, ok) && ok;
  return finish(j, ok, SummaryKind::kRawRead);
}

namespace {

// write --raw's FILE, read a block at a time.
struct Source {
  const char* path;
  const char* name;  // for the lines
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;  // a regular file's
};

// Opens FILE and, for a regular file, checks that it holds whole blocks. kDone, or the exit
// status after the line.
int open_source(Job& j, Source& s) {
  if (!check_input(j, s.path)) return kUsage;
  const bool standard = std::strcmp(s.path, "-") == 0;
  s.name = standard ? "standard input" : s.path;
  s.fd = standard ? STDIN_FILENO : open(s.path, O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) {
    say("write: %s: %s", s.path, std::strerror(errno));
    return kUsage;
  }
  struct stat st {};
  if (fstat(s.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    say("write: %s: %s", s.name, S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
    return kUsage;
  }
  s.regular = S_ISREG(st.st_mode);
  if (!s.regular) return kDone;
  s.size = static_cast<std::uint64_t>(st.st_size);
  if (s.size % block_stored() != 0) {
    say("write: %s holds %llu bytes: not whole blocks of %u pages of %zu bytes as stored "
        "(%d main, %d spare)",
        s.name, static_cast<unsigned long long>(s.size), ppb(), stored(), nand_geometry.pagesize,
        nand_geometry.oobsize);
    return kUsage;
  }
  return kDone;
}

void close_source(Source& s) {
  if (s.fd > STDIN_FILENO) close(s.fd);
  s.fd = -1;
}

enum class Got { block, end, failed };

// The next block of FILE into `block`.
Got next_block(const Source& s, std::uint8_t* block) {
  std::size_t have = 0;
  const std::size_t want = block_stored();
  while (have < want) {
    const ssize_t n = read(s.fd, block + have, want - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR && front::interrupted_by() == 0) continue;
    if (n < 0) {
      say("write: %s: %s", s.name, std::strerror(errno));
      return Got::failed;
    }
    if (have == 0) return Got::end;
    say("write: %s ends %zu bytes into a block: not whole blocks of %u pages of %zu bytes; the "
        "rest not written",
        s.name, have, ppb(), stored());
    return Got::failed;
  }
  return Got::block;
}

// What a restore's read back found.
struct Readback {
  std::uint32_t listed = 0;  // pages said to differ
};

// Reads the block back raw and compares it with its copy; false when a page differs.
bool read_back(Job& j, Readback& r, const Source& s, std::uint64_t block, const std::uint8_t* copy,
               std::uint8_t* page) {
  bool same = true;
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    const std::uint8_t* want = copy + std::size_t{p} * stored();
    nand_read_raw_page(static_cast<std::uint32_t>(number), page);
    const Comparison c = compare_stored(page, want);
    if (c.bits == 0) continue;
    if (c.within()) {
      j.tally.flipped += c.bits;
      note(
          "write: %s read back with %u flipped bits, at most %d in a step: the chip's own bit "
          "errors",
          page_place(number).text, c.bits, kNormalStepStrength);
      continue;
    }
    same = false;
    ++j.tally.differing;
    if (++r.listed > kListedDifferences) continue;
    char at[80];
    byte_text(c.first, at, sizeof at);
    say("write: %s differs from %s in %u bits (%u in one step), the first at %s: 0x%02x read, "
        "0x%02x in the file",
        page_place(number).text, s.name, c.bits, c.worst, at, page[c.first], want[c.first]);
  }
  return same;
}

// Restores one block from its copy; false when the block was not restored as its copy.
bool restore_block(Job& j, Readback& r, const Source& s, std::uint64_t block,
                   const std::uint8_t* copy, std::uint8_t* page) {
  const Place place = block_place(block);
  const bool bad = tests_bad(block);
  if (!in_time(j, place)) return false;
  if (bad) {
    say("write: %s tests bad on the chip: left alone, its data not written", place.text);
    ++j.tally.passed_over;
    return false;
  }
  const bool erased = nand_erase_block(static_cast<std::int32_t>(block)) == 0;
  if (!in_time(j, place)) return false;
  if (!erased) {
    say("write: %s did not erase: not programmed; it is not marked bad (markbad %s marks it)",
        place.text, offset_text(block * chip_bytes(-1).block).text);
    return false;
  }
  if (copy_marked_bad(copy)) {
    ++j.tally.bad;
    if (!j.mark_bad) {
      note("write: %s is marked bad in %s: not programmed, left erased (--mark-bad marks it)",
           place.text, s.name);
      return true;
    }
    note("write: %s is marked bad in %s: not programmed", place.text, s.name);
    return mark_block(j, block);
  }
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    const std::uint8_t* data = copy + std::size_t{p} * stored();
    if (j.skip_ff && all_erased(data, stored())) continue;
    const bool programmed = nand_program_raw_page(static_cast<std::uint32_t>(number), data) == 0;
    if (!in_time(j, page_place(number))) return false;
    if (!programmed) {
      say("write: %s failed to program: the rest of its block not programmed",
          page_place(number).text);
      return false;
    }
    ++j.tally.pages;
  }
  ++j.tally.blocks;
  return read_back(j, r, s, block, copy, page);
}

}  // namespace

// write --raw: erases, programs and (with --mark-bad) marks the blocks from OFFSET that FILE
// covers; reads FILE.
int op_write_raw(Job& j) {
  Span span;
  if (!place_arg(j, 0, Boundary::block, span) || !marks_are_safe(j)) return kUsage;
  const std::uint64_t bytes = chip_sizes(j).block;
  const std::uint64_t first = span.offset / bytes;
  Source s{j.args[1], j.args[1]};
  int opened = open_source(j, s);
  // A regular FILE's blocks are known; from a pipe the restore may run to the end.
  span.length = s.regular ? s.size / block_stored() * bytes : 0;
  if (opened == kDone && !span_writable(j, span)) opened = kUsage;
  std::uint64_t end = j.blocks >= 0 && static_cast<std::uint64_t>(j.blocks) < block_limit()
                          ? static_cast<std::uint64_t>(j.blocks)
                          : block_limit();
  const char* end_name = j.blocks >= 0 ? "the chip's end" : "the end the row bytes address";
  char part_end[96];
  if (span.part != nullptr && front::parts_end(*span.part) / bytes < end) {
    end = front::parts_end(*span.part) / bytes;
    std::snprintf(part_end, sizeof part_end, "the end of partition %s", span.part->name);
    end_name = part_end;
  }
  if (opened == kDone && s.regular && s.size / block_stored() > end - first) {
    say("write: %s holds %llu blocks: %llu fit from %s to %s", s.name,
        static_cast<unsigned long long>(s.size / block_stored()),
        static_cast<unsigned long long>(end - first), block_place(first).text, end_name);
    opened = kUsage;
  }
  if (opened != kDone) {
    close_source(s);
    return opened;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(block_stored() + stored()));
  if (block == nullptr) {
    say("write: out of memory for a block of %zu bytes", block_stored());
    close_source(s);
    return kFailed;
  }
  const std::uint64_t count = s.regular ? s.size / block_stored() : end - first;
  progress_start(j.progress, j.quiet || j.verbose, "write: restore");
  bool ran = go_ahead(j);  // false once the run cannot go on
  bool ok = ran;
  Readback r;
  for (std::uint64_t b = first; ran && b < first + count; ++b) {
    const Got got = next_block(s, block);
    if (got == Got::end) break;
    ran = got == Got::block && on_chip_block(j, b);
    // A block the chip refused is named and the rest go on, a backup being positional.
    if (ran && !restore_block(j, r, s, b, block, block + block_stored())) {
      ok = false;
      ran = nand_wait_faults() == 0;
    }
    if (s.regular) progress_update(j.progress, b - first + 1, count, "blocks");
    if (front::interrupted_by() != 0) ran = false;
  }
  ok = ok && ran;
  if (r.listed > kListedDifferences) {
    say("write: %u more pages differ", r.listed - kListedDifferences);
  }
  std::free(block);
  close_source(s);
  return finish(j, ok, SummaryKind::kRawWrite);
}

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

struct Pattern {
  const char* name;
  int fill;  // the byte, or -1 for the seeded pattern
};
constexpr Pattern kPatterns[] = {{"0x55", 0x55}, {"0xaa", 0xAA}, {"random", -1}};

void pattern_page(const Pattern& pattern, std::uint64_t page, std::uint8_t* out) {
  if (pattern.fill >= 0) {
    std::memset(out, pattern.fill, stored());
  } else {
    random_pattern(page, out);
  }
  // The byte a 16-bit bus does not move stays erased.
  if (moved() < stored()) out[stored() - 1] = kErased;
}

// Buffers of a block test: the page meant and the page read.
struct TestPages {
  std::uint8_t* want;
  std::uint8_t* read;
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
    nand_read_raw_page(static_cast<std::uint32_t>(number), t.read);
    const Comparison c = compare_stored(t.read, t.want);
    if (c.within()) {
      j.tally.flipped += c.bits;
      continue;
    }
    char at[80];
    byte_text(c.first, at, sizeof at);
    if (pattern == nullptr) {
      say("test: %s failed: it does not read erased after its erase, %u bits (%u in one step) "
          "not 1, the first at %s",
          page_place(number).text, c.bits, c.worst, at);
    } else {
      say("test: %s failed: the pattern %s read back with %u bits (%u in one step) wrong, the "
          "first at %s: 0x%02x read, 0x%02x programmed",
          page_place(number).text, pattern->name, c.bits, c.worst, at, t.read[c.first],
          t.want[c.first]);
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

}  // namespace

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
  auto* buffers = static_cast<std::uint8_t*>(std::malloc(2 * stored()));
  if (buffers == nullptr) {
    say("test: out of memory for two pages of %zu bytes", stored());
    return kFailed;
  }
  TestPages t{buffers, buffers + stored()};
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  bool ran = go_ahead(j);  // false once the run cannot go on
  for (std::uint64_t b = first; ran && b < first + count; ++b) {
    // Between two blocks: the one before ended with its last erase, no pattern left on it.
    if (stopped_before(j, first, b, "tested")) {
      ran = false;
      break;
    }
    const Place place = block_place(b);
    const bool bad = tests_bad(b);
    ran = in_time(j, place);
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
