// What every vandrel-nand operation shares: its numbers and checks of a place, its files, its
// interruption and summary lines.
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

}  // namespace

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

bool marks_are_safe(const Job& j) {
  return !refused_by(j, refuse_mark_position);
}

void say_interrupted(const Job& j, const Place& at, const char* done) {
  say("%s: interrupted at %s: %s", j.op, at.text, done);
}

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
  if (j.went_ahead && finish_hook != nullptr && !finish_hook(finish_context)) ok = false;
  // A signal after the last chip operation (a product held on a full pipe, the last sync)
  // still ends the run as interrupted: "done" would contradict the status.
  if (ok && stop_signal() != 0) {
    say("%s: interrupted after its last chip operation: the work on the chip is complete", j.op);
    ok = false;
  }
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

bool is_product(const Job& j, const char* path) {
  return std::strcmp(path, "-") == 0 || (j.product_path != nullptr && path == j.product_path);
}

int check_destination(Job& j, const char* path) {
  char why[front::kWhySize];
  if (is_product(j, path)) return kDone;
  if (front::output_check(path, avoided_files, avoided_count, why, sizeof why)) return kDone;
  say("%s: %s", j.op, why);
  return kUsage;
}

bool open_destination(Job& j, const char* path, Destination& d) {
  char why[front::kWhySize];
  if (is_product(j, path)) {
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

}  // namespace nandtool
