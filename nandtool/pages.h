// What the page operations (write, read, verify) share: the geometry in their units, a run's
// reach, and the run read in pieces that read, verify and a write's read back all use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/files.h"
#include "nandtool/job.h"

namespace nandtool {

std::uint32_t pagesize();
std::uint32_t ppb();
// Pages 0 to this less one are the boot area; its data pages are the even ones.
std::uint32_t boot_limit();
// "... lie past the chip's end: it has ..." for `what`, when the chip's size is known.
void say_past_end(const Job& j, const char* what);

// The normal page layout's parity must lie in the spare bytes that move.
bool layout_is_safe(const Job& j);
// Pages 1 to the boot area's end hold the boot format, which only a run from page 0 handles.
bool start_is_safe(const Job& j, std::uint64_t page);
// The first page past a run's reach: the partition's end it stays in, else the chip's.
std::uint64_t run_end(const Job& j);
// Pages a run from `page` can take before the row bytes end, or the chip's or its partition's
// end when that comes first: from page 0 the boot area's data pages and everything after it.
std::uint64_t pages_from(const Job& j, std::uint64_t page);
std::uint64_t bytes_from(const Job& j, std::uint64_t page);
void take_ecc_counts(Job& j);

// The characters an snprintf into `size` bytes kept (it returns those it would have written).
int kept(int written, std::size_t size);
// "UNITs A to B (0xX up to 0xY)": a span and the bytes it covers, `each` bytes a unit.
int span_text(char* out, std::size_t size, const char* unit, std::uint64_t first,
              std::uint64_t last, std::uint64_t each);

// "pages A to B (0xX up to 0xY) VERB", "no page VERB" when `last` is before `first`.
void pages_done(std::uint64_t first, std::int64_t last, const char* verb, char* out,
                std::size_t size);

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

// partition_end: the run came to its partition's end, short of its count. holds_data: a block
// that tests bad, but not by a full mark, holds data: the run stops rather than pass it over.
enum class RunEnd {
  complete,
  short_of_chip,
  partition_end,
  sink_failed,
  no_memory,
  interrupted,
  holds_data
};

// A block a run passed over.
void say_passed_over(const char* op, std::uint64_t block);

// `tell_passed`: say each block the run passes over (a write's read back passes over the
// blocks the write said). The blocks are judged by the job's verdicts: a write's read back
// passes over the blocks its program passed over or retired.
// `first`: where the job's reads began, when this run goes on from earlier ones (a pipe's
// pieces), for the line of an interruption.
RunEnd read_run(Job& j, std::uint64_t start, std::uint32_t count, PieceSink sink, void* context,
                bool tell_passed, std::uint64_t first = UINT64_MAX);

// FILE is read a few blocks at a time where it cannot be read again (a pipe).
inline constexpr std::uint32_t kPieceBlocks = 4;

// Opens FILE for a write or a verify from `page`, refusing a regular file that is empty or
// holds more than the run reaches from there (the row bytes, the chip's or the partition's
// end); a pipe's fit is known only at its end. kDone, or the exit status after the line.
int open_input(Job& j, const char* path, std::uint64_t page, front::Stream& in);
// Reads `n` bytes of FILE, fewer only at its end (`got`); false after the line on a failure.
bool input_piece(const Job& j, front::Stream& in, std::uint8_t* p, std::size_t n, std::size_t& got);

// A compare of the chip with FILE, over one run read or several.
struct Check {
  const char* name;             // FILE, for the lines
  std::uint64_t page;           // where the next run read begins
  std::uint64_t first;          // where the first began
  std::uint32_t differing = 0;  // pages
  RunEnd end = RunEnd::complete;
};
// Compares `bytes` of FILE from byte `offset`, held at `data`, with the run read from c.page
// on; c.page moves on past the pages read. False when the run did not read them all.
bool check_held(Job& j, Check& c, const std::uint8_t* data, std::uint64_t offset, std::size_t bytes,
                bool tell_passed);
// The end of a compare: what differed and what could not be corrected said; its verdict.
bool check_end(Job& j, const Check& c);
// Compares a regular FILE, read a piece at a time from where it stands, with the run read
// from `start`; true when everything read back whole.
bool compare_file(Job& j, std::uint64_t start, front::Stream& in, bool tell_passed);

}  // namespace nandtool
