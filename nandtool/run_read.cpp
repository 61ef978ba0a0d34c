// vandrel-nand's read and verify: a run read in pieces a block holds, compared with FILE or
// copied to it; the read back of a write is the same compare.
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
                bool tell_passed, std::uint64_t first) {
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
      pages_done(first == UINT64_MAX ? start : first, last_read, tell_passed ? "read" : "read back",
                 text, sizeof text);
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

// What a verify compares against, and what it found: FILE's bytes from `offset`, `size` of
// them, at `data`, which holds them from the run's byte `data_at` on. With `in`, the bytes are
// read from FILE into `data` as each piece comes.
struct Compare {
  const Job* job;
  Check* check;
  const std::uint8_t* data;
  std::uint64_t offset;
  std::size_t size;
  std::uint64_t data_at = 0;
  front::Stream* in = nullptr;
  std::uint8_t* buffer = nullptr;
};

bool compare_piece(void* context, const Piece& p) {
  auto& c = *static_cast<Compare*>(context);
  const std::uint64_t start = std::uint64_t{p.slot} * pagesize();
  if (c.in != nullptr && start < c.size) {
    // The piece's bytes of FILE, read on from where the last piece left it.
    std::uint64_t n = std::uint64_t{p.pages} * pagesize();
    if (n > c.size - start) n = c.size - start;
    std::size_t got = 0;
    if (!input_piece(*c.job, *c.in, c.buffer, static_cast<std::size_t>(n), got)) return false;
    if (got < n) {
      say("%s: %s: ends at byte %llu, short of its size", c.job->op, c.check->name,
          static_cast<unsigned long long>(start + got));
      return false;
    }
    c.data = c.buffer;
    c.data_at = start;
  }
  c.check->page = p.boot ? 2 * std::uint64_t{ppb()} : p.page + p.pages;
  for (std::uint32_t i = 0; i < p.pages; ++i) {
    const std::uint64_t at = std::uint64_t{p.slot + i} * pagesize();
    if (at >= c.size) break;
    const std::size_t n = c.size - at < pagesize() ? c.size - at : pagesize();
    const std::uint8_t* read = p.data + std::size_t{i} * pagesize();
    const std::uint8_t* want = c.data + (at - c.data_at);
    if (std::memcmp(read, want, n) == 0) continue;
    std::size_t first = 0;
    while (read[first] == want[first]) ++first;
    std::size_t bytes = 0;
    for (std::size_t b = first; b < n; ++b) bytes += read[b] != want[b];
    if (++c.check->differing <= kListedMismatches) {
      say("%s: %s differs from %s in %zu %s, the first at byte %zu (offset %llu in the "
          "file): 0x%02x read, 0x%02x in the file",
          c.job->op, page_place(page_of(p, i)).text, c.check->name, bytes,
          noun(bytes, "byte", "bytes"), first,
          static_cast<unsigned long long>(c.offset + at + first), read[first], want[first]);
    }
  }
  return true;
}

std::uint32_t pages_of(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + pagesize() - 1) / pagesize());
}

}  // namespace

bool check_end(Job& j, const Check& c) {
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
  return c.end == RunEnd::complete && c.differing == 0 && j.tally.uncorrectable == 0 && in_time;
}

bool input_piece(const Job& j, front::Stream& in, std::uint8_t* p, std::size_t n,
                 std::size_t& got) {
  char why[front::kWhySize];
  if (front::stream_read(in, p, n, got, why, sizeof why) == front::FileStatus::ok) return true;
  say("%s: %s", j.op, why);
  return false;
}

bool check_held(Job& j, Check& c, const std::uint8_t* data, std::uint64_t offset, std::size_t bytes,
                bool tell_passed) {
  Compare compare{&j, &c, data, offset, bytes};
  c.end = read_run(j, c.page, pages_of(bytes), compare_piece, &compare, tell_passed, c.first);
  return c.end == RunEnd::complete;
}

bool compare_file(Job& j, std::uint64_t start, front::Stream& in, bool tell_passed) {
  Check c{in.name, start, start};
  // The pages come in pieces of a block (the boot area one piece), each compared with FILE
  // read on as far.
  const std::uint32_t most = ppb() > boot_limit() / 2 ? ppb() : boot_limit() / 2;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(std::size_t{most} * pagesize()));
  if (buffer == nullptr) {
    say("%s: out of memory for a block of %u pages", j.op, most);
    return false;
  }
  Compare compare{&j, &c, buffer, 0, static_cast<std::size_t>(in.size), 0, &in, buffer};
  c.end = read_run(j, start, pages_of(in.size), compare_piece, &compare, tell_passed);
  std::free(buffer);
  return check_end(j, c);
}

namespace {

// A pipe's bytes a piece at a time, the first (`got` bytes, not none) read before the run
// went ahead, each piece compared with the pages that follow the last one's.
bool compare_pipe(Job& j, std::uint64_t start, front::Stream& in, std::uint8_t* buffer,
                  std::size_t piece, std::size_t got) {
  Check c{in.name, start, start};
  std::uint64_t offset = 0;
  while (got > 0 && check_held(j, c, buffer, offset, got, true) && got == piece) {
    offset += got;
    if (!input_piece(j, in, buffer, piece, got)) c.end = RunEnd::sink_failed;
  }
  return check_end(j, c);
}

}  // namespace

int open_input(Job& j, const char* path, std::uint64_t page, front::Stream& in) {
  if (!check_input(j, path)) return kUsage;
  char why[front::kWhySize];
  const front::FileStatus status = front::stream_open(path, in, why, sizeof why);
  if (status != front::FileStatus::ok) {
    say("%s: %s", j.op, why);
    return status == front::FileStatus::refused ? kUsage : kFailed;
  }
  const auto refuse = [&] {
    front::stream_close(in);
    return kUsage;
  };
  const std::uint64_t limit = bytes_from(j, page);
  // An empty FILE would write or verify nothing while the run said it was done.
  if (in.regular && in.size == 0) {
    say("%s: %s is empty: nothing to %s", j.op, in.name, j.op);
    return refuse();
  }
  // A pipe's fit is known only at its end: the run stops there.
  if (!in.regular || in.size <= limit) return kDone;
  if (j.within != nullptr) {
    say("%s: %s holds more than the %s that partition %s holds from %s", j.op, path,
        size_text(limit).text, j.within->name, offset_text(page * pagesize()).text);
  } else if (chip_bounds()) {
    char size[160];
    chip_size_text(j, size, sizeof size);
    say("%s: %s holds more than the %s from %s to the chip's end: %s", j.op, path,
        size_text(limit).text, offset_text(page * pagesize()).text, size);
  } else {
    say("%s: %s holds more than the %s from %s that %d row bytes address", j.op, path,
        size_text(limit).text, offset_text(page * pagesize()).text, nand_geometry.row);
  }
  return refuse();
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
  front::Stream in;
  const int opened = open_input(j, j.args[1], page, in);
  if (opened == kUsage) return kUsage;
  // A pipe's first piece is read before anything is touched: an empty one is refused.
  const std::size_t piece = std::size_t{kPieceBlocks} * ppb() * pagesize();
  std::uint8_t* buffer = nullptr;
  std::size_t got = 0;
  bool ok = opened == kDone;
  if (ok && !in.regular) {
    buffer = static_cast<std::uint8_t*>(std::malloc(piece));
    if (buffer == nullptr)
      say("verify: out of memory for %u blocks of %u pages", kPieceBlocks, ppb());
    ok = buffer != nullptr && input_piece(j, in, buffer, piece, got);
    if (ok && got == 0) {
      say("verify: %s is empty: nothing to verify", in.name);
      std::free(buffer);
      front::stream_close(in);
      return kUsage;
    }
  }
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  ok = ok && go_ahead(j);
  if (ok)
    ok = in.regular ? compare_file(j, page, in, true)
                    : compare_pipe(j, page, in, buffer, piece, got);
  std::free(buffer);
  front::stream_close(in);
  return finish(j, ok);
}

}  // namespace nandtool
