// vandrel-nand's block operations: erase, bad and markbad. They touch whole blocks (erase
// them, test and mark them) and the files of a bad-block list: the one bad --save writes, the
// one markbad --from reads.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/files.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/geometry.h"
#include "nand/hw/cycles.h"
#include "nandtool/job.h"
#include "nandtool/pages.h"
#include "nandtool/places.h"

namespace nandtool {

bool tests_bad(std::uint64_t block) {
  return nand_is_bad_block(static_cast<std::int32_t>(block)) != 0;
}

bool in_time(const Job& j, const Place& place) {
  if (nand_wait_faults() == 0) return true;
  if (nand_wait_stats.write_protected != 0 && nand_wait_stats.line_faults == 0) {
    say("%s: the chip is write-protected (its status says so) at %s: stopped there, nothing "
        "changed",
        j.op, place.text);
    return false;
  }
  if (nand_wait_stats.line_faults == 0) {
    say("%s: the chip's ready line stayed busy at %s: stopped there%s", j.op, place.text,
        j.changes_chip ? ", nothing marked" : "");
    return false;
  }
  // The chip took the program the line lied about: a mark asked for may be in.
  const bool marking = std::strcmp(j.op, "markbad") == 0;
  say("%s: the chip's ready line said ready while its status said busy at %s: stopped there%s",
      j.op, place.text,
      marking          ? ", its mark may have taken"
      : j.changes_chip ? ", nothing marked"
                       : "");
  return false;
}

bool mark_block(Job& j, std::uint64_t block) {
  const Place place = block_place(block);
  (void)nand_mark_block_bad(static_cast<std::int32_t>(block));
  const bool marked = tests_bad(block);
  if (!in_time(j, place)) return false;
  if (marked) {
    note("%s: %s marked bad", j.op, place.text);
    ++j.tally.marked;
    return true;
  }
  say("%s: %s does not test bad after its mark", j.op, place.text);
  return false;
}

namespace {

// A bad-block list is a few lines a block; more than this is no list of ours.
constexpr std::size_t kMostListBytes = 1u << 20;
constexpr char kListHead[] = "# vandrel-nand bad blocks: ";

// The geometry a list's blocks were tested by: the first line of a saved list.
void list_head(char* out, std::size_t size) {
  const NandGeometry& g = nand_geometry;
  std::snprintf(out, size, "%spagesize %d, ppb %d, oobsize %d, row %d, bus %d, badblockpos %d",
                kListHead, g.pagesize, g.ppb, g.oobsize, g.row, g.bus, g.badblockpos);
}

// --scrub without --yes: the blocks of the range that test bad are listed, and none erased.
// kDone when there are none.
int no_marker_lost(const Job& j, std::uint64_t first, std::uint64_t count) {
  std::uint32_t bad = 0;
  for (std::uint64_t b = first; b < first + count; ++b) {
    if (stopped_before(j, first, b, "tested")) return kFailed;
    const bool tested_bad = tests_bad(b);
    if (!in_time(j, block_place(b))) return kFailed;
    if (!tested_bad) continue;
    say("erase: %s tests bad", block_place(b).text);
    ++bad;
  }
  if (bad == 0) return kDone;
  say("erase: --scrub would erase %u %s, and %s for good: nothing erased; --yes goes ahead "
      "(bad --save FILE first keeps the list for markbad --from FILE)",
      bad, bad == 1 ? "block that tests bad" : "blocks that test bad",
      bad == 1 ? "its marker" : "their markers");
  return kUsage;
}

}  // namespace

int op_erase(Job& j) {
  Span s;
  if (!range_arg(j, 0, j.nargs == 2, Boundary::block, Boundary::block, s) || !span_writable(j, s))
    return kUsage;
  const std::uint64_t block = chip_sizes(j).block;
  const std::uint64_t first = s.offset / block, count = s.length / block;
  progress_start(j.progress, j.quiet || j.verbose, j.op);
  if (!go_ahead(j)) return finish(j, false);
  const SummaryKind kind = j.scrub ? SummaryKind::kScrub : SummaryKind::kRun;
  const int look = j.scrub && !j.yes ? no_marker_lost(j, first, count) : kDone;
  if (look == kUsage) {
    progress_end(j.progress);
    return kUsage;
  }
  if (look != kDone) return finish(j, false, kind);
  bool ok = true;
  for (std::uint64_t b = first; b < first + count; ++b) {
    // Between two blocks: never inside one's erase.
    if (stopped_before(j, first, b, "erased or passed over")) {
      ok = false;
      break;
    }
    const Place place = block_place(b);
    const bool bad = tests_bad(b);
    const bool erased = (!bad || j.scrub) && nand_erase_block(static_cast<std::int32_t>(b)) == 0;
    if (!in_time(j, place)) {
      ok = false;
      break;
    }
    if (bad && !j.scrub) {
      note("erase: %s tests bad: passed over, its marker kept (--scrub erases it)", place.text);
      ++j.tally.passed_over;
    } else if (!erased) {
      say("erase: %s did not erase; it is not marked bad (markbad %s marks it)", place.text,
          offset_text(b * block).text);
      ok = false;
    } else {
      j.tally.pages += static_cast<std::uint32_t>(nand_geometry.ppb);
      if (bad) {
        note("erase: %s tested bad: erased, its marker is gone", place.text);
        ++j.tally.scrubbed;
      }
    }
    progress_update(j.progress, b - first + 1, count, "blocks");
  }
  return finish(j, ok, kind);
}

namespace {

std::uint64_t bad_first = 0, bad_count = 0;
// bad --save's FILE, op_bad's own while it runs: a static Destination, being initialised,
// would carry its two path buffers in the binary's data.
Destination* bad_list = nullptr;

// "bad block 34 at 0x440000": bad's line, in its list and on standard output, which markbad
// --from reads back.
struct BadLine {
  char text[64];
};
BadLine bad_line(std::uint64_t block) {
  BadLine l;
  std::snprintf(l.text, sizeof l.text, "bad block %llu at %s",
                static_cast<unsigned long long>(block),
                offset_text(block * chip_bytes(-1).block).text);
  return l;
}

bool produce_bad(Job& j, std::FILE* out) {
  const bool save = j.save != nullptr;
  if (save && !open_destination(j, j.save, *bad_list)) return false;
  char head[160];
  list_head(head, sizeof head);
  if (save) std::fprintf(bad_list->out->file, "%s\n", head);
  for (std::uint64_t b = bad_first; b < bad_first + bad_count; ++b) {
    if (stopped_before(j, bad_first, b, "tested")) break;
    ++j.tally.tested;
    const bool bad = tests_bad(b);
    if (!in_time(j, block_place(b))) break;
    if (!bad && nand_marker_reading.zero_bits > 0) {
      // A bit that flipped as it was read, or a marker going bad: worth knowing, not a verdict.
      note("bad: %s: marker has one zero bit: taken as good", block_place(b).text);
    }
    if (!bad) continue;
    if (left_by_interrupted_test(b) == 1) {
      say("bad: %s was left by an interrupted block test: not bad, its data lost; test --yes "
          "%s %s tests it again",
          block_place(b).text, offset_text(b * chip_bytes(-1).block).text,
          offset_text(chip_bytes(-1).block).text);
      continue;
    }
    ++j.tally.bad;
    const BadLine line = bad_line(b);
    std::fprintf(out, "%s\n", line.text);
    if (save) std::fprintf(bad_list->out->file, "%s\n", line.text);
  }
  const bool whole = j.tally.tested == bad_count && nand_wait_faults() == 0;
  // A list cut short is no list: its file is not left behind.
  return (!save || close_destination(j, *bad_list, whole)) && whole;
}

}  // namespace

int op_bad(Job& j) {
  Span s;
  if (j.nargs > 0) {
    if (!range_arg(j, 0, j.nargs == 2, Boundary::block, Boundary::block, s)) return kUsage;
  } else if (j.blocks < 0) {
    say("bad: the chip's block count is not known (it has no parameter page that checks): give "
        "PLACE LENGTH, or --blocks N");
    return kUsage;
  } else {
    s.length = chip_sizes(j).chip;
  }
  const std::uint64_t block = chip_sizes(j).block;
  bad_first = s.offset / block;
  bad_count = s.length / block;
  if (bad_first + bad_count > block_limit()) {
    say("bad: the chip's %lld blocks reach past what %d row bytes address with %u pages a block "
        "(%llu blocks): give PLACE LENGTH",
        static_cast<long long>(j.blocks), nand_geometry.row,
        static_cast<unsigned>(nand_geometry.ppb), static_cast<unsigned long long>(block_limit()));
    return kUsage;
  }
  if (j.save != nullptr) {
    // The list goes to standard output in any case.
    if (j.save_is_product) {
      say("bad: --save %s: the list goes to standard output already", j.save);
      return kUsage;
    }
    if (check_destination(j, j.save) != kDone) return kUsage;
  }
  Destination list;
  bad_list = &list;
  const int status = text_product(j, produce_bad, SummaryKind::kBad);
  bad_list = nullptr;
  return status;
}

namespace {

// A mark is for good: the block must lie in a partition that may change, and a block of the
// boot area, which the boot ROM reads first, is marked only with --yes. False after the line.
bool may_mark(const Job& j, std::uint64_t block) {
  Span s;
  s.offset = block * chip_sizes(j).block;
  s.length = chip_sizes(j).block;
  if (!span_writable(j, s)) return false;
  const std::uint64_t boot_blocks = (std::uint64_t{boot_limit()} + ppb() - 1) / ppb();
  if (block >= boot_blocks || j.yes) return true;
  say("markbad: %s holds the boot area, which the boot ROM reads: a mark there may leave the "
      "board unable to boot; --yes marks it",
      block_place(block).text);
  return false;
}

// Marks one block, unless it tests bad already (a second mark would program the marker pages
// twice since their erase); false when it does not test bad after its mark.
bool mark(Job& j, std::uint64_t block) {
  const Place place = block_place(block);
  const bool bad = tests_bad(block);
  if (!in_time(j, place)) return false;
  if (bad) {
    note("markbad: %s already tests bad: not marked again", place.text);
    ++j.tally.already;
    return true;
  }
  return mark_block(j, block);
}

// A saved list's lines after its head, each "bad block N": with `run`, each block marked;
// without, each checked (a number of a block on the chip). False after the line saying why.
bool each_listed(Job& j, const front::Input& in, bool run, bool& ok) {
  const char* p = reinterpret_cast<const char*>(in.data);
  const char* end = p + in.size;
  const char* line_end = static_cast<const char*>(std::memchr(p, '\n', in.size));
  int line = 1;
  for (p = line_end + 1; p < end; p = line_end + 1) {
    ++line;
    line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (line_end == nullptr) line_end = end;
    char text[48];
    const std::size_t n = static_cast<std::size_t>(line_end - p);
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(n < 47 ? n : 47), p);
    std::int64_t block = 0;
    const char prefix[] = "bad block ";
    const std::size_t lead = sizeof prefix - 1;
    const char* space =
        std::strncmp(text, prefix, lead) == 0 ? std::strchr(text + lead, ' ') : nullptr;
    char number[24] = "";
    if (space != nullptr && static_cast<std::size_t>(space - text) - lead < sizeof number) {
      std::snprintf(number, sizeof number, "%.*s", static_cast<int>(space - text - lead),
                    text + lead);
    }
    // The line must be the one bad writes for its block, offset and all.
    const bool parsed =
        n < sizeof text - 1 && std::strlen(text) == n &&
        read_number(number, 0, static_cast<std::int64_t>(block_limit()) - 1, block) &&
        std::strcmp(text, bad_line(static_cast<std::uint64_t>(block)).text) == 0;
    if (!parsed) {
      begin_line();
      std::fprintf(stderr, "markbad: %s line %d: ", j.from, line);
      print_quoted(stderr, text);
      std::fprintf(stderr, " is not \"bad block N at OFFSET\" with N from 0 to %llu",
                   static_cast<unsigned long long>(block_limit() - 1));
      end_line();
      return false;
    }
    const std::uint64_t b = static_cast<std::uint64_t>(block);
    if (!run && (!on_chip_block(j, b) || !may_mark(j, b))) return false;
    if (run && stop_signal() != 0) {
      char done[64];
      std::snprintf(done, sizeof done, "%u %s marked before it", j.tally.marked,
                    noun(j.tally.marked, "block", "blocks"));
      say_interrupted(j, block_place(b), done);
      ok = false;
      return true;
    }
    if (run) ok = mark(j, b) && ok;
    if (nand_wait_faults() != 0) return true;  // said: the line is at fault
  }
  return true;
}

// markbad --from FILE: the list read and checked whole, its geometry the one in use, then
// each block marked.
int mark_listed(Job& j) {
  char why[front::kWhySize];
  if (!check_input(j, j.from)) return kUsage;
  front::Input in;
  const front::FileStatus status = front::input_read(j.from, kMostListBytes, in, why, sizeof why);
  if (status != front::FileStatus::ok) {
    if (in.too_large) {
      say("markbad: %s holds more than %zu bytes: not a bad-block list", j.from, kMostListBytes);
    } else {
      say("markbad: %s", why);
    }
    return status == front::FileStatus::refused || in.too_large ? kUsage : kFailed;
  }
  char head[160];
  list_head(head, sizeof head);
  const char* text = reinterpret_cast<const char*>(in.data);
  const std::size_t n = std::strlen(head);
  const bool ours = in.size > std::strlen(kListHead) &&
                    std::memcmp(text, kListHead, std::strlen(kListHead)) == 0 &&
                    std::memchr(text, '\n', in.size) != nullptr;
  bool ok = true;
  int result = kUsage;
  if (!ours) {
    say("markbad: %s is not a list that bad --save wrote (its first line is not \"%s...\")", j.from,
        kListHead);
  } else if (in.size <= n || std::memcmp(text, head, n) != 0 || text[n] != '\n') {
    const std::size_t lead = std::strlen(kListHead);
    const std::size_t recorded =
        static_cast<std::size_t>(static_cast<const char*>(std::memchr(text, '\n', in.size)) - text);
    char saved[160];
    std::snprintf(saved, sizeof saved, "%.*s", static_cast<int>(recorded - lead), text + lead);
    begin_line();
    std::fprintf(stderr, "markbad: %s was saved by the geometry ", j.from);
    print_quoted(stderr, saved);
    std::fprintf(stderr, "; the one in use is \"%s\": not marked", head + lead);
    end_line();
  } else if (each_listed(j, in, false, ok)) {
    result = go_ahead(j) && each_listed(j, in, true, ok) ? (ok ? kDone : kFailed) : kFailed;
  }
  front::input_free(in);
  if (result == kUsage) return kUsage;
  return finish(j, result == kDone, SummaryKind::kMarkbad);
}

}  // namespace

int op_markbad(Job& j) {
  if (!marks_are_safe(j)) return kUsage;
  if (j.from != nullptr) return mark_listed(j);
  Span s;
  if (!place_arg(j, 0, Boundary::block, s)) return kUsage;
  if (s.part != nullptr) {
    // A name stands for a whole partition; a mark is one block's.
    say("markbad: %s is a partition's name: markbad takes the place of one block (the "
        "partition's first block is at %s)",
        s.part->name, offset_text(s.offset).text);
    return kUsage;
  }
  const std::uint64_t block = s.offset / chip_sizes(j).block;
  if (!may_mark(j, block)) return kUsage;
  if (!go_ahead(j)) return finish(j, false, SummaryKind::kMarkbad);
  return finish(j, mark(j, block), SummaryKind::kMarkbad);
}

}  // namespace nandtool
