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
  char what[64];
  std::snprintf(what, sizeof what, "block %llu lies", static_cast<unsigned long long>(block));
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

bool page_arg(const Job& j, int i, std::uint64_t& page) {
  char note[96];
  std::snprintf(note, sizeof note, " (the pages %d row bytes address)", nand_geometry.row);
  if (!number(j, i, "PAGE", 0, page_limit() - 1, page, note)) return false;
  if (page < end_page()) return true;
  char what[64];
  std::snprintf(what, sizeof what, "page %llu lies", static_cast<unsigned long long>(page));
  say_past_end(j, what);
  return false;
}

bool block_range(const Job& j, int i, std::uint64_t& first, std::uint64_t& count) {
  char note[96];
  std::snprintf(note, sizeof note, " (the blocks %d row bytes address with %u pages a block)",
                nand_geometry.row, ppb());
  const std::uint64_t last = block_limit();
  if (!number(j, i, "FIRST", 0, last - 1, first, note)) return false;
  if (!number(j, i + 1, "COUNT", 0, last - first, count, note)) return false;
  if (j.blocks < 0 || first + count <= static_cast<std::uint64_t>(j.blocks)) return true;
  if (count <= 1) return on_chip_block(j, first);
  char what[64];
  std::snprintf(what, sizeof what, "blocks %llu to %llu lie",
                static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1));
  say_past_end(j, what);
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

// Pages a run from `page` can take before the row bytes end, or the chip's end when that
// comes first: from page 0 the boot area's data pages and everything after it.
std::uint64_t pages_from(std::uint64_t page) {
  const std::uint64_t limit = end_page();
  if (page != 0) return limit - page;
  const std::uint64_t after = 2 * std::uint64_t{ppb()};
  return boot_data_pages() + (limit > after ? limit - after : 0);
}

std::uint64_t bytes_from(std::uint64_t page) {
  std::uint64_t pages = pages_from(page);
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

int text_product(Job& j, bool (*produce)(Job&, std::FILE*), SummaryKind kind) {
  Destination d;
  bool ok = open_destination(j, "-", d) && go_ahead(j);
  if (ok) ok = produce(j, d.out->file);
  ok = close_destination(j, d, ok) && ok;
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

enum class RunEnd { complete, short_of_chip, sink_failed, no_memory };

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
  while (done < count && end == RunEnd::complete) {
    const bool boot = current < boot_limit();
    std::uint32_t want = count - done;
    if (boot) {
      if (want > boot_pages) want = boot_pages;
    } else if (want > ppb() - current % ppb()) {
      want = static_cast<std::uint32_t>(ppb() - current % ppb());
    }
    const RunStats before = nand_run_stats;
    (void)nand_read_pages(buffer, static_cast<std::uint32_t>(current), want);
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
    current = boot ? 2 * std::uint64_t{ppb()} : first + got;
    if (got < want && end == RunEnd::complete) {
      if (chip_bounds()) {
        char size[160];
        chip_size_text(j, size, sizeof size);
        say("%s: the run stopped at page %llu, the chip's end: %s", j.op,
            static_cast<unsigned long long>(current), size);
      } else {
        say("%s: the run stopped at page %llu: %d row bytes address no page beyond %llu", j.op,
            static_cast<unsigned long long>(current), nand_geometry.row,
            static_cast<unsigned long long>(page_limit() - 1));
      }
      end = RunEnd::short_of_chip;
    }
    j.tally.pages = done;
    progress_update(j.progress, done, count, "pages");
  }
  std::free(buffer);
  return end;
}

// A ready wait that gave up during a read: what was read then is not to be trusted.
bool no_timeouts(const Job& j) {
  if (nand_wait_stats.timeouts == 0) return true;
  say("%s: the chip's ready line stayed busy (%u waits gave up): pages read then may not be "
      "what the chip holds",
      j.op, nand_wait_stats.timeouts);
  return false;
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
      say("%s: page %llu differs from %s in %zu bytes, the first at byte %zu (offset %llu): "
          "0x%02x read, 0x%02x in the file",
          c.job->op, static_cast<unsigned long long>(page_of(p, i)), c.name, bytes, first,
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
// there. kDone with the data, else the exit status.
int read_input(Job& j, const char* path, std::uint64_t page, front::Input& in) {
  if (!check_input(j, path)) return kUsage;
  char why[front::kWhySize];
  std::size_t limit = bytes_from(page);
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
  } else if (in.too_large && chip_bounds()) {
    char size[160];
    chip_size_text(j, size, sizeof size);
    say("%s: %s holds more than the %llu pages from page %llu to the chip's end: %s", j.op, path,
        static_cast<unsigned long long>(limit / pagesize()), static_cast<unsigned long long>(page),
        size);
  } else if (in.too_large) {
    say("%s: %s holds more than the %llu pages from page %llu that %d row bytes address", j.op,
        path, static_cast<unsigned long long>(limit / pagesize()),
        static_cast<unsigned long long>(page), nand_geometry.row);
  } else {
    say("%s: %s", j.op, why);
  }
  return status == front::FileStatus::refused ? kUsage : kFailed;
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
};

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

RunPageAction page_reached(void* context, std::uint32_t page, const std::uint8_t*) {
  Writing& w = *static_cast<Writing*>(context);
  if (w.boot && page == 0) {
    // The boot area's one call: the run goes on after it.
    w.expected = 2 * std::uint64_t{ppb()};
    return RunPageAction::kProgram;
  }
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
  return RunPageAction::kProgram;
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

// "the data lie in pages 2048 to 4223, blocks 32 to 65", after the boot area for a run from
// page 0; empty when no page kept data.
void data_place(const Writing& w, char* out, std::size_t size) {
  const std::uint64_t boot_last = boot_limit() - 1;
  const bool boot = w.boot && nand_run_stats.pages > 0;
  const bool rest = w.first_data != UINT64_MAX;
  out[0] = '\0';
  if (!boot && !rest) return;
  int used = std::snprintf(out, size, "the data lie in ");
  if (boot) {
    used += std::snprintf(out + used, size - static_cast<std::size_t>(used),
                          "the boot area (pages 0 to %llu, block%s)%s",
                          static_cast<unsigned long long>(boot_last),
                          boot_last >= ppb() ? "s 0 to 1" : " 0", rest ? " and " : "");
  }
  if (!rest) return;
  const std::uint64_t first_block = w.first_data / ppb(), last_block = w.last_data / ppb();
  used += std::snprintf(out + used, size - static_cast<std::size_t>(used), "pages %llu to %llu, ",
                        static_cast<unsigned long long>(w.first_data),
                        static_cast<unsigned long long>(w.last_data));
  if (first_block == last_block) {
    std::snprintf(out + used, size - static_cast<std::size_t>(used), "block %llu",
                  static_cast<unsigned long long>(first_block));
  } else {
    std::snprintf(out + used, size - static_cast<std::size_t>(used), "blocks %llu to %llu",
                  static_cast<unsigned long long>(first_block),
                  static_cast<unsigned long long>(last_block));
  }
}

bool write_piece(void* context, const Piece& p) {
  auto& out = *static_cast<front::Output*>(context);
  char why[front::kWhySize];
  if (front::output_write(out, p.data, std::size_t{p.pages} * pagesize(), why, sizeof why)) {
    return true;
  }
  say("read: %s", why);
  return false;
}

}  // namespace

int op_write(Job& j) {
  std::uint64_t page = 0;
  if (!page_arg(j, 0, page)) return kUsage;
  if (!layout_is_safe(j) || !marks_are_safe(j) || !start_is_safe(j, page)) return kUsage;
  if (nand_geometry.eccpos < 2) {
    say("write: eccpos %d puts parity on the marker bytes 0 and 1: every block written would "
        "test bad",
        nand_geometry.eccpos);
    return kUsage;
  }
  if (page != 0 && page % ppb() != 0) {
    say("write: page %llu is not the first page of a block (%u pages a block): its block "
        "cannot be erased without the pages before it",
        static_cast<unsigned long long>(page), ppb());
    return kUsage;
  }
  const char* path = j.args[1];
  front::Input in;
  const int read = read_input(j, path, page, in);
  if (read == kUsage) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, "write: program");
  if (read != kDone) return finish(j, false);
  const std::uint32_t count = static_cast<std::uint32_t>((in.size + pagesize() - 1) / pagesize());
  if (count == 0) return finish(j, true);  // nothing to write: nothing erased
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
  char where[160] = "";
  if (ok) {
    Writing w{&j, slots, page == 0, page};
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
    data_place(w, where, sizeof where);
    j.tally.pages = nand_run_stats.pages;
    j.tally.passed_over = nand_run_stats.passed_over;
    j.tally.retired = nand_run_stats.retired;
    if (nand_run_stats.timed_out) {
      say("write: the chip's ready line stayed busy at %s: the run stopped there, nothing marked",
          page_place(nand_run_stats.timeout_page).text);
    }
    if (nand_run_stats.pages < slots) {
      say("write: %u of %u pages programmed: the run ended at page %u", nand_run_stats.pages, slots,
          end);
      ok = false;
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
  std::uint64_t page = 0, count = 0;
  if (!page_arg(j, 0, page)) return kUsage;
  char note[96];
  if (chip_bounds()) {
    std::snprintf(note, sizeof note, " (the pages from PAGE to the chip's end, %lld blocks)",
                  static_cast<long long>(j.blocks));
  } else {
    std::snprintf(note, sizeof note, " (the pages from PAGE that %d row bytes address)",
                  nand_geometry.row);
  }
  std::uint64_t most = pages_from(page);
  if (most > UINT32_MAX) most = UINT32_MAX;
  if (!number(j, 1, "COUNT", 0, most, count, note)) return kUsage;
  if (!layout_is_safe(j) || !start_is_safe(j, page)) return kUsage;
  if (check_destination(j, j.args[2]) != kDone) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  Destination d;
  if (!open_destination(j, j.args[2], d)) return finish(j, false);
  bool ok = go_ahead(j);
  RunEnd end = RunEnd::no_memory;
  if (ok) {
    end = read_run(j, page, static_cast<std::uint32_t>(count), write_piece, d.out, true);
    take_ecc_counts(j);
  }
  // Pages with steps that could not be corrected are still written as read: what a recovery
  // needs. A run that stopped short leaves no partial file.
  const bool whole = ok && end == RunEnd::complete && no_timeouts(j);
  if (whole && j.tally.uncorrectable > 0) {
    say("read: %u steps could not be corrected: %s holds those pages as read",
        j.tally.uncorrectable, j.args[2]);
  }
  ok = close_destination(j, d, whole) && whole && j.tally.uncorrectable == 0;
  return finish(j, ok);
}

int op_verify(Job& j) {
  std::uint64_t page = 0;
  if (!page_arg(j, 0, page)) return kUsage;
  if (!layout_is_safe(j) || !start_is_safe(j, page)) return kUsage;
  const char* path = j.args[1];
  front::Input in;
  const int read = read_input(j, path, page, in);
  if (read == kUsage) return kUsage;
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  bool ok = read == kDone && go_ahead(j);
  if (ok) ok = verify_data(j, page, path, in.data, in.size, true);
  front::input_free(in);
  return finish(j, ok);
}

}  // namespace nandtool
