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
RunEnd read_run(Job& j, std::uint64_t start, std::uint32_t count, PieceSink sink, void* context,
                bool tell_passed);

// Reads from `start` and compares with the data; true when everything read back whole.
bool verify_data(Job& j, std::uint64_t start, const char* name, const std::uint8_t* data,
                 std::size_t size, bool tell_passed);

// Reads FILE for a write or a verify from `page`: at most what the row bytes address from
// there, or the chip or the partition holds. kDone with the data, else the exit status.
int read_input(Job& j, const char* path, std::uint64_t page, front::Input& in);

// An empty FILE would write or verify nothing while the run said it was done: refused.
// True when it holds a byte.
bool holds_data(const Job& j, const char* path, front::Input& in, const char* verb);

}  // namespace nandtool
