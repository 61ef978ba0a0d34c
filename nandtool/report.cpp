#include "nandtool/report.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "front/signals.h"
#include "front/standard.h"
#include "nand/geometry.h"

namespace nandtool {

namespace {

// Standard error is one terminal a process: the progress line drawn on it, if any, and -q.
Progress* drawn = nullptr;
// Silences note and warning; say ignores it, so refusals and failures still appear.
bool quiet_lines = false;
bool pipe_closed = false;  // a line met EPIPE (SIGPIPE is ignored while the tool runs)

void draw(Progress& p) {
  if (p.started_ns != 0) {
    std::fprintf(stderr, "\rvandrel-nand: %s: %llu MiB (%.1f MiB/s)\033[K", p.what,
                 static_cast<unsigned long long>(p.done >> 20), p.rate);
    std::fflush(stderr);
    return;
  }
  std::fprintf(stderr, "\rvandrel-nand: %s: %llu/%llu %s (%d%%)\033[K", p.what,
               static_cast<unsigned long long>(p.done), static_cast<unsigned long long>(p.total),
               p.unit, p.shown);
  std::fflush(stderr);
}

void line(const char* lead, const char* format, va_list args) {
  begin_line();
  std::fputs(lead, stderr);
  std::vfprintf(stderr, format, args);
  end_line();
}

}  // namespace

void begin_line() {
  // The driver's lines before it stay before it where both streams go to one place.
  front::standard_output_flush();
  if (drawn != nullptr) std::fputs("\r\033[K", stderr);
  std::fputs("vandrel-nand: ", stderr);
}

void end_line() {
  // Standard error is unbuffered: a closed pipe fails each line's last write too.
  if (std::fputc('\n', stderr) == EOF && errno == EPIPE) pipe_closed = true;
  // Redraws from the counts progress_update stored last, now below the message.
  if (drawn != nullptr) draw(*drawn);
}

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line("", format, args);
  va_end(args);
}

void note(const char* format, ...) {
  if (quiet_lines) return;
  va_list args;
  va_start(args, format);
  line("", format, args);
  va_end(args);
}

void warning(const char* format, ...) {
  if (quiet_lines) return;
  va_list args;
  va_start(args, format);
  line("warning: ", format, args);
  va_end(args);
}

void set_quiet(bool quiet) {
  quiet_lines = quiet;
}

int stop_signal() {
  // A caught signal takes precedence over a closed pipe.
  if (front::interrupted_by() != 0) return front::interrupted_by();
  return pipe_closed ? SIGPIPE : 0;
}

void stop_reset() {
  pipe_closed = false;
}

Place block_place(std::uint64_t block) {
  // Block 3 with 64 pages of 2048 bytes starts at page 192, offset 0x00060000.
  const std::uint64_t page = block * static_cast<std::uint64_t>(nand_geometry.ppb);
  Place p;
  std::snprintf(
      p.text, sizeof p.text, "block %llu (page %llu, offset 0x%08llx)",
      static_cast<unsigned long long>(block), static_cast<unsigned long long>(page),
      static_cast<unsigned long long>(page * static_cast<unsigned>(nand_geometry.pagesize)));
  return p;
}

Place page_place(std::uint64_t page) {
  Place p;
  std::snprintf(
      p.text, sizeof p.text, "page %llu (block %llu, offset 0x%08llx)",
      static_cast<unsigned long long>(page),
      static_cast<unsigned long long>(page / static_cast<unsigned>(nand_geometry.ppb)),
      static_cast<unsigned long long>(page * static_cast<unsigned>(nand_geometry.pagesize)));
  return p;
}

void progress_start(Progress& p, bool off, const char* what) {
  // Must come before the reset: it needs the old `shown` to know whether a line is still on the
  // screen to wipe.
  progress_end(p);
  p = Progress{};
  // Off unless standard error is a terminal, so the control codes stay out of files and pipes.
  p.enabled = !off && isatty(STDERR_FILENO) == 1;
  p.what = what;
}

void progress_update(Progress& p, std::uint64_t done, std::uint64_t total, const char* unit) {
  if (!p.enabled || total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  // Stored even when the percentage has not moved, so that a redraw after a message shows current
  // counts. With 4096 blocks the line itself is drawn only about every 41 blocks.
  p.done = done;
  p.total = total;
  p.unit = unit;
  if (percent == p.shown) return;
  // The driver's lines go to standard output: flush them first so they stay above the line.
  front::standard_output_flush();
  p.shown = percent;
  drawn = &p;
  draw(p);
}

void progress_bytes(Progress& p, std::uint64_t bytes) {
  if (!p.enabled) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                           static_cast<std::uint64_t>(now.tv_nsec);
  if (p.started_ns == 0) p.started_ns = ns;
  // Redrawn once a MiB.
  const int mib = static_cast<int>(bytes >> 20);
  if (mib == p.shown) return;
  front::standard_output_flush();
  p.shown = mib;
  p.done = bytes;
  const double seconds = static_cast<double>(ns - p.started_ns) / 1e9;
  p.rate = seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0;
  drawn = &p;
  draw(p);
}

void progress_end(Progress& p) {
  // Dropped before the early return, so no later message can redraw through a Progress that has
  // ended.
  if (drawn == &p) drawn = nullptr;
  if (!p.enabled || p.shown < 0) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  p.shown = -1;
}

void format_size(std::uint64_t bytes, char* out, std::size_t size) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Divides only while nothing is lost: 131072 becomes 128 KiB, but 1536 stays 1536 bytes. The
  // zero test keeps 0 as "0 bytes", since 0 divides evenly and would climb to TiB.
  while (u < 4 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++u;
  }
  std::snprintf(out, size, "%llu %s", static_cast<unsigned long long>(bytes), units[u]);
}

void print_summary(const char* op, bool failed, const Tally& t, SummaryKind kind,
                   const char* where) {
  char counts[256] = "";
  std::size_t used = 0;
  auto add = [&](const char* format, std::uint32_t value) {
    if (used >= sizeof counts) return;
    used +=
        static_cast<std::size_t>(std::snprintf(counts + used, sizeof counts - used, format, value));
  };
  switch (kind) {
    case SummaryKind::kRun:
    case SummaryKind::kScrub:
      add(": pages %u", t.pages);
      add(", blocks passed over %u", t.passed_over);
      add(", blocks retired %u", t.retired);
      add(", bits corrected %u", t.corrected);
      add(", uncorrectable steps %u", t.uncorrectable);
      if (kind == SummaryKind::kScrub) add(", bad blocks erased %u", t.scrubbed);
      break;
    case SummaryKind::kBad:
      add(": blocks tested %u", t.tested);
      add(", bad %u", t.bad);
      break;
    case SummaryKind::kMarkbad:
      add(": blocks marked %u", t.marked);
      if (t.already > 0) add(", already bad %u", t.already);
      break;
    case SummaryKind::kRawRead:
      add(": blocks %u", t.blocks);
      add(", pages %u", t.pages);
      break;
    case SummaryKind::kRawWrite:
      add(": blocks restored %u", t.blocks);
      add(", pages programmed %u", t.pages);
      add(", blocks bad on the chip %u", t.passed_over);
      add(", blocks marked bad in the file %u", t.bad);
      add(", bad on the chip too %u", t.both);
      add(", blocks marked %u", t.marked);
      add(", bits flipped %u", t.flipped);
      add(", pages differing %u", t.differing);
      break;
    case SummaryKind::kTest:
      add(": blocks tested %u", t.tested);
      add(", failed %u", t.failed);
      add(", marked %u", t.marked);
      add(", passed over %u", t.passed_over);
      add(", bits flipped %u", t.flipped);
      break;
    case SummaryKind::kNone:
      break;
  }
  const char* how = !failed ? "done" : stop_signal() != 0 ? "interrupted" : "failed";
  note("%s %s%s%s%s", op, how, counts, *where != '\0' ? "; " : "", where);
}

bool streams_begin(Streams& s, bool product, bool verbose, char* why, std::size_t size) {
  s = Streams{};
  // The driver's lines may stay on standard output when they are wanted and no product shares it.
  if (verbose && !product) return true;
  // Text already buffered belongs to the old destination, so it goes out before the descriptor
  // changes.
  front::standard_output_flush();
  // Where the driver's lines go meanwhile.
  const int lines = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Each descriptor is opened only if the one before it was, so errno still belongs to the step
  // that failed when it is saved below.
  s.restore_fd = lines < 0 ? -1 : dup(STDOUT_FILENO);
  const int fd = s.restore_fd < 0 || !product ? -1 : dup(STDOUT_FILENO);
  bool ok = s.restore_fd >= 0 && (!product || fd >= 0);
  int error = errno;
  // The product through the files layer, which keeps each write's own error.
  if (ok && product && !front::output_open_fd(fd, "standard output", s.out, why, size)) {
    ok = false;
    // Zero marks that `why` already holds the reason, which the strerror text below must not
    // replace.
    error = 0;
  }
  if (ok && dup2(lines, STDOUT_FILENO) < 0) {
    error = errno;
    ok = false;
    front::output_abandon(s.out);
  }
  // Descriptor 1 is its own duplicate by now, so the spare can go whether or not the switch
  // worked.
  if (lines >= 0) close(lines);
  if (ok) return true;
  if (error != 0) std::snprintf(why, size, "standard output: %s", std::strerror(error));
  if (fd >= 0 && s.out.file == nullptr && error != 0) close(fd);
  if (s.restore_fd >= 0) close(s.restore_fd);
  s.restore_fd = -1;
  return false;
}

void streams_end(Streams& s) {
  if (s.restore_fd < 0) return;
  // Flushed while descriptor 1 still leads to the temporary destination; later, the driver's
  // buffered lines would land in the restored standard output.
  front::standard_output_flush();
  (void)dup2(s.restore_fd, STDOUT_FILENO);
  close(s.restore_fd);
  // Makes a second call do nothing.
  s.restore_fd = -1;
}

}  // namespace nandtool
