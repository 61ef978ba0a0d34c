#include "nandtool/report.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "front/standard.h"

namespace nandtool {

void say(const char* format, ...) {
  // The driver's lines before it stay before it where both streams go to one place.
  front::standard_output_flush();
  std::fputs("vandrel-nand: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void progress_start(Progress& p, bool quiet, const char* what) {
  p = Progress{};
  p.enabled = !quiet && isatty(STDERR_FILENO) == 1;
  p.what = what;
}

void progress_update(Progress& p, std::uint64_t done, std::uint64_t total, const char* unit) {
  if (!p.enabled || total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == p.shown) return;
  // The driver's lines go to standard output: flush them first so they stay above the line.
  front::standard_output_flush();
  std::fprintf(stderr, "\rvandrel-nand: %s: %llu/%llu %s (%d%%)\033[K", p.what,
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), unit,
               percent);
  std::fflush(stderr);
  p.shown = percent;
}

void progress_end(Progress& p) {
  if (!p.enabled || p.shown < 0) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  p.shown = -1;
}

void format_size(std::uint64_t bytes, char* out, std::size_t size) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (u < 4 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++u;
  }
  std::snprintf(out, size, "%llu %s", static_cast<unsigned long long>(bytes), units[u]);
}

void print_summary(const char* op, bool failed, const Tally& t) {
  say("%s %s: pages %u, blocks passed over %u, blocks retired %u, bits corrected %u, "
      "uncorrectable steps %u",
      op, failed ? "failed" : "done", t.pages, t.passed_over, t.retired, t.corrected,
      t.uncorrectable);
}

}  // namespace nandtool
