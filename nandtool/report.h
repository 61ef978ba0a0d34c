// What vandrel-nand says besides its product: its own lines, the progress line, the summary,
// and the product's own way to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/product.h"

namespace nandtool {

// Exit statuses: the operation did all it was asked, ran but did not, or was refused.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// One line on standard error beginning "vandrel-nand: ".
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// One line updated in place on standard error, shown only when it is a terminal.
struct Progress {
  bool enabled = false;
  const char* what = "";
  int shown = -1;  // the percentage on screen, -1 when the line is not drawn
};
void progress_start(Progress& p, bool quiet, const char* what);
void progress_update(Progress& p, std::uint64_t done, std::uint64_t total, const char* unit);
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
};
// "vandrel-nand: OP done: pages N, ..." or "OP failed: ...".
void print_summary(const char* op, bool failed, const Tally& t);

// The product on standard output, every other line kept off it.
using front::Product;
using front::product_begin;
using front::product_end;

}  // namespace nandtool
