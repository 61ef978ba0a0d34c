// What vandrel-nand says besides its product: its own lines, the progress line, the summary,
// and the product's own way to standard output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/files.h"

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

// The product on standard output. While it is written, file descriptor 1 points at standard
// error, so that every other line (the driver's own too) keeps out of it; `out` writes to the
// real standard output through the files layer.
struct Product {
  int restore_fd = -1;
  front::Output out;
};
// False with `why` when the descriptors cannot be had; nothing is changed then.
[[nodiscard]] bool product_begin(Product& p, char* why, std::size_t size);
// Gives file descriptor 1 back; after out is committed or abandoned.
void product_end(Product& p);

}  // namespace nandtool
