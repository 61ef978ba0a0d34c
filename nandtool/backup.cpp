// vandrel-nand's backup and restore: read --raw (every page of the blocks as stored, main area
// then spare area, bad blocks included: the simulator's image layout; the chip's record beside
// it) and write --raw (its restore, block for block, onto a chip of the geometry the record
// names). They move pages as stored, with no ECC and no bad-block skipping; each block is taken
// whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/chip_record.h"
#include "front/files.h"
#include "front/signals.h"
#include "front/units.h"
#include "nand/ecc/bch.h"
#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nand/hw/raw.h"
#include "nandtool/job.h"
#include "nandtool/pages.h"
#include "nandtool/places.h"
#include "nandtool/record.h"
#include "nandtool/stored.h"

namespace nandtool {

namespace {

// Pages of a restore that differ and are listed one by one; the rest are counted.
constexpr std::uint32_t kListedDifferences = 10;

}  // namespace

// read --raw: reads only; writes FILE (or standard output) and FILE.geometry beside it.
int op_read_raw(Job& j) {
  Span span;
  if (!range_arg(j, 0, j.nargs == 3, Boundary::block, Boundary::block, span)) return kUsage;
  const std::uint64_t first = span.offset / chip_sizes(j).block;
  const std::uint64_t count = span.length / chip_sizes(j).block;
  const char* path = j.args[j.nargs - 1];
  const bool standard = is_product(j, path);
  char beside[PATH_MAX];
  if (!standard && !record_path(path, beside, sizeof beside)) {
    say("read: %s: the name is too long for its record %s beside it", path, kRecordSuffix);
    return kUsage;
  }
  if (check_destination(j, path) != kDone) return kUsage;
  if (!standard && check_destination(j, beside) != kDone) return kUsage;
  auto* page = static_cast<std::uint8_t*>(std::malloc(stored()));
  if (page == nullptr) {
    say("read: out of memory for a page of %zu bytes", stored());
    return kFailed;
  }
  char record[kRecordLine];
  const std::size_t record_bytes = record_text(j, record, sizeof record);
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  Destination d, r;
  bool ok =
      open_destination(j, path, d) && (standard || open_destination(j, beside, r)) && go_ahead(j);
  char why[front::kWhySize];
  if (ok && !standard && !front::output_write(*r.out, record, record_bytes, why, sizeof why)) {
    say("read: %s", why);
    ok = false;
  }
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
  // A backup cut short leaves no file, and no record.
  ok = close_destination(j, d, ok) && ok;
  if (!standard) ok = close_destination(j, r, ok) && ok;
  // A backup on standard output: its record for a person to keep (write --raw --record).
  if (ok && standard)
    say("read: the backup's record, for write --raw --record: %.*s",
        static_cast<int>(record_bytes - 1), record);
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
  if (s.size == 0) {
    say("write: %s is empty: nothing to restore", s.name);
    return kUsage;
  }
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

// The most blocks a restore may mark: the parameter page's most bad blocks of a unit, times its
// units; without one, 2% of the chip's blocks (or, its size not known, of the copy's).
std::uint32_t most_marks(const Job& j, std::uint64_t copy_blocks) {
  if (j.onfi.status == OnfiStatus::kOk) {
    const std::uint32_t per_unit = j.onfi.bytes[103] | j.onfi.bytes[104] << 8;
    const std::uint32_t units = j.onfi.luns != 0 ? j.onfi.luns : 1;
    if (per_unit != 0) return per_unit * units;
  }
  const std::uint64_t blocks = j.blocks >= 0 ? static_cast<std::uint64_t>(j.blocks) : copy_blocks;
  const std::uint64_t most = (blocks * 2 + 99) / 100;
  return most < UINT32_MAX ? static_cast<std::uint32_t>(most) : UINT32_MAX;
}

// The blocks of a regular FILE that read bad by the marker rule, from their marker bytes alone;
// -1 after the line when FILE cannot be read.
std::int64_t copy_bad_blocks(const Source& s) {
  const std::uint64_t blocks = s.size / block_stored();
  std::int64_t bad = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    std::uint8_t first[2], last[2];
    const off_t at = static_cast<off_t>(b * block_stored() + pagesize());
    const off_t last_at = at + static_cast<off_t>((ppb() - 1) * stored());
    if (pread(s.fd, first, 2, at) != 2 || pread(s.fd, last, 2, last_at) != 2) {
      say("write: %s: %s", s.name, errno != 0 ? std::strerror(errno) : "it ends early");
      return -1;
    }
    if (marker_bytes_zero_bits(first) >= 2 || marker_bytes_zero_bits(last) >= 2) ++bad;
  }
  return bad;
}

// `bad` blocks of the copy marked bad; `counted`: all of them (a file), else those so far.
void say_too_many_marks(const Source& s, std::uint64_t bad, bool counted, std::uint32_t most) {
  const unsigned long long shown = counted ? bad : most;
  say("write: %s holds %s%llu %s marked bad: a restore marks at most %u, the most bad blocks "
      "the chip may have; nothing marked (--no-mark-bad restores them erased and unmarked)",
      s.name, counted ? "" : "more than ", shown, noun(shown, "block", "blocks"), most);
}

// interrupted: a stop signal came while FILE was read (a pipe that holds the run waiting).
enum class Got { block, end, failed, interrupted };

// The next block of FILE into `block`.
Got next_block(const Source& s, std::uint8_t* block) {
  std::size_t have = 0;
  const std::size_t want = block_stored();
  while (have < want) {
    if (stop_signal() != 0) return Got::interrupted;
    const ssize_t n = read(s.fd, block + have, want - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
      continue;
    }
    // A signal that came as the read began is taken once the read returns, whatever it read.
    if (stop_signal() != 0) return Got::interrupted;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say("write: %s: %s", s.name, std::strerror(errno));
      return Got::failed;
    }
    if (have == 0) return Got::end;
    say("write: %s ends %zu %s into a block: not whole blocks of %u pages of %zu bytes; the "
        "rest not written",
        s.name, have, noun(have, "byte", "bytes"), ppb(), stored());
    return Got::failed;
  }
  return Got::block;
}

// What an interrupted restore did before it stopped: "blocks A to B VERB".
constexpr char kRestored[] = "restored or left as the copy says, nothing marked";

// After the place's last block: bytes a stream still holds, up to `size` of them read.
std::size_t left_over(const Source& s, std::uint8_t* buffer, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = read(s.fd, buffer + have, size - have);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR || front::interrupted_by() != 0) {
      break;
    }
  }
  return have;
}

// What a restore does as it goes: the buffers, the pages said to differ, and the blocks whose
// copy reads bad, erased and marked only once the copy has been read to its end.
struct Restore {
  std::uint8_t* copy;  // a block
  std::uint8_t* read;  // pages
  std::uint8_t* again;
  std::uint8_t* parity;  // a boot parity page, read before its data page
  std::uint32_t listed = 0;
  std::uint64_t* pending;
  std::uint32_t pending_count = 0;
  std::uint32_t most;
};

// Reads the block back raw and compares it with its copy; false when a page differs.
bool read_back(Job& j, Restore& r, const Source& s, std::uint64_t block) {
  bool same = true;
  // A boot data page's steps are judged with their parity, which the page after it holds: that
  // page is read first, and said in its turn.
  Judgement parity_page;
  StepBits parity_bits;
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    const std::uint8_t* want = r.copy + std::size_t{p} * stored();
    const bool boot = number < boot_limit();
    Judgement c;
    std::uint8_t* read = r.read;
    if (boot && number % 2 == 0 && p + 1 < ppb()) {
      parity_page = read_judged(number + 1, want + stored(), r.parity, r.again, Grouping::data,
                                nullptr, &parity_bits);
      c = read_judged(number, want, r.read, r.again, Grouping::data, &parity_bits);
    } else if (boot && number % 2 == 1 && p > 0) {
      c = parity_page;
      read = r.parity;
    } else {
      c = read_judged(number, want, r.read, r.again, Grouping::data);
    }
    if (c.bits == 0) continue;
    if (c.within) {
      j.tally.flipped += c.bits;
      note(
          "write: %s read back with %u flipped bits%s, none past what its code corrects: the "
          "chip's own bit errors",
          page_place(number).text, c.bits, c.reread ? " on both reads" : "");
      continue;
    }
    same = false;
    ++j.tally.differing;
    if (++r.listed > kListedDifferences) continue;
    char at[80];
    byte_text(c.first, at, sizeof at);
    say("write: %s differs from %s in %u %s (%u in one codeword) on two reads, the first at %s: "
        "0x%02x read, 0x%02x in the file",
        page_place(number).text, s.name, c.bits, noun(c.bits, "bit", "bits"), c.worst, at,
        read[c.first], want[c.first]);
  }
  return same;
}

enum class Done { restored, failed, stop };

// Restores one block from its copy, or keeps it for the marks when its copy reads bad.
Done restore_block(Job& j, Restore& r, const Source& s, std::uint64_t block) {
  const Place place = block_place(block);
  const bool bad = tests_bad(block);
  if (!in_time(j, place)) return Done::stop;
  const bool copy_bad = copy_marked_bad(r.copy);
  if (copy_bad) ++j.tally.bad;
  if (bad && copy_bad) {
    note("write: %s is bad on the chip and in %s: left as it is", place.text, s.name);
    ++j.tally.both;
    return Done::restored;
  }
  if (bad) {
    say("write: %s tests bad on the chip: left alone, its data not written", place.text);
    ++j.tally.passed_over;
    return Done::failed;
  }
  if (copy_bad && !j.mark_bad) {
    const bool erased = nand_erase_block(static_cast<std::int32_t>(block)) == 0;
    if (!in_time(j, place)) return Done::stop;
    if (!erased) {
      say("write: %s is marked bad in %s and did not erase: left as it was", place.text, s.name);
      return Done::failed;
    }
    note(
        "write: %s is marked bad in %s: not programmed, left erased and unmarked "
        "(--no-mark-bad)",
        place.text, s.name);
    return Done::restored;
  }
  if (copy_bad) {
    if (r.pending_count >= r.most) {
      say_too_many_marks(s, r.pending_count + 1u, false, r.most);
      return Done::stop;
    }
    r.pending[r.pending_count++] = block;
    return Done::restored;
  }
  const bool erased = nand_erase_block(static_cast<std::int32_t>(block)) == 0;
  if (!in_time(j, place)) return Done::stop;
  if (!erased) {
    say("write: %s did not erase: not programmed; it is not marked bad (markbad %s marks it)",
        place.text, offset_text(block * chip_bytes(-1).block).text);
    return Done::failed;
  }
  for (std::uint32_t p = 0; p < ppb(); ++p) {
    const std::uint64_t number = block * ppb() + p;
    const std::uint8_t* data = r.copy + std::size_t{p} * stored();
    if (j.skip_ff && all_erased(data, stored())) continue;
    const bool programmed = nand_program_raw_page(static_cast<std::uint32_t>(number), data) == 0;
    if (!in_time(j, page_place(number))) return Done::stop;
    if (!programmed) {
      say("write: %s failed to program: the rest of its block not programmed",
          page_place(number).text);
      return Done::failed;
    }
    ++j.tally.pages;
  }
  ++j.tally.blocks;
  return read_back(j, r, s, block) ? Done::restored : Done::failed;
}

// The blocks whose copy reads bad, once the copy has been read to its end: each erased (a
// mark is the marker pages' one program) and marked. False when one does not test bad after.
bool mark_pending(Job& j, Restore& r, const Source& s) {
  for (std::uint32_t i = 0; i < r.pending_count; ++i) {
    const std::uint64_t block = r.pending[i];
    const Place place = block_place(block);
    (void)nand_erase_block(static_cast<std::int32_t>(block));
    if (!in_time(j, place)) return false;
    note("write: %s is marked bad in %s: not programmed, marked bad on the chip", place.text,
         s.name);
    if (!mark_block(j, block)) return false;
  }
  return true;
}

}  // namespace

// write --raw: erases, programs and marks the blocks from OFFSET that FILE covers; reads FILE
// and its record.
int op_write_raw(Job& j) {
  Span span;
  if (!place_arg(j, 0, Boundary::block, span) || (j.mark_bad && !marks_are_safe(j))) {
    return kUsage;
  }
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
  if (opened == kDone) opened = check_record(j, s.path, s.name, s.regular);
  const std::uint64_t count = s.regular ? s.size / block_stored() : end - first;
  const std::uint32_t most = most_marks(j, count);
  if (opened == kDone && s.regular && j.mark_bad) {
    const std::int64_t bad = copy_bad_blocks(s);
    if (bad < 0) opened = kUsage;
    if (bad > static_cast<std::int64_t>(most)) {
      say_too_many_marks(s, static_cast<std::uint64_t>(bad), true, most);
      opened = kUsage;
    }
  }
  if (opened != kDone) {
    close_source(s);
    return opened;
  }
  // The blocks to mark: as many as may be.
  const std::uint64_t pending = j.mark_bad ? most : 0;
  const std::size_t bytes_needed = block_stored() + 3 * stored();
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes_needed));
  auto* blocks = static_cast<std::uint64_t*>(std::malloc((pending + 1) * sizeof(std::uint64_t)));
  if (buffer == nullptr || blocks == nullptr) {
    say("write: out of memory for a block of %zu bytes", block_stored());
    std::free(buffer);
    std::free(blocks);
    close_source(s);
    return kFailed;
  }
  Restore r{buffer,
            buffer + block_stored(),
            buffer + block_stored() + stored(),
            buffer + block_stored() + 2 * stored(),
            0,
            blocks,
            0,
            static_cast<std::uint32_t>(pending)};
  // The first block before anything is touched: an empty stream is refused as an empty file.
  const Got head = next_block(s, r.copy);
  if (head != Got::block) {
    if (head == Got::end) say("write: %s is empty: nothing to restore", s.name);
    if (head == Got::interrupted) (void)stopped_before(j, first, first, kRestored);
    std::free(buffer);
    std::free(blocks);
    close_source(s);
    return head == Got::end ? kUsage : kFailed;
  }
  progress_start(j.progress, j.quiet || j.verbose, "write: restore");
  bool ran = go_ahead(j);  // false once the run cannot go on
  bool ok = ran;
  bool refused = false;
  bool ended = s.regular;  // the copy read to its end
  std::uint64_t b = first;
  for (; ran && b < first + count; ++b) {
    if (stopped_before(j, first, b, kRestored)) {
      ran = false;
      break;
    }
    const Got got = b == first ? head : next_block(s, r.copy);
    if (got == Got::interrupted) {
      (void)stopped_before(j, first, b, kRestored);
      ran = false;
      break;
    }
    if (got == Got::end) {
      ended = true;
      break;
    }
    ran = got == Got::block && on_chip_block(j, b);
    if (!ran) break;
    // A block the chip refused is named and the rest go on, a backup being positional.
    const Done done = restore_block(j, r, s, b);
    if (done == Done::stop) {
      // Too many marks is a copy refused: nothing was marked.
      refused = nand_wait_faults() == 0 && r.pending_count >= r.most;
      ran = false;
    } else if (done == Done::failed) {
      ok = false;
      ran = nand_wait_faults() == 0;
    }
    if (s.regular) progress_update(j.progress, b - first + 1, count, "blocks");
  }
  // Stopped after the last block: no check of the stream's end and no mark.
  if (ran && stopped_before(j, first, b, kRestored)) ran = false;
  if (ran && !s.regular && !ended) {
    // A stream that holds more than the place takes: the rest would be lost unseen.
    const std::size_t more = left_over(s, r.copy, block_stored());
    if (more > 0) {
      say("write: %s holds more than fits from %s to %s: at least %zu bytes were left, not "
          "written; nothing marked",
          s.name, block_place(first).text, end_name, more);
      ran = false;
    } else {
      ended = true;
    }
  }
  ok = ok && ran;
  if (ran && ended) ok = mark_pending(j, r, s) && ok;
  if (r.listed > kListedDifferences) {
    say("write: %u more pages differ", r.listed - kListedDifferences);
  }
  std::free(buffer);
  std::free(blocks);
  close_source(s);
  const int status = finish(j, ok, SummaryKind::kRawWrite);
  return refused && status == kFailed ? kUsage : status;
}

}  // namespace nandtool
