// vandrel-nand's read and verify: a run read in pieces a block holds, compared with FILE or
// copied to it; the read back of a write is the same compare.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/files.h"
#include "front/memory.h"
#include "front/refusals.h"
#include "front/standard.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"
#include "nandtool/job.h"
#include "nandtool/pages.h"
#include "nandtool/places.h"

namespace nandtool {

namespace {

// Pages of a verify that are listed one by one; the rest are counted.
constexpr std::uint32_t kListedMismatches = 10;

}  // namespace

// A block a run passed over.
void say_passed_over(const char* op, std::uint64_t block) {
  note("%s: %s tests bad: passed over", op, block_place(block).text);
}

namespace {

// Says, for each page with an uncorrectable step the driver recorded since `told` of them
// were said, where it is; `told` moves on.
void tell_uncorrectable(const Job& j, std::uint32_t& told) {
  const EccStats& e = nand_ecc_stats;
  for (; told < e.uncorrectable_pages; ++told) {
    if (told >= static_cast<std::uint32_t>(kEccRecordPages)) {
      note("%s: %u more %s with a step that could not be corrected", j.op,
           e.uncorrectable_pages - told, noun(e.uncorrectable_pages - told, "page", "pages"));
      told = e.uncorrectable_pages;
      return;
    }
    say("%s: %s has a step that could not be corrected", j.op, page_place(e.bad_pages[told]).text);
  }
}

// The blocks a piece passed over, from `first`: each said (with `tell`), but one that tests
// bad without a full mark and holds data, which ends the run; false then. Its marker may
// have flipped: passed over, it would shift the rest of the file.
bool passed_over_hold_nothing(Job& j, std::uint64_t first, std::uint32_t passed, bool tell) {
  for (std::uint64_t b = first; b < first + passed; ++b) {
    const std::uint32_t block = static_cast<std::uint32_t>(b);
    if (verdict_of(j.verdicts, block) == Verdict::bad && block_holds_data(block)) {
      say("%s: %s tests bad but holds data: its marker may have flipped", j.op,
          block_place(b).text);
      return false;
    }
    if (tell) say_passed_over(j.op, b);
  }
  return true;
}

}  // namespace

RunEnd read_run(Job& j, std::uint64_t start, std::uint32_t count, PieceSink sink, void* context,
                bool tell_passed) {
  const std::uint32_t boot_pages = static_cast<std::uint32_t>(boot_data_pages());
  const std::uint32_t piece_pages = ppb() > boot_pages ? ppb() : boot_pages;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(std::size_t{piece_pages} * pagesize()));
  if (buffer == nullptr) {
    say("%s: out of memory for a block of %u pages", j.op, piece_pages);
    return RunEnd::no_memory;
  }
  RunEnd end = RunEnd::complete;
  std::uint64_t current = start;
  std::uint32_t done = 0;
  std::uint32_t told = nand_ecc_stats.uncorrectable_pages;
  std::int64_t last_read = static_cast<std::int64_t>(start) - 1;
  while (done < count && end == RunEnd::complete) {
    if (stop_signal() != 0) {
      // Between two pieces: the reads so far are whole.
      char text[128];
      pages_done(start, last_read, tell_passed ? "read" : "read back", text, sizeof text);
      say_interrupted(j, page_place(current), text);
      end = RunEnd::interrupted;
      break;
    }
    const bool boot = current < boot_limit();
    std::uint32_t want = count - done;
    if (boot) {
      if (want > boot_pages) want = boot_pages;
    } else if (want > ppb() - current % ppb()) {
      want = static_cast<std::uint32_t>(ppb() - current % ppb());
    }
    // A partition bounds the run as the chip's end does: its bad blocks are passed over
    // inside it.
    if (!boot && want > 0 && current + want > run_end(j)) {
      want = current < run_end(j) ? static_cast<std::uint32_t>(run_end(j) - current) : 0;
    }
    const RunStats before = nand_run_stats;
    if (want > 0) {
      (void)nand_read_pages_overlapped(buffer, static_cast<std::uint32_t>(current), want,
                                       {.bad = verdict_bad, .context = &j.verdicts});
    }
    const std::uint32_t got = nand_run_stats.pages - before.pages;
    const std::uint32_t passed = nand_run_stats.passed_over - before.passed_over;
    j.tally.passed_over += passed;
    tell_uncorrectable(j, told);
    // A piece begins at a block's first page: the blocks passed over follow it.
    if (!passed_over_hold_nothing(j, current / ppb(), passed, tell_passed)) {
      end = RunEnd::holds_data;
      break;
    }
    const std::uint64_t first = boot ? 0 : current + std::uint64_t{passed} * ppb();
    if (got > 0 && !sink(context, {buffer, done, got, boot, first})) end = RunEnd::sink_failed;
    done += got;
    if (got > 0) last_read = boot ? boot_limit() - 1 : static_cast<std::int64_t>(first + got - 1);
    current = boot ? 2 * std::uint64_t{ppb()} : first + got;
    if ((got < want || want == 0) && end == RunEnd::complete) {
      const ByteText at = offset_text(current * pagesize());
      if ((j.within != nullptr || j.to_partition_end) && current >= run_end(j)) {
        // A read of a whole partition ends there: its bad blocks held nothing.
        if (!j.to_partition_end) {
          const unsigned long long left = std::uint64_t{count - done} * pagesize();
          say("%s: the run stopped at %s, the end of partition %s: %llu %s not read", j.op, at.text,
              j.within->name, left, noun(left, "byte", "bytes"));
        }
        end = RunEnd::partition_end;
        break;
      } else if (chip_bounds()) {
        char size[160];
        chip_size_text(j, size, sizeof size);
        say("%s: the run stopped at %s, the chip's end: %s", j.op, at.text, size);
      } else {
        say("%s: the run stopped at %s: %d row bytes address no page beyond %llu", j.op, at.text,
            nand_geometry.row, static_cast<unsigned long long>(page_limit() - 1));
      }
      end = RunEnd::short_of_chip;
    }
    j.tally.pages = done;
    progress_update(j.progress, done, count, "pages");
  }
  std::free(buffer);
  return end;
}

namespace {

std::uint64_t page_of(const Piece& p, std::uint32_t i) {
  return p.boot ? 2 * std::uint64_t{p.slot + i} : p.page + i;
}

// What a verify compares against, and what it found.
struct Compare {
  const Job* job;
  const char* name;  // the file, for the lines
  const std::uint8_t* data;
  std::size_t size;
  std::uint32_t differing;  // pages
};

bool compare_piece(void* context, const Piece& p) {
  auto& c = *static_cast<Compare*>(context);
  for (std::uint32_t i = 0; i < p.pages; ++i) {
    const std::uint64_t at = std::uint64_t{p.slot + i} * pagesize();
    if (at >= c.size) break;
    const std::size_t n = c.size - at < pagesize() ? c.size - at : pagesize();
    const std::uint8_t* read = p.data + std::size_t{i} * pagesize();
    const std::uint8_t* want = c.data + at;
    if (std::memcmp(read, want, n) == 0) continue;
    std::size_t first = 0;
    while (read[first] == want[first]) ++first;
    std::size_t bytes = 0;
    for (std::size_t b = first; b < n; ++b) bytes += read[b] != want[b];
    if (++c.differing <= kListedMismatches) {
      say("%s: %s differs from %s in %zu %s, the first at byte %zu (offset %llu in the "
          "file): 0x%02x read, 0x%02x in the file",
          c.job->op, page_place(page_of(p, i)).text, c.name, bytes, noun(bytes, "byte", "bytes"),
          first, static_cast<unsigned long long>(at + first), read[first], want[first]);
    }
  }
  return true;
}

}  // namespace

// Reads from `start` and compares with the data; true when everything read back whole.
bool verify_data(Job& j, std::uint64_t start, const char* name, const std::uint8_t* data,
                 std::size_t size, bool tell_passed) {
  const std::uint32_t count = static_cast<std::uint32_t>((size + pagesize() - 1) / pagesize());
  Compare c{&j, std::strcmp(name, "-") == 0 ? "standard input" : name, data, size, 0};
  const RunEnd end = read_run(j, start, count, compare_piece, &c, tell_passed);
  take_ecc_counts(j);
  if (c.differing > kListedMismatches) {
    const std::uint32_t more = c.differing - kListedMismatches;
    say("%s: %u more %s", j.op, more, noun(more, "page differs", "pages differ"));
  }
  if (j.tally.uncorrectable > 0) {
    say("%s: %u %s could not be corrected", j.op, j.tally.uncorrectable,
        noun(j.tally.uncorrectable, "step", "steps"));
  }
  const bool in_time = no_timeouts(j);
  return end == RunEnd::complete && c.differing == 0 && j.tally.uncorrectable == 0 && in_time;
}

// Reads FILE for a write or a verify from `page`: at most what the row bytes address from
// there, or the chip or the partition holds. kDone with the data, else the exit status.
int read_input(Job& j, const char* path, std::uint64_t page, front::Input& in) {
  if (!check_input(j, path)) return kUsage;
  char why[front::kWhySize];
  std::size_t limit = bytes_from(j, page);
  // A FILE held whole must fit the memory there is: a pipe or device that goes on (/dev/zero)
  // is refused once it passes that, not read until the process is killed.
  std::uint64_t memory = front::memory_free() / 2;
  if (input_limit != 0 && (memory == 0 || input_limit < memory)) memory = input_limit;
  const bool memory_bound = memory > 0 && memory < limit;
  if (memory_bound) limit = static_cast<std::size_t>(memory);
  const front::FileStatus status = front::input_read(path, limit, in, why, sizeof why);
  if (status == front::FileStatus::ok) return kDone;
  if (in.too_large && memory_bound) {
    say("%s: %s holds more than %zu bytes, the most this run holds in memory", j.op, path, limit);
  } else if (in.too_large && j.within != nullptr) {
    say("%s: %s holds more than the %s that partition %s holds from %s", j.op, path,
        size_text(limit).text, j.within->name, offset_text(page * pagesize()).text);
  } else if (in.too_large && chip_bounds()) {
    char size[160];
    chip_size_text(j, size, sizeof size);
    say("%s: %s holds more than the %s from %s to the chip's end: %s", j.op, path,
        size_text(limit).text, offset_text(page * pagesize()).text, size);
  } else if (in.too_large) {
    say("%s: %s holds more than the %s from %s that %d row bytes address", j.op, path,
        size_text(limit).text, offset_text(page * pagesize()).text, nand_geometry.row);
  } else {
    say("%s: %s", j.op, why);
  }
  return status == front::FileStatus::refused ? kUsage : kFailed;
}

// An empty FILE would write or verify nothing while the run said it was done: refused.
// True when it holds a byte.
bool holds_data(const Job& j, const char* path, front::Input& in, const char* verb) {
  if (in.size > 0) return true;
  say("%s: %s is empty: nothing to %s", j.op, std::strcmp(path, "-") == 0 ? "standard input" : path,
      verb);
  front::input_free(in);
  return false;
}

namespace {

// A read's FILE and the bytes it still takes: exactly LENGTH, the last page cut.
struct Copy {
  front::Output* out;
  std::uint64_t left;
};

bool write_piece(void* context, const Piece& p) {
  auto& c = *static_cast<Copy*>(context);
  char why[front::kWhySize];
  std::uint64_t n = std::uint64_t{p.pages} * pagesize();
  if (n > c.left) n = c.left;
  c.left -= n;
  if (front::output_write(*c.out, p.data, static_cast<std::size_t>(n), why, sizeof why)) {
    return true;
  }
  say("read: %s", why);
  return false;
}

}  // namespace

int op_read(Job& j) {
  Span s;
  const bool length = j.nargs == 3;
  if (!range_arg(j, 0, length, Boundary::page, Boundary::byte, s)) return kUsage;
  j.within = s.inside;
  const std::uint64_t page = s.offset / pagesize();
  // A partition read whole from 0 holds what a run takes there: the boot area's data first.
  const std::uint64_t most = std::uint64_t{pages_from(j, page)} * pagesize();
  const bool to_end = length ? s.to_end : s.part != nullptr;
  if (to_end && s.length > most) s.length = most;
  j.to_partition_end = to_end;
  if (s.length > most) {
    say("read: LENGTH %s from %s is more than the %s a run reads there", j.args[1],
        offset_text(s.offset).text, size_text(most).text);
    return kUsage;
  }
  const std::uint32_t count = static_cast<std::uint32_t>((s.length + pagesize() - 1) / pagesize());
  const char* path = j.args[j.nargs - 1];
  if (!layout_is_safe(j) || !start_is_safe(j, page)) return kUsage;
  if (check_destination(j, path) != kDone) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  Destination d;
  if (!open_destination(j, path, d)) return finish(j, false);
  bool ok = go_ahead(j);
  RunEnd end = RunEnd::no_memory;
  if (ok) {
    Copy c{d.out, s.length};
    end = read_run(j, page, count, write_piece, &c, true);
    take_ecc_counts(j);
  }
  // Pages with steps that could not be corrected are still written as read: what a recovery
  // needs. A run that stopped short leaves no partial file.
  const bool whole =
      ok && (end == RunEnd::complete || (to_end && end == RunEnd::partition_end)) && no_timeouts(j);
  if (whole && j.tally.uncorrectable > 0) {
    say("read: %u %s could not be corrected: %s holds %s as read", j.tally.uncorrectable,
        noun(j.tally.uncorrectable, "step", "steps"), path,
        noun(j.tally.uncorrectable, "its page", "those pages"));
  }
  ok = close_destination(j, d, whole) && whole && j.tally.uncorrectable == 0;
  return finish(j, ok);
}

int op_verify(Job& j) {
  Span s;
  if (!place_arg(j, 0, Boundary::page, s)) return kUsage;
  j.within = s.inside;
  const std::uint64_t page = s.offset / pagesize();
  if (!layout_is_safe(j) || !start_is_safe(j, page)) return kUsage;
  const char* path = j.args[1];
  front::Input in;
  const int read = read_input(j, path, page, in);
  if (read == kUsage || (read == kDone && !holds_data(j, path, in, "verify"))) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  bool ok = read == kDone && go_ahead(j);
  if (ok) ok = verify_data(j, page, path, in.data, in.size, true);
  front::input_free(in);
  return finish(j, ok);
}

}  // namespace nandtool
