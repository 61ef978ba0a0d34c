#include "simtool/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

const char* const kSimHelp =
    "usage: vandrel-sim [options] [--] start_block blk_cnt [pagesize] [pageperblk] [row]\n"
    "       vandrel-sim [options] --do OPERATION [ARG...]\n"
    "Runs the vandrel erase command, or one driver operation, on a simulated SoC and NAND\n"
    "chip, and prints what the board's tool prints.\n"
    "\n"
    "Operations (after the driver's output, a last line 'result: N'):\n"
    "  read-id                     chip ID\n"
    "  read-raw PAGE [FILE]        main area as stored, to FILE or as hex\n"
    "  read-spare PAGE LEN         LEN bytes from the start of the spare area, as hex\n"
    "  is-bad BLOCK                the bad-block test\n"
    "  mark-bad BLOCK              mark the block bad\n"
    "  erase BLOCK                 erase one block\n"
    "  bad-blocks                  test every block of the chip\n"
    "  program-ecc PAGE FILE       program one page with ECC (parity at eccpos)\n"
    "  read-ecc PAGE FILE          read one page with ECC, main area to FILE\n"
    "  program-pages START FILE    program a run of pages from FILE\n"
    "  read-pages START COUNT FILE read a run of COUNT pages into FILE\n"
    "\n"
    "Chip:\n"
    "  --image FILE          back the chip with FILE (raw dump: each page's main area, then\n"
    "                        its spare area); a missing FILE is created erased\n"
    "  --chip-pagesize N     main bytes a page (default 2048)\n"
    "  --chip-oobsize N      spare bytes a page (default 128)\n"
    "  --chip-ppb N          pages a block (default 64)\n"
    "  --chip-blocks N       blocks (default 1024)\n"
    "  --chip-bus 8|16       data bus width (default 16)\n"
    "Faults (LIST: comma-separated numbers and ranges A-B):\n"
    "  --bad LIST            factory-bad blocks (marker bytes 0x00 in the first page)\n"
    "  --fail-erase LIST     blocks whose erase reports failure\n"
    "  --fail-program LIST   pages whose program of data reports failure (a bad-block mark\n"
    "                        into the spare area alone still takes)\n"
    "  --busy normal|never|stuck   the ready/busy line\n"
    "  --flip PAGE:BYTE:BIT  that bit reads flipped (repeatable; BYTE counts main area then\n"
    "                        spare area)\n"
    "  --flips N             N random bit flips in every page read (--seed S, default 1)\n"
    "Driver geometry (what the driver is told; defaults are its own):\n"
    "  --pagesize N  --ppb N  --oobsize N  --row N  --bus N  --eccpos N  --badblockpos N\n"
    "Output:\n"
    "  --map FILE            a map of the chip's blocks, written at the end\n"
    "  --trace FILE          write the decoded bus trace to FILE\n"
    "  -h, --help            this text\n";

namespace {

bool parse_u64(const std::string& text, std::uint64_t& out);

bool parse_driver_value(const std::string& opt, const std::string& value,
                        std::optional<std::int32_t>& field, std::string& error) {
  std::int64_t v = 0;
  if (!parse_int(value, INT32_MIN, INT32_MAX, v)) {
    error = opt + ": '" + value + "' is not a 32-bit number";
    return false;
  }
  field = static_cast<std::int32_t>(v);
  return true;
}

bool parse_flip(const std::string& value, BitFlip& flip) {
  const std::size_t a = value.find(':');
  const std::size_t b = a == std::string::npos ? a : value.find(':', a + 1);
  if (b == std::string::npos) return false;
  std::uint64_t page = 0, byte = 0, bit = 0;
  if (!parse_u64(value.substr(0, a), page) || !parse_u64(value.substr(a + 1, b - a - 1), byte) ||
      !parse_u64(value.substr(b + 1), bit) || page > 0xFFFFFFFFu || byte > 0xFFFFFFFFu || bit > 7) {
    return false;
  }
  flip = {static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(byte),
          static_cast<std::uint8_t>(bit)};
  return true;
}

bool parse_u64(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

bool parse_u32_in(const std::string& opt, const std::string& text, std::uint64_t lo,
                  std::uint64_t hi, std::uint32_t& out, std::string& error) {
  std::uint64_t v = 0;
  if (!parse_u64(text, v) || v < lo || v > hi) {
    error = opt + ": '" + text + "' is not a number from " + std::to_string(lo) + " to " +
            std::to_string(hi);
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

int chip_row_cycles(const ChipGeometry& g) {
  const std::uint64_t last = std::uint64_t{g.ppb} * g.blocks - 1;
  int bytes = 1;
  while (bytes < 4 && (last >> (8 * bytes)) != 0) ++bytes;
  return std::max(bytes, g.small_page() ? 2 : 3);
}

}  // namespace

bool parse_int(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t magnitude = 0;
  if (!parse_u64(negative ? text.substr(1) : text, magnitude) || magnitude > (1ull << 62)) {
    return false;
  }
  const std::int64_t v =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_list(const std::string& text, std::uint64_t limit, std::vector<std::uint32_t>& out,
                std::string& error) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
    const std::size_t dash = item.find('-', 1);
    std::uint64_t a = 0, b = 0;
    const bool ok = dash == std::string::npos
                        ? parse_u64(item, a) && (b = a, true)
                        : parse_u64(item.substr(0, dash), a) && parse_u64(item.substr(dash + 1), b);
    if (!ok || a > b) {
      error = "'" + item + "' is not a number or a range A-B";
      return false;
    }
    if (b >= limit) {
      error = std::to_string(b) + " is beyond the chip (limit " + std::to_string(limit) + ")";
      return false;
    }
    for (std::uint64_t v = a; v <= b; ++v) out.push_back(static_cast<std::uint32_t>(v));
    if (comma == std::string::npos) return true;
    pos = comma + 1;
  }
}

bool parse_options(int argc, char** argv, SimOptions& out, std::string& error) {
  // Lists are checked against the chip after every option is known, so they are kept raw.
  std::string bad, fail_erase, fail_program;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--") {
      ++i;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      out.help = true;
      continue;
    }
    if (opt == "--do") {
      if (i + 1 >= argc) {
        error = "--do: needs an operation";
        return false;
      }
      out.operation = argv[++i];
      ++i;
      break;
    }
    if (opt.size() < 2 || opt[0] != '-' || (opt[1] >= '0' && opt[1] <= '9')) break;
    if (i + 1 >= argc) {
      error = opt + ": needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (opt == "--image") {
      out.image = value;
    } else if (opt == "--trace") {
      out.trace = value;
    } else if (opt == "--chip-pagesize") {
      if (!parse_u32_in(opt, value, 512, 65536, out.chip.pagesize, error)) return false;
    } else if (opt == "--chip-oobsize") {
      if (!parse_u32_in(opt, value, 0, 8192, out.chip.oobsize, error)) return false;
    } else if (opt == "--chip-ppb") {
      if (!parse_u32_in(opt, value, 1, 4096, out.chip.ppb, error)) return false;
    } else if (opt == "--chip-blocks") {
      if (!parse_u32_in(opt, value, 1, 1u << 20, out.chip.blocks, error)) return false;
    } else if (opt == "--chip-bus") {
      if (value != "8" && value != "16") {
        error = opt + ": '" + value + "' is not 8 or 16";
        return false;
      }
      out.chip.bus = value == "8" ? 8 : 16;
    } else if (opt == "--bad") {
      bad = value;
    } else if (opt == "--fail-erase") {
      fail_erase = value;
    } else if (opt == "--fail-program") {
      fail_program = value;
    } else if (opt == "--map") {
      out.map = value;
    } else if (opt == "--flip") {
      BitFlip flip{};
      if (!parse_flip(value, flip)) {
        error = opt + ": '" + value + "' is not PAGE:BYTE:BIT (BIT 0 to 7)";
        return false;
      }
      out.flips.push_back(flip);
    } else if (opt == "--flips") {
      if (!parse_u32_in(opt, value, 0, 4096, out.random_flips, error)) return false;
    } else if (opt == "--seed") {
      if (!parse_u64(value, out.seed)) {
        error = opt + ": '" + value + "' is not a number";
        return false;
      }
    } else if (opt == "--pagesize") {
      if (!parse_driver_value(opt, value, out.driver.pagesize, error)) return false;
    } else if (opt == "--ppb") {
      if (!parse_driver_value(opt, value, out.driver.ppb, error)) return false;
    } else if (opt == "--oobsize") {
      if (!parse_driver_value(opt, value, out.driver.oobsize, error)) return false;
    } else if (opt == "--row") {
      if (!parse_driver_value(opt, value, out.driver.row, error)) return false;
    } else if (opt == "--bus") {
      if (!parse_driver_value(opt, value, out.driver.bus, error)) return false;
    } else if (opt == "--eccpos") {
      if (!parse_driver_value(opt, value, out.driver.eccpos, error)) return false;
    } else if (opt == "--badblockpos") {
      if (!parse_driver_value(opt, value, out.driver.badblockpos, error)) return false;
    } else if (opt == "--busy") {
      if (value == "normal") {
        out.busy = BusySchedule::Mode::Normal;
      } else if (value == "never") {
        out.busy = BusySchedule::Mode::Never;
      } else if (value == "stuck") {
        out.busy = BusySchedule::Mode::Stuck;
      } else {
        error = opt + ": '" + value + "' is not normal, never or stuck";
        return false;
      }
    } else {
      error = "unknown option " + opt;
      return false;
    }
  }
  if (std::uint64_t{out.chip.ppb} * out.chip.blocks > 0xFFFFFFFFull) {
    error = "--chip-ppb x --chip-blocks: more pages than 32-bit page numbers reach";
    return false;
  }
  out.chip.row_cycles = chip_row_cycles(out.chip);
  const std::uint64_t blocks = out.chip.blocks, pages = out.chip.pages();
  if (!bad.empty() && !parse_list(bad, blocks, out.bad, error)) {
    error = "--bad: " + error;
    return false;
  }
  if (!fail_erase.empty() && !parse_list(fail_erase, blocks, out.fail_erase, error)) {
    error = "--fail-erase: " + error;
    return false;
  }
  if (!fail_program.empty() && !parse_list(fail_program, pages, out.fail_program, error)) {
    error = "--fail-program: " + error;
    return false;
  }
  for (const BitFlip& f : out.flips) {
    if (f.page >= pages || f.byte >= out.chip.page_bytes()) {
      error = "--flip: " + std::to_string(f.page) + ":" + std::to_string(f.byte) +
              " is beyond the chip's pages of " + std::to_string(out.chip.page_bytes()) + " bytes";
      return false;
    }
  }
  const DriverOptions& d = out.driver;
  if (out.operation.empty() &&
      (d.pagesize || d.ppb || d.oobsize || d.row || d.bus || d.eccpos || d.badblockpos)) {
    error =
        "the driver geometry options go with --do; the erase command takes its geometry "
        "from its own arguments";
    return false;
  }
  for (; i < argc; ++i) out.args.emplace_back(argv[i]);
  return true;
}

}  // namespace sim
