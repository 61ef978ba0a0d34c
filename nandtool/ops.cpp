// vandrel-nand's page operations, write, read and verify, which run the driver's run program
// and run read over the pages and FILEs they name, and the checks, files and summary that
// every operation shares. Each checks everything (arguments, geometry, files) before it
// touches a register or creates a file, then runs the driver and sums up.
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
#include "nandtool/places.h"

namespace nandtool {

namespace {

// Pages of a verify that are listed one by one; the rest are counted.
constexpr std::uint32_t kListedMismatches = 10;

std::uint32_t pagesize() {
  return static_cast<std::uint32_t>(nand_geometry.pagesize);
}
std::uint32_t ppb() {
  return static_cast<std::uint32_t>(nand_geometry.ppb);
}
// Pages 0 to this less one are the boot area; its data pages are the even ones.
std::uint32_t boot_limit() {
  return 2 * static_cast<std::uint32_t>(boot_data_pages());
}
// "... lie past the chip's end: it has ..." for `what`, when the chip's size is known.
void say_past_end(const Job& j, const char* what) {
  char size[160];
  chip_size_text(j, size, sizeof size);
  say("%s: %s past the chip's end: %s", j.op, what, size);
}

}  // namespace

std::uint64_t block_limit() {
  const std::uint64_t blocks = page_limit() / ppb();
  return blocks < INT32_MAX ? blocks : INT32_MAX;
}

bool on_chip_block(const Job& j, std::uint64_t block) {
  if (j.blocks < 0 || block < static_cast<std::uint64_t>(j.blocks)) return true;
  char what[96];
  std::snprintf(what, sizeof what, "%s lies", block_place(block).text);
  say_past_end(j, what);
  return false;
}

bool number(const Job& j, int i, const char* name, std::uint64_t lo, std::uint64_t hi,
            std::uint64_t& out, const char* range_note) {
  std::int64_t v = 0;
  if (read_number(j.args[i], static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi), v)) {
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  begin_line();
  std::fprintf(stderr, "%s: %s ", j.op, name);
  print_quoted(stderr, j.args[i]);
  std::fprintf(stderr, " is not a number from %llu to %llu%s", static_cast<unsigned long long>(lo),
               static_cast<unsigned long long>(hi), range_note);
  end_line();
  return false;
}

namespace {

bool refused_by(const Job& j, bool (*rule)(char*, std::size_t)) {
  char why[256];
  if (!rule(why, sizeof why)) return false;
  say("%s: %s", j.op, why);
  return true;
}

// The normal page layout's parity must lie in the spare bytes that move.
bool layout_is_safe(const Job& j) {
  return !refused_by(j, refuse_parity_layout);
}

// Pages 1 to the boot area's end hold the boot format, which only a run from page 0 handles.
bool start_is_safe(const Job& j, std::uint64_t page) {
  char why[256];
  if (!refuse_boot_start(static_cast<std::uint32_t>(page), why, sizeof why)) return true;
  say("%s: %s", j.op, why);
  return false;
}

// The first page past a run's reach: the partition's end it stays in, else the chip's.
std::uint64_t run_end(const Job& j) {
  if (j.within == nullptr) return end_page();
  const std::uint64_t end = front::parts_end(*j.within) / pagesize();
  return end < end_page() ? end : end_page();
}

// Pages a run from `page` can take before the row bytes end, or the chip's or its partition's
// end when that comes first: from page 0 the boot area's data pages and everything after it.
std::uint64_t pages_from(const Job& j, std::uint64_t page) {
  const std::uint64_t limit = run_end(j);
  if (page != 0) return limit - page;
  const std::uint64_t after = 2 * std::uint64_t{ppb()};
  return boot_data_pages() + (limit > after ? limit - after : 0);
}

std::uint64_t bytes_from(const Job& j, std::uint64_t page) {
  std::uint64_t pages = pages_from(j, page);
  if (pages > UINT32_MAX) pages = UINT32_MAX;
  const std::uint64_t bytes = pages * pagesize();
  return bytes < SIZE_MAX ? bytes : SIZE_MAX;
}

void take_ecc_counts(Job& j) {
  j.tally.corrected = nand_ecc_stats.corrected_bits;
  j.tally.uncorrectable = nand_ecc_stats.uncorrectable_steps;
}

}  // namespace

bool marks_are_safe(const Job& j) {
  return !refused_by(j, refuse_mark_position);
}

void say_interrupted(const Job& j, const Place& at, const char* done) {
  say("%s: interrupted at %s: %s", j.op, at.text, done);
}

namespace {

// The characters an snprintf into `size` bytes kept (it returns those it would have written).
int kept(int written, std::size_t size) {
  return written < 0                                ? 0
         : static_cast<std::size_t>(written) < size ? written
                                                    : static_cast<int>(size) - 1;
}

// "UNITs A to B (0xX up to 0xY)": a span and the bytes it covers, `each` bytes a unit.
int span_text(char* out, std::size_t size, const char* unit, std::uint64_t first,
              std::uint64_t last, std::uint64_t each) {
  return kept(
      std::snprintf(out, size, "%ss %llu to %llu (%s up to %s)", unit,
                    static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                    offset_text(first * each).text, offset_text((last + 1) * each).text),
      size);
}

}  // namespace

void blocks_done(std::uint64_t first, std::uint64_t at, const char* verb, char* out,
                 std::size_t size) {
  if (at <= first) {
    std::snprintf(out, size, "no block %s", verb);
    return;
  }
  const int used = span_text(out, size, "block", first, at - 1, std::uint64_t{ppb()} * pagesize());
  std::snprintf(out + used, size - static_cast<std::size_t>(used), " %s", verb);
}

bool stopped_before(const Job& j, std::uint64_t first, std::uint64_t at, const char* verb) {
  if (stop_signal() == 0) return false;
  char done[128];
  blocks_done(first, at, verb, done, sizeof done);
  say_interrupted(j, block_place(at), done);
  return true;
}

// "pages A to B (0xX up to 0xY) VERB", "no page VERB" when `last` is before `first`.
void pages_done(std::uint64_t first, std::int64_t last, const char* verb, char* out,
                std::size_t size) {
  // `first` is UINT64_MAX when no page was reached: none either.
  if (last < 0 || static_cast<std::uint64_t>(last) < first) {
    std::snprintf(out, size, "no page %s", verb);
    return;
  }
  const int used =
      span_text(out, size, "page", first, static_cast<std::uint64_t>(last), pagesize());
  std::snprintf(out + used, size - static_cast<std::size_t>(used), " %s", verb);
}

bool no_timeouts(const Job& j) {
  if (nand_wait_stats.timeouts == 0) return true;
  say("%s: the chip's ready line stayed busy (%u waits gave up): pages read then may not be "
      "what the chip holds",
      j.op, nand_wait_stats.timeouts);
  return false;
}

int finish(Job& j, bool ok, SummaryKind kind, const char* where) {
  progress_end(j.progress);
  print_summary(j.op, !ok, j.tally, kind, where);
  return ok ? kDone : kFailed;
}

bool check_input(Job& j, const char* path) {
  char why[front::kWhySize];
  front::FileId id;
  if (!front::file_id(path, id, why, sizeof why)) {
    say("%s: %s", j.op, why);
    return false;
  }
  for (std::size_t i = 0; i < avoided_count; ++i) {
    if (!front::same_file(id, avoided_files[i])) continue;
    say("%s: %s: is the same file as %s", j.op, path,
        avoided_files[i].role != nullptr ? avoided_files[i].role : "one the run uses");
    return false;
  }
  return true;
}

int check_destination(Job& j, const char* path) {
  char why[front::kWhySize];
  if (std::strcmp(path, "-") == 0) return kDone;
  if (front::output_check(path, avoided_files, avoided_count, why, sizeof why)) return kDone;
  say("%s: %s", j.op, why);
  return kUsage;
}

bool open_destination(Job& j, const char* path, Destination& d) {
  char why[front::kWhySize];
  if (std::strcmp(path, "-") == 0) {
    d.out = &j.streams.out;
    return true;
  }
  if (front::output_open(path, d.file, why, sizeof why)) return true;
  say("%s: %s", j.op, why);
  return false;
}

bool close_destination(Job& j, Destination& d, bool ok) {
  char why[front::kWhySize];
  bool committed = true;
  // The driver's lines so far come out before the product's last bytes, as on a terminal.
  front::standard_output_flush();
  if (ok) {
    committed = front::output_commit(*d.out, why, sizeof why);
  } else {
    front::output_abandon(*d.out);
  }
  if (!committed) say("%s: %s", j.op, why);
  return committed;
}

int text_product(Job& j, bool (*produce)(Job&, std::FILE*), SummaryKind kind, bool (*kept)(Job&)) {
  Destination d;
  bool ok = open_destination(j, "-", d) && go_ahead(j);
  if (ok) ok = produce(j, d.out->file);
  ok = close_destination(j, d, ok) && ok;
  if (ok && kept != nullptr) ok = kept(j);
  return finish(j, ok, kind);
}

namespace {

// A run read in pieces that a block holds, so that memory stays one block whatever the count:
// the boot area in one piece from page 0, then the rest of the first block, then a block at a
// time. Each piece is one call of the run read, which tests a block at its first page and
// passes over it when bad, as one long run does.
struct Piece {
  const std::uint8_t* data;
  std::uint32_t slot;   // the first page's place in the run
  std::uint32_t pages;  // pages delivered
  bool boot;            // the boot area: slot i is page 2 i
  std::uint64_t page;   // otherwise the first page's number; the rest follow it
};
using PieceSink = bool (*)(void* context, const Piece& piece);

// partition_end: the run came to its partition's end, short of its count.
enum class RunEnd { complete, short_of_chip, partition_end, sink_failed, no_memory, interrupted };

// A block a run passed over.
void say_passed_over(const char* op, std::uint64_t block) {
  note("%s: %s tests bad: passed over", op, block_place(block).text);
}

// Says, for each page with an uncorrectable step the driver recorded since `told` of them
// were said, where it is; `told` moves on.
void tell_uncorrectable(const Job& j, std::uint32_t& told) {
  const EccStats& e = nand_ecc_stats;
  for (; told < e.uncorrectable_pages; ++told) {
    if (told >= static_cast<std::uint32_t>(kEccRecordPages)) {
      note("%s: %u more pages with a step that could not be corrected", j.op,
           e.uncorrectable_pages - told);
      told = e.uncorrectable_pages;
      return;
    }
    say("%s: %s has a step that could not be corrected", j.op, page_place(e.bad_pages[told]).text);
  }
}

// `tell_passed`: say each block the run passes over (a write's read back passes over the
// blocks the write said).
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
    if (want > 0)
      (void)nand_read_pages_overlapped(buffer, static_cast<std::uint32_t>(current), want);
    const std::uint32_t got = nand_run_stats.pages - before.pages;
    const std::uint32_t passed = nand_run_stats.passed_over - before.passed_over;
    j.tally.passed_over += passed;
    // A piece begins at a block's first page: the blocks passed over follow it.
    for (std::uint32_t i = 0; tell_passed && i < passed; ++i) {
      say_passed_over(j.op, current / ppb() + i);
    }
    tell_uncorrectable(j, told);
    const std::uint64_t first = boot ? 0 : current + std::uint64_t{passed} * ppb();
    if (got > 0 && !sink(context, {buffer, done, got, boot, first})) end = RunEnd::sink_failed;
    done += got;
    if (got > 0) last_read = boot ? boot_limit() - 1 : static_cast<std::int64_t>(first + got - 1);
    current = boot ? 2 * std::uint64_t{ppb()} : first + got;
    if ((got < want || want == 0) && end == RunEnd::complete) {
      const ByteText at = offset_text(current * pagesize());
      if (j.within != nullptr && current >= run_end(j)) {
        // A read of a whole partition ends there: its bad blocks held nothing.
        if (!j.to_partition_end) {
          say("%s: the run stopped at %s, the end of partition %s: %llu bytes not read", j.op,
              at.text, j.within->name,
              static_cast<unsigned long long>(std::uint64_t{count - done} * pagesize()));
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
      say("%s: %s differs from %s in %zu bytes, the first at byte %zu (offset %llu in the "
          "file): 0x%02x read, 0x%02x in the file",
          c.job->op, page_place(page_of(p, i)).text, c.name, bytes, first,
          static_cast<unsigned long long>(at + first), read[first], want[first]);
    }
  }
  return true;
}

// Reads from `start` and compares with the data; true when everything read back whole.
bool verify_data(Job& j, std::uint64_t start, const char* name, const std::uint8_t* data,
                 std::size_t size, bool tell_passed) {
  const std::uint32_t count = static_cast<std::uint32_t>((size + pagesize() - 1) / pagesize());
  Compare c{&j, std::strcmp(name, "-") == 0 ? "standard input" : name, data, size, 0};
  const RunEnd end = read_run(j, start, count, compare_piece, &c, tell_passed);
  take_ecc_counts(j);
  if (c.differing > kListedMismatches) {
    say("%s: %u more pages differ", j.op, c.differing - kListedMismatches);
  }
  if (j.tally.uncorrectable > 0) {
    say("%s: %u steps could not be corrected", j.op, j.tally.uncorrectable);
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

// A write's run as it goes: each block the run will program into is erased first (a block of
// the boot area, which the run does not test, must test good); each block passed over or
// retired is said where the run comes past it; and where the data went is kept.
struct Writing {
  Job* job;
  std::uint32_t total;     // pages of the run, for the progress line
  bool boot;               // a run from page 0
  std::uint64_t expected;  // the page the run comes to next, unless it leaves a block
  bool reached = false;    // the run came to a page outside the boot area
  std::uint64_t first_data = UINT64_MAX;  // the first page outside the boot area that kept data
  std::uint64_t last_data = 0;
  std::uint64_t stop = UINT64_MAX;  // the first page past the partition the run stays in
  bool skip_ff = false;             // pages all 0xFF left unprogrammed
};

bool all_ff(const std::uint8_t* data) {
  for (std::uint32_t i = 0; i < pagesize(); ++i) {
    if (data[i] != 0xFF) return false;
  }
  return true;
}

bool retired(std::uint64_t block, std::uint32_t& record) {
  const std::uint32_t n = nand_run_stats.retired < kMaxRetiredBlocks
                              ? nand_run_stats.retired
                              : static_cast<std::uint32_t>(kMaxRetiredBlocks);
  for (record = 0; record < n; ++record) {
    if (nand_run_stats.retired_blocks[record] == block) return true;
  }
  return false;
}

// The run left the pages from w.expected on for `page`: each block from the one expected up
// to the one `page` lies in was retired or passed over as bad.
void tell_left(Writing& w, std::uint64_t page) {
  const char* op = w.job->op;
  for (std::uint64_t b = w.expected / ppb(); b < page / ppb(); ++b) {
    std::uint32_t r = 0;
    const Place place = block_place(b);
    if (!retired(b, r)) {
      say_passed_over(op, b);
      continue;
    }
    if (w.first_data != UINT64_MAX && w.first_data / ppb() == b) w.first_data = UINT64_MAX;
    if (nand_run_stats.retired_for_prepare[r]) {
      note("%s: %s did not erase: retired (marked bad), its data go on in the next block", op,
           place.text);
    } else {
      note(
          "%s: %s retired: %s failed to program; the block was erased and marked bad, its data "
          "go on in the next block",
          op, place.text, page_place(nand_run_stats.retired_pages[r]).text);
    }
  }
}

// What the run does at a page it reached, before anything touches it: each reason to stop or
// to skip the page one check here (a partition's end is page_reached's, before its records).
RunPageAction page_action(const Writing& w, const std::uint8_t* data, bool boot_call) {
  // The program before has had its confirm and its wait: the chip is between operations.
  if (stop_signal() != 0) return RunPageAction::kStop;
  if (boot_call) return RunPageAction::kProgram;
  // An erased page stays erased, for a file system that programs it later.
  if (w.skip_ff && all_ff(data)) return RunPageAction::kSkip;
  return RunPageAction::kProgram;
}

// The run's one page hook.
RunPageAction page_reached(void* context, std::uint32_t page, const std::uint8_t* data) {
  Writing& w = *static_cast<Writing*>(context);
  if (w.boot && page == 0) {
    // The boot area's one call: the run goes on after it, unless it stops.
    const RunPageAction action = page_action(w, data, true);
    if (action != RunPageAction::kStop) w.expected = 2 * std::uint64_t{ppb()};
    return action;
  }
  // A partition's end stops the run before the page or its block is touched.
  if (page >= w.stop) return RunPageAction::kStop;
  if (page == w.expected && w.reached) {
    // The page before kept its data.
    if (w.first_data == UINT64_MAX) w.first_data = page - 1;
    w.last_data = page - 1;
  } else if (page != w.expected) {
    tell_left(w, page);
  }
  w.reached = true;
  w.expected = page + 1;
  progress_update(w.job->progress, nand_run_stats.pages, w.total, "pages");
  return page_action(w, data, false);
}

bool erase_for_write(void* context, std::uint32_t block) {
  Writing& w = *static_cast<Writing*>(context);
  const std::int32_t b = static_cast<std::int32_t>(block);
  if (std::uint64_t{block} * ppb() < boot_limit() && nand_is_bad_block(b) != 0) {
    say("%s: %s of the boot area tests bad: not erased, nothing programmed", w.job->op,
        block_place(block).text);
    return false;
  }
  progress_update(w.job->progress, nand_run_stats.pages, w.total, "pages");
  if (nand_erase_block(b) == 0) return true;
  if (std::uint64_t{block} * ppb() < boot_limit()) {
    say("%s: %s of the boot area did not erase, nothing programmed", w.job->op,
        block_place(block).text);
  }
  return false;
}

// The boot area of a run from page 0 holds what it was given: every one of its pages programmed.
bool boot_kept(const Writing& w) {
  return w.boot && nand_run_stats.pages > 0 && nand_run_stats.boot_failed == 0;
}

// "the data lie in pages 2048 to 4223 (0x400000 up to 0x840000), blocks 32 to 65", after the
// boot area for a run from page 0; empty when no page kept data.
void data_place(const Writing& w, char* out, std::size_t size) {
  const bool boot = boot_kept(w);
  const bool rest = w.first_data != UINT64_MAX;
  out[0] = '\0';
  if (!boot && !rest) return;
  int used =
      kept(std::snprintf(out, size, "the data lie in %s", boot ? "the boot area, " : ""), size);
  const auto blocks = [&](std::uint64_t first, std::uint64_t last) {
    used += span_text(out + used, size - static_cast<std::size_t>(used), "page", first, last,
                      pagesize());
    first /= ppb();
    last /= ppb();
    const std::size_t left = size - static_cast<std::size_t>(used);
    used += kept(first == last ? std::snprintf(out + used, left, ", block %llu",
                                               static_cast<unsigned long long>(first))
                               : std::snprintf(out + used, left, ", blocks %llu to %llu",
                                               static_cast<unsigned long long>(first),
                                               static_cast<unsigned long long>(last)),
                 left);
  };
  if (boot) blocks(0, boot_limit() - 1);
  if (!rest) return;
  if (boot) {
    used += kept(std::snprintf(out + used, size - static_cast<std::size_t>(used), ", and "),
                 size - static_cast<std::size_t>(used));
  }
  blocks(w.first_data, w.last_data);
}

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

namespace {

// The bytes a run from `page` can program into the blocks up to its end that test good: from
// page 0 the boot area's data, then the blocks after its two.
std::uint64_t good_bytes(const Job& j, std::uint64_t page, std::uint32_t& bad) {
  std::uint64_t bytes = 0, first = page / ppb();
  if (page == 0) {
    bytes = std::uint64_t{static_cast<std::uint32_t>(boot_data_pages())} * pagesize();
    first = 2;
  }
  bad = 0;
  for (std::uint64_t b = first; b < run_end(j) / ppb(); ++b) {
    if (nand_is_bad_block(static_cast<std::int32_t>(b)) != 0) {
      ++bad;
    } else {
      bytes += std::uint64_t{ppb()} * pagesize();
    }
  }
  return bytes;
}

}  // namespace

int op_write(Job& j) {
  Span s;
  if (!place_arg(j, 0, Boundary::block, s) || !span_writable(j, s)) return kUsage;
  j.within = s.part;
  const std::uint64_t page = s.offset / pagesize();
  if (!layout_is_safe(j) || !marks_are_safe(j) || !start_is_safe(j, page)) return kUsage;
  if (nand_geometry.eccpos < 2) {
    say("write: eccpos %d puts parity on the marker bytes 0 and 1: every block written would "
        "test bad",
        nand_geometry.eccpos);
    return kUsage;
  }
  if (j.skip_ff && page == 0) {
    say("write: --skip-ff: a write from 0 programs the boot area whole");
    return kUsage;
  }
  const char* path = j.args[1];
  front::Input in;
  const int read = read_input(j, path, page, in);
  if (read == kUsage || (read == kDone && !holds_data(j, path, in, "write"))) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, "write: program");
  if (read != kDone) return finish(j, false);
  const std::uint32_t count = static_cast<std::uint32_t>((in.size + pagesize() - 1) / pagesize());
  // Whole pages, padded with 0xFF; a run from page 0 always takes the boot area's bytes.
  const std::uint32_t boot_pages = static_cast<std::uint32_t>(boot_data_pages());
  const std::uint32_t slots = page == 0 && count < boot_pages ? boot_pages : count;
  const std::size_t padded = std::size_t{slots} * pagesize();
  auto* source = static_cast<std::uint8_t*>(std::realloc(in.data, padded));
  if (source == nullptr) {
    say("write: out of memory for %zu bytes", padded);
    front::input_free(in);
    return finish(j, false);
  }
  in.data = source;
  std::memset(source + in.size, 0xFF, padded - in.size);
  bool ok = go_ahead(j);
  char where[256] = "";
  if (ok && j.within != nullptr) {
    // A partition's bad blocks are known before anything is erased.
    std::uint32_t bad = 0;
    const std::uint64_t room = good_bytes(j, page, bad);
    if (in.size > room) {
      say("write: %s holds %zu bytes, more than the %llu that the good blocks of partition %s "
          "hold (%u of its blocks test bad): nothing erased",
          path, in.size, static_cast<unsigned long long>(room), j.within->name, bad);
      front::input_free(in);
      progress_end(j.progress);
      return kUsage;
    }
  }
  if (ok) {
    Writing w{&j, slots, page == 0, page};
    w.stop = run_end(j);
    w.skip_ff = j.skip_ff;
    // A ready line that stays busy is no fault of a block: the run stops there, marking nothing.
    nand_run_stop_on_timeout = true;
    const std::uint32_t end =
        nand_program_pages(source, static_cast<std::uint32_t>(page), count,
                           {.prepare = erase_for_write, .page = page_reached, .context = &w});
    nand_run_stop_on_timeout = false;
    if (end == w.expected && w.reached) {
      if (w.first_data == UINT64_MAX) w.first_data = end - 1;
      w.last_data = end - 1;
    } else if (end > w.expected && !nand_run_stats.timed_out) {
      tell_left(w, end);
    }
    if (nand_run_stats.boot_failed > 0) {
      say("write: %s of the boot area, or its parity page, failed to program (%u of its %d data "
          "pages): the boot area is not whole",
          page_place(nand_run_stats.boot_failed_page).text, nand_run_stats.boot_failed,
          boot_data_pages());
    }
    data_place(w, where, sizeof where);
    j.tally.pages = nand_run_stats.pages;
    j.tally.passed_over = nand_run_stats.passed_over;
    j.tally.retired = nand_run_stats.retired;
    const std::uint32_t done = nand_run_stats.pages + nand_run_stats.skipped;
    if (nand_run_stats.timed_out) {
      say("write: the ready line stayed busy at %s: nothing marked",
          page_place(nand_run_stats.timeout_page).text);
      ok = false;
    } else if (nand_run_stats.stopped && j.within != nullptr && end >= w.stop) {
      const std::uint64_t kept = std::uint64_t{done} * pagesize();
      say("write: %llu bytes of %s did not fit: blocks retired on the way ran the write to the "
          "end of partition %s at %s; nothing programmed beyond it",
          static_cast<unsigned long long>(in.size - (kept < in.size ? kept : in.size)), path,
          j.within->name, offset_text(front::parts_end(*j.within)).text);
      ok = false;
    } else if (nand_run_stats.stopped) {
      const bool boot = boot_kept(w);
      const std::int64_t last = w.first_data != UINT64_MAX ? static_cast<std::int64_t>(w.last_data)
                                : boot ? static_cast<std::int64_t>(boot_limit()) - 1
                                       : -1;
      const std::uint64_t first = boot ? 0 : w.first_data;
      char text[128];
      pages_done(first, first == UINT64_MAX ? -1 : last, "written", text, sizeof text);
      say_interrupted(j, page_place(end), text);
      ok = false;
    } else if (done < slots) {
      say("write: %u of %u pages programmed: the run ended at %s", nand_run_stats.pages, slots,
          page_place(end).text);
      ok = false;
    }
    if (nand_run_stats.skipped > 0) {
      note("write: %u pages all 0xFF left unprogrammed (--skip-ff)", nand_run_stats.skipped);
    }
  }
  if (ok) {
    // The read back counts its own pages and passes; the summary keeps the write's.
    const Tally written = j.tally;
    progress_start(j.progress, j.quiet || j.verbose, "write: read back");
    ok = verify_data(j, page, path, source, in.size, false);
    j.tally.pages = written.pages;
    j.tally.passed_over = written.passed_over;
  }
  front::input_free(in);
  return finish(j, ok, SummaryKind::kRun, where);
}

int op_read(Job& j) {
  Span s;
  const bool length = j.nargs == 3;
  if (!range_arg(j, 0, length, Boundary::page, Boundary::byte, s)) return kUsage;
  j.within = s.part;
  const std::uint64_t page = s.offset / pagesize();
  // A partition read whole from 0 holds what a run takes there: the boot area's data first.
  const std::uint64_t most = std::uint64_t{pages_from(j, page)} * pagesize();
  const bool to_end = s.part != nullptr && (!length || std::strcmp(j.args[1], "-") == 0);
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
    say("read: %u steps could not be corrected: %s holds those pages as read",
        j.tally.uncorrectable, path);
  }
  ok = close_destination(j, d, whole) && whole && j.tally.uncorrectable == 0;
  return finish(j, ok);
}

int op_verify(Job& j) {
  Span s;
  if (!place_arg(j, 0, Boundary::page, s)) return kUsage;
  j.within = s.part;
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
