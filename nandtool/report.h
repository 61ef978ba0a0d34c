// What vandrel-nand says besides its product: its own lines, the progress line, the summary,
// and where standard output goes while the driver runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/files.h"

namespace nandtool {

// Exit statuses: the operation did all it was asked, ran but did not, or was refused.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// The tool's own lines on standard error, each beginning "vandrel-nand: ". Standard output is
// flushed first, so that what was printed there stays before the line where both streams go
// to one place, and a progress line on screen is cleared first and drawn again after.
// say: errors and refusals, always. note: what happened, and warning: a doubt ("warning: "
// after the prefix), both left out under -q.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void note(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void warning(const char* format, ...);
// A line written in pieces (a quoted text among them): begin_line prints the prefix,
// end_line the newline.
void begin_line();
void end_line();
// The noun for a count: `one` for 1, else `many` ("1 step", "2 steps").
inline const char* noun(unsigned long long count, const char* one, const char* many) {
  return count == 1 ? one : many;
}
// -q: note and warning print nothing.
void set_quiet(bool quiet);

// The signal a run stops for at its next stop point (between two chip operations): SIGINT,
// SIGTERM or SIGHUP received, or SIGPIPE once one of the tool's lines met a closed pipe (the
// tool's reader is gone: going on would change the chip unseen); 0 while it goes on.
[[nodiscard]] int stop_signal();
// A new run: no line lost yet.
void stop_reset();

// "block 34 (page 2176, offset 0x00440000)" and "page 2200 (block 34, offset 0x0044c000)":
// a place on the chip for a person, in the geometry in use; offsets count main-area bytes.
struct Place {
  char text[80];
};
Place block_place(std::uint64_t block);
Place page_place(std::uint64_t page);

// One line updated in place on standard error, shown only when it is a terminal; the tool's
// own lines clear it and draw it again.
struct Progress {
  bool enabled = false;
  const char* what = "";
  std::uint64_t done = 0, total = 0;
  const char* unit = "";
  int shown = -1;                // the percentage on screen, -1 when the line is not drawn
  std::uint64_t started_ns = 0;  // progress_bytes: when the first bytes came (done: bytes)
  double rate = 0;               // and MiB a second since
};
// Off with -q or -v (the driver's lines would land on it).
void progress_start(Progress& p, bool off, const char* what);
void progress_update(Progress& p, std::uint64_t done, std::uint64_t total, const char* unit);
// For a run whose size is not known (a pipe): the bytes so far and the rate, no percentage.
void progress_bytes(Progress& p, std::uint64_t bytes);
// Removes the line.
void progress_end(Progress& p);

// A size for a person: "128 MiB", "2 GiB", "96 KiB", or "N bytes" when not whole KiB.
void format_size(std::uint64_t bytes, char* out, std::size_t size);

// What an operation did, for its last line.
struct Tally {
  std::uint32_t pages = 0;
  std::uint32_t passed_over = 0;
  std::uint32_t retired = 0;
  std::uint32_t corrected = 0;
  std::uint32_t uncorrectable = 0;
  std::uint32_t scrubbed = 0;   // erase --scrub: blocks that tested bad, erased
  std::uint32_t tested = 0;     // bad: blocks tested
  std::uint32_t bad = 0;        // bad: blocks that tested bad
  std::uint32_t marked = 0;     // markbad: blocks marked
  std::uint32_t already = 0;    // markbad: blocks that already tested bad
  std::uint32_t blocks = 0;     // raw: blocks read or restored
  std::uint32_t flipped = 0;    // raw, test: bits read back flipped within a step's strength
  std::uint32_t differing = 0;  // write --raw: pages read back unlike their copy
  std::uint32_t both = 0;       // write --raw: blocks bad on the chip and in the copy
  std::uint32_t failed = 0;     // test: blocks that failed a step
};
// Which counts an operation's summary shows.
enum class SummaryKind { kRun, kScrub, kBad, kMarkbad, kRawRead, kRawWrite, kTest, kNone };
// "vandrel-nand: OP done: pages N, ..." or "OP failed: ..."; `where`, when not empty, is
// appended after "; ".
void print_summary(const char* op, bool failed, const Tally& t, SummaryKind kind,
                   const char* where);

// Standard output while the tool runs: file descriptor 1 points at /dev/null (the driver's
// lines are shown only with -v), at standard error (-v with a product on standard output), or
// stays (-v alone); `out` writes the product to the real standard output through the files
// layer.
struct Streams {
  int restore_fd = -1;
  front::Output out;
};
// False with `why` when the descriptors cannot be had; nothing is changed then.
[[nodiscard]] bool streams_begin(Streams& s, bool product, bool verbose, char* why,
                                 std::size_t size);
// Gives file descriptor 1 back; after out is committed or abandoned.
void streams_end(Streams& s);

}  // namespace nandtool
