#include "cmd/vandrel_main.h"

#include <cstdint>
#include <cstdio>

#include "cmd/args.h"
#include "front/units.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"

namespace {

constexpr int kUsageError = 2;

// A page number must fit the row cycles: the chip would receive it cut to `row` bytes and
// erase another block (with 3 row bytes and 64 pages a block, block 262144 lands on block 0).
// Called with `row` already checked to be 1 to 4.
std::int64_t row_page_limit() {
  return std::int64_t{1} << (8 * nand_geometry.row);
}

bool fits_row(std::int64_t block) {
  return block * nand_geometry.ppb < row_page_limit();
}

std::int64_t last_block_fitting() {
  return (row_page_limit() - 1) / nand_geometry.ppb;
}

// The positional arguments' names, as the usage line gives them.
constexpr const char* kArgumentNames[] = {"start_block", "blk_cnt", "pagesize", "pageperblk",
                                          "row"};

// A text that is not wholly one number would convert to some other number (0xFF and abc to 0,
// 12abc to 12) and erase a block nobody named; a decimal beyond 32 bits would saturate.
bool argument_is_number(const char* name, const char* text) {
  const char* why = nullptr;
  std::int64_t value = 0;
  if (!number_text(text)) {
    why = "is not a number: decimal, or 0x and 1 to 8 digits 0-9 or a-f";
  } else if (!(text[0] == '0' && text[1] == 'x') &&
             !read_number(text, INT32_MIN, INT32_MAX, value)) {
    why = "is beyond the 32-bit range";
  }
  if (why == nullptr) return true;
  std::fprintf(stderr, "vandrel: %s ", name);
  print_quoted(stderr, text);
  std::fprintf(stderr, " %s\n", why);
  return false;
}

// Refuses, before any output and any register access, values that would make the chip erase
// blocks other than the ones the user named.
bool arguments_are_safe(std::int32_t start, std::int32_t end) {
  const NandGeometry& g = nand_geometry;
  if (g.pagesize <= 0 || g.pagesize % 512 != 0) {
    std::fprintf(stderr, "vandrel: pagesize %d must be a positive multiple of 512\n", g.pagesize);
    return false;
  }
  if (g.ppb <= 0) {
    std::fprintf(stderr, "vandrel: pageperblk %d must be at least 1\n", g.ppb);
    return false;
  }
  if (g.row < 1 || g.row > 4) {
    std::fprintf(stderr, "vandrel: row %d must be from 1 to 4\n", g.row);
    return false;
  }
  if (start < 0) {
    std::fprintf(stderr, "vandrel: start_block %d must not be negative\n", start);
    return false;
  }
  if (end <= start) return true;  // nothing to erase
  const char* culprit = !fits_row(start) ? "start_block" : !fits_row(end - 1) ? "blk_cnt" : nullptr;
  if (culprit != nullptr) {
    std::fprintf(stderr,
                 "vandrel: %s reaches block %d, beyond the last block %lld that %d row bytes "
                 "address with %d pages a block\n",
                 culprit, fits_row(start) ? end - 1 : start,
                 static_cast<long long>(last_block_fitting()), g.row, g.ppb);
    return false;
  }
  return true;
}

}  // namespace

int vandrel_main(int argc, char** argv) {
  set_default_geometry();
  if (argc < 3 || argc > 6) {
    std::puts("usage: vandrel start_block blk_cnt [pagesize] [pageperblk] [row]");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (!argument_is_number(kArgumentNames[i - 1], argv[i])) return kUsageError;
  }
  const std::int32_t start = parse_number(argv[1]);
  const std::int32_t count = parse_number(argv[2]);
  // Wraps like the 32-bit board arithmetic: a wrapped end erases nothing.
  const std::int32_t end = static_cast<std::int32_t>(static_cast<std::uint32_t>(start) +
                                                     static_cast<std::uint32_t>(count));
  if (argc > 3) nand_geometry.pagesize = parse_number(argv[3]);
  if (argc > 4) nand_geometry.ppb = parse_number(argv[4]);
  if (argc > 5) nand_geometry.row = parse_number(argv[5]);
  if (!arguments_are_safe(start, end)) return kUsageError;

  const NandGeometry& g = nand_geometry;
  std::printf("start_block %d, row %d, bus %d, pagesize %d, ppb %d, oobsize %d\n", start, g.row,
              g.bus, g.pagesize, g.ppb, g.oobsize);
  if (nand_open() != 0) return 1;
  std::printf("nand erase from block %d to %d\n", start, end);
  // A failed erase is announced by nand_erase_block itself and ends nothing: the run goes on.
  for (std::int32_t block = start; block < end; ++block) (void)nand_erase_block(block);
  std::puts("nand erase finished!");
  return 0;
}
