// vandrel-nand's write: FILE programmed by the driver's run program, each block erased as the
// run comes to it, the blocks passed over and retired said where they lie, then read back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/files.h"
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
#include "nandtool/ubi.h"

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

// "the end of partition NAME at OFFSET", or "the chip's end at OFFSET": where the run stopped.
void run_end_text(const Job& j, const Writing& w, char* out, std::size_t size) {
  if (j.within != nullptr) {
    std::snprintf(out, size, "the end of partition %s at %s", j.within->name,
                  offset_text(front::parts_end(*j.within)).text);
  } else {
    std::snprintf(out, size, "the chip's end at %s", offset_text(w.stop * pagesize()).text);
  }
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

namespace {

std::uint32_t pages_of(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + pagesize() - 1) / pagesize());
}

// FILE on its way to the run: its source pages from `base` on at `data`, `held` of them, the
// last one padded with 0xFF.
struct Feed {
  front::Stream* in;
  std::uint8_t* data = nullptr;
  std::uint32_t capacity = 0;  // pages
  std::uint64_t base = 0;
  std::uint32_t held = 0;
  std::uint64_t bytes = 0;  // FILE's bytes read
  bool end = false;         // FILE read to its end
};

// Reads FILE on until the buffer is full or FILE ends; false after the line on a failure.
bool fill(const Job& j, Feed& f) {
  while (!f.end && f.held < f.capacity) {
    const std::size_t want = std::size_t{f.capacity - f.held} * pagesize();
    std::uint8_t* at = f.data + std::size_t{f.held} * pagesize();
    std::size_t got = 0;
    if (!input_piece(j, *f.in, at, want, got)) return false;
    f.bytes += got;
    f.held += pages_of(got);
    std::memset(at + got, 0xFF, std::size_t{pages_of(got)} * pagesize() - got);
    if (got < want || (f.in->regular && f.in->taken == f.in->size)) f.end = true;
  }
  return true;
}

// Lets go of the pages before `keep`, which the run will not go back to.
void drop(Feed& f, std::uint64_t keep) {
  const std::uint32_t n = static_cast<std::uint32_t>(keep - f.base);
  std::memmove(f.data, f.data + std::size_t{n} * pagesize(), std::size_t{f.held - n} * pagesize());
  f.held -= n;
  f.base = keep;
}

// The read back takes the run's verdicts: it passes over what the run retired, as the run did.
void note_retires(Job& j) {
  for (std::uint32_t r = 0; r < retires_recorded(); ++r) {
    set_retired(j.verdicts, nand_run_stats.retired_blocks[r]);
  }
}

// A pipe's pages from `from` to `to` (source pages), which the run has settled, read back and
// compared with what it was handed, before they are let go; `from` moves on. The run's records
// and the write's counts stay the run's. False when the read back stopped short.
bool read_back_held(Job& j, Check& c, const Feed& f, std::uint64_t& from, std::uint64_t to) {
  const std::uint64_t first = from * pagesize();
  std::uint64_t last = to * pagesize();
  if (last > f.bytes) last = f.bytes;
  if (last <= first) return true;
  note_retires(j);
  const RunStats run = nand_run_stats;
  const Tally written = j.tally;
  // The progress line stays the write's: its bytes, not the read back's pages.
  const bool shown = j.progress.enabled;
  j.progress.enabled = false;
  const bool whole = check_held(j, c, f.data + (first - f.base * pagesize()), first,
                                static_cast<std::size_t>(last - first), false);
  j.progress.enabled = shown;
  nand_run_stats = run;
  j.tally.pages = written.pages;
  j.tally.passed_over = written.passed_over;
  from = to;
  return whole;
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
  front::Stream in;
  const int opened = open_input(j, path, page, in);
  if (opened == kUsage) return kUsage;
  // FILE a few blocks at a time: the run keeps the pages of the block it is in, which a
  // failed program sends again into the next block, and a pipe's pages stay until read back.
  const std::uint32_t boot_pages = static_cast<std::uint32_t>(boot_data_pages());
  std::uint32_t capacity = (kPieceBlocks + 1) * ppb();
  if (capacity < boot_pages) capacity = boot_pages;
  Feed f{&in};
  f.capacity = capacity;
  f.data = opened == kDone
               ? static_cast<std::uint8_t*>(std::malloc(std::size_t{capacity} * pagesize()))
               : nullptr;
  const auto done_with = [&](int status) {
    std::free(f.data);
    front::stream_close(in);
    return status;
  };
  if (opened == kDone && f.data == nullptr) {
    say("write: out of memory for %u pages", capacity);
  }
  // The first piece is read before anything is touched: an empty pipe is refused.
  bool ok = f.data != nullptr && fill(j, f);
  if (ok && f.bytes == 0) {
    say("write: %s is empty: nothing to write", in.name);
    return done_with(kUsage);
  }
  if (ok) warn_if_ubi(j, path, f.data, f.bytes);
  progress_start(j.progress, j.quiet || j.verbose, "write: program");
  ok = ok && go_ahead(j);
  char where[320] = "";
  if (ok && j.within != nullptr && in.regular) {
    // A partition's bad blocks are known before anything is erased.
    std::uint32_t bad = 0;
    const std::uint64_t room = good_bytes(j, page, bad);
    if (in.size > room) {
      say("write: %s holds %llu bytes, more than the %llu that the good blocks of partition %s "
          "hold (%u of its blocks test bad): nothing erased",
          path, static_cast<unsigned long long>(in.size), static_cast<unsigned long long>(room),
          j.within->name, bad);
      progress_end(j.progress);
      return done_with(kUsage);
    }
  }
  std::uint32_t count = 0;
  if (ok) {
    Writing w{&j, in.regular ? pages_of(in.size) : 0, page == 0, page};
    if (page == 0 && w.total < boot_pages && in.regular) w.total = boot_pages;
    w.stop = run_end(j);
    w.skip_ff = j.skip_ff;
    Check back{in.name, page, page};
    // A ready line that stays busy is no fault of a block: the run stops there, marking nothing.
    nand_run_stop_on_timeout = true;
    RunProgram run;
    bool more = nand_program_open(
        run, static_cast<std::uint32_t>(page),
        {.prepare = erase_for_write, .page = page_reached, .context = &w, .bad = judged_bad});
    // Each page's encode while the chip programs the one before.
    run.overlap = true;
    bool read_failed = false, checked = true;
    std::uint64_t back_from = 0;  // a pipe's first source page not yet read back
    while (more) {
      // Whole pages, padded with 0xFF; a run from page 0 always takes the boot area's bytes.
      if (f.base == 0 && f.held < boot_pages && page == 0) {
        std::memset(f.data + std::size_t{f.held} * pagesize(), 0xFF,
                    std::size_t{boot_pages - f.held} * pagesize());
        f.held = boot_pages;
      }
      more = nand_program_piece(run, f.data, f.base, f.held);
      if (!in.regular) {
        progress_bytes(j.progress, f.bytes);
        const std::uint64_t settled = more && !f.end ? nand_program_keep(run) : run.done;
        if (checked && (more || !run.ended)) {
          checked = read_back_held(j, back, f, back_from, settled);
        }
        if (!checked) break;
      }
      if (!more || f.end) break;
      drop(f, nand_program_keep(run));
      if (!fill(j, f)) {
        read_failed = true;
        break;
      }
    }
    const std::uint32_t end = nand_program_close(run);
    nand_run_stop_on_timeout = false;
    count = pages_of(f.bytes);
    const std::uint32_t slots = page == 0 && count < boot_pages ? boot_pages : count;
    // The read back passes over what the run retired, as the run did.
    note_retires(j);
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
    const std::uint64_t kept = std::uint64_t{done} * pagesize();
    const unsigned long long unwritten = f.bytes - (kept < f.bytes ? kept : f.bytes);
    if (read_failed) {
      ok = false;
    } else if (nand_run_stats.timed_out && nand_run_stats.write_protected &&
               !nand_run_stats.line_fault) {
      say("write: the chip is write-protected (its status says so) at %s: nothing written",
          page_place(nand_run_stats.timeout_page).text);
      ok = false;
    } else if (nand_run_stats.timed_out) {
      say(nand_run_stats.line_fault
              ? "write: the ready line said ready while the chip's status said busy at %s: "
                "nothing marked"
              : "write: the ready line stayed busy at %s: nothing marked",
          page_place(nand_run_stats.timeout_page).text);
      ok = false;
    } else if (end >= w.stop && !in.regular && !(f.end && done >= slots)) {
      // A pipe's size is known at its end only: the run ran out of room before.
      char at[160];
      run_end_text(j, w, at, sizeof at);
      say("write: %s did not fit: the write ran to %s with %llu %s read and not written%s; "
          "nothing programmed beyond it",
          in.name, at, unwritten, noun(unwritten, "byte", "bytes"),
          f.end ? "" : " and the rest not read");
      ok = false;
    } else if (nand_run_stats.stopped && end >= w.stop) {
      char at[160];
      run_end_text(j, w, at, sizeof at);
      say("write: %llu %s of %s did not fit: blocks retired on the way ran the write to %s; "
          "nothing programmed beyond it",
          unwritten, noun(unwritten, "byte", "bytes"), path, at);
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
    // A pipe was read back as it went: what it found is said once the run's lines are out.
    if (!in.regular) ok = check_end(j, back) && ok;
  }
  if (ok && in.regular) {
    // The read back compares with FILE read again, not with what the run was handed.
    const Tally written = j.tally;
    progress_start(j.progress, j.quiet || j.verbose, "write: read back");
    char why[front::kWhySize];
    if (front::stream_rewind(in, why, sizeof why) != front::FileStatus::ok) {
      say("write: %s", why);
      ok = false;
    }
    ok = ok && compare_file(j, page, in, false);
    j.tally.pages = written.pages;
    j.tally.passed_over = written.passed_over;
  }
  return done_with(finish(j, ok, SummaryKind::kRun, where));
}

}  // namespace nandtool
