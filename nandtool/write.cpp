// vandrel-nand's write: FILE programmed by the driver's run program, each block erased as the
// run comes to it, the blocks passed over and retired said where they lie, then read back.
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
  std::uint32_t retires_said = 0;   // the driver's retire records said so far
};

bool all_ff(const std::uint8_t* data) {
  for (std::uint32_t i = 0; i < pagesize(); ++i) {
    if (data[i] != 0xFF) return false;
  }
  return true;
}

// The retires the run's records hold.
std::uint32_t retires_recorded() {
  return nand_run_stats.retired < kMaxRetiredBlocks ? nand_run_stats.retired
                                                    : static_cast<std::uint32_t>(kMaxRetiredBlocks);
}

bool retired(std::uint64_t block, std::uint32_t& record) {
  const std::uint32_t n = retires_recorded();
  for (record = 0; record < n; ++record) {
    if (nand_run_stats.retired_blocks[record] == block) return true;
  }
  return false;
}

// The driver retired a block since the last line said so. A block whose last page failed
// leaves the run at the very page it came to next: the records say it, not the page numbers.
bool retired_since(const Writing& w) {
  return retires_recorded() > w.retires_said;
}

// The run left the pages from w.expected on for `page`, or retired the block before them: each
// block from the first one retired since the last line (or else the one expected) up to the
// one `page` lies in was retired or passed over as bad.
void tell_left(Writing& w, std::uint64_t page) {
  const char* op = w.job->op;
  std::uint64_t from = w.expected / ppb();
  for (std::uint32_t r = w.retires_said; r < retires_recorded(); ++r) {
    if (nand_run_stats.retired_blocks[r] < from) from = nand_run_stats.retired_blocks[r];
  }
  w.retires_said = retires_recorded();
  for (std::uint64_t b = from; b < page / ppb(); ++b) {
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
  if (page == w.expected && w.reached && !retired_since(w)) {
    // The page before kept its data.
    if (w.first_data == UINT64_MAX) w.first_data = page - 1;
    w.last_data = page - 1;
  } else if (page != w.expected || retired_since(w)) {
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
  if (std::uint64_t{block} * ppb() < boot_limit() && verdict_bad(&w.job->verdicts, block)) {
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

// The run's bad-block test: the job's verdicts, which the read back takes too.
bool judged_bad(void* context, std::uint32_t block) {
  return verdict_bad(&static_cast<Writing*>(context)->job->verdicts, block);
}

// The boot area of a run from page 0 holds what it was given: every one of its pages programmed.
bool boot_kept(const Writing& w) {
  return w.boot && nand_run_stats.pages > 0 && nand_run_stats.boot_failed == 0;
}

// " (block 9 retired)", " (blocks 9, 12 and 13 retired)", " (6 of them retired)": the blocks
// from `first` to `last` that the run retired, which hold none of the data; empty for none.
constexpr std::uint32_t kRetiresNamed = 4;
int retired_within(std::uint64_t first, std::uint64_t last, char* out, std::size_t size) {
  std::uint64_t named[kRetiresNamed];
  std::uint32_t n = 0;
  for (std::uint32_t r = 0; r < retires_recorded(); ++r) {
    const std::uint64_t b = nand_run_stats.retired_blocks[r];
    if (b < first || b > last) continue;
    if (n < kRetiresNamed) named[n] = b;
    ++n;
  }
  out[0] = '\0';
  if (n == 0) return 0;
  if (n > kRetiresNamed) return kept(std::snprintf(out, size, " (%u of them retired)", n), size);
  int used = kept(std::snprintf(out, size, " (block%s", n > 1 ? "s" : ""), size);
  for (std::uint32_t i = 0; i < n; ++i) {
    const char* sep = i == 0 ? " " : i + 1 < n ? ", " : " and ";
    used += kept(std::snprintf(out + used, size - static_cast<std::size_t>(used), "%s%llu", sep,
                               static_cast<unsigned long long>(named[i])),
                 size - static_cast<std::size_t>(used));
  }
  return used + kept(std::snprintf(out + used, size - static_cast<std::size_t>(used), " retired)"),
                     size - static_cast<std::size_t>(used));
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
    used += retired_within(first, last, out + used, size - static_cast<std::size_t>(used));
  };
  if (boot) blocks(0, boot_limit() - 1);
  if (!rest) return;
  if (boot) {
    used += kept(std::snprintf(out + used, size - static_cast<std::size_t>(used), ", and "),
                 size - static_cast<std::size_t>(used));
  }
  blocks(w.first_data, w.last_data);
}

}  // namespace

namespace {

// The bytes a run from `page` can program into the blocks up to its end that test good: from
// page 0 the boot area's data, then the blocks after its two.
std::uint64_t good_bytes(Job& j, std::uint64_t page, std::uint32_t& bad) {
  std::uint64_t bytes = 0, first = page / ppb();
  if (page == 0) {
    bytes = std::uint64_t{static_cast<std::uint32_t>(boot_data_pages())} * pagesize();
    first = 2;
  }
  bad = 0;
  for (std::uint64_t b = first; b < run_end(j) / ppb(); ++b) {
    if (verdict_bad(&j.verdicts, static_cast<std::uint32_t>(b))) {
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
  char where[320] = "";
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
    const std::uint32_t end = nand_program_pages(
        source, static_cast<std::uint32_t>(page), count,
        {.prepare = erase_for_write, .page = page_reached, .context = &w, .bad = judged_bad});
    nand_run_stop_on_timeout = false;
    // The read back passes over what the run retired, as the run did.
    for (std::uint32_t r = 0; r < retires_recorded(); ++r) {
      set_retired(j.verdicts, nand_run_stats.retired_blocks[r]);
    }
    if (end == w.expected && w.reached && !retired_since(w)) {
      if (w.first_data == UINT64_MAX) w.first_data = end - 1;
      w.last_data = end - 1;
    } else if ((end > w.expected || retired_since(w)) && !nand_run_stats.timed_out) {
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
      say(nand_run_stats.line_fault
              ? "write: the ready line said ready while the chip's status said busy at %s: "
                "nothing marked"
              : "write: the ready line stayed busy at %s: nothing marked",
          page_place(nand_run_stats.timeout_page).text);
      ok = false;
    } else if (nand_run_stats.stopped && j.within != nullptr && end >= w.stop) {
      const std::uint64_t kept = std::uint64_t{done} * pagesize();
      const unsigned long long left = in.size - (kept < in.size ? kept : in.size);
      say("write: %llu %s of %s did not fit: blocks retired on the way ran the write to the "
          "end of partition %s at %s; nothing programmed beyond it",
          left, noun(left, "byte", "bytes"), path, j.within->name,
          offset_text(front::parts_end(*j.within)).text);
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
      say("write: %u of %u %s programmed: the run ended at %s", nand_run_stats.pages, slots,
          noun(slots, "page", "pages"), page_place(end).text);
      ok = false;
    }
    if (nand_run_stats.skipped > 0) {
      note("write: %u %s all 0xFF left unprogrammed (--skip-ff)", nand_run_stats.skipped,
           noun(nand_run_stats.skipped, "page", "pages"));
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

}  // namespace nandtool
