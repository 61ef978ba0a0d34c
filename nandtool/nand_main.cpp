#include "nandtool/nand_main.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cmd/args.h"
#include "cmd/defaults.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nandtool/job.h"

namespace nandtool {

namespace {

const char kHelp[] =
    "usage: vandrel-nand [options] OPERATION [ARG...]\n"
    "The driver's operations on the board's NAND chip, through /dev/mem.\n"
    "\n"
    "Operations (numbers decimal, or hexadecimal after a lowercase 0x):\n"
    "  info                  the chip's ID bytes and the geometry in use\n"
    "  bad [FIRST COUNT]     test blocks, one 'bad block N' line for each bad one (all blocks\n"
    "                        of the chip: needs --blocks N)\n"
    "  erase FIRST COUNT     erase blocks, passing over those that test bad\n"
    "  write PAGE FILE       erase the blocks the run will use, program FILE from PAGE (0, in\n"
    "                        the boot-area format, or the first page of a block), read it back\n"
    "                        and compare\n"
    "  read PAGE COUNT FILE  read COUNT pages from PAGE into FILE\n"
    "  verify PAGE FILE      read from PAGE and compare with FILE\n"
    "  dump PAGE             hex dump of one page as stored (no ECC): main area, then spare\n"
    "  markbad BLOCK         mark a block bad\n"
    "FILE may be - for standard input or output. Bad blocks are passed over; a block that\n"
    "fails to program is retired (erased, marked bad) and the data goes on in the next one.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet           no progress line and no summary line\n"
    "      --scrub           erase: erase blocks that test bad too (their markers are lost)\n"
    "      --blocks N        the chip's block count\n"
    "Driver geometry (defaults in brackets):\n"
    "      --pagesize N [2048]  --ppb N [64]  --oobsize N [128]  --row N [3]  --bus 8|16 [16]\n"
    "      --eccpos N [24]  --badblockpos N [0]\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (an erase, a program, an uncorrectable step, a mismatch),\n"
    "2 refused usage (nothing touched). The last line on standard error sums up the work.\n";

enum Option {
  kScrub = 256,
  kBlocks,
  kPagesize,
  kPpb,
  kOobsize,
  kRow,
  kBus,
  kEccpos,
  kBadblockpos,
  kVersion,
};

const option kOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"scrub", no_argument, nullptr, kScrub},
    {"blocks", required_argument, nullptr, kBlocks},
    {"pagesize", required_argument, nullptr, kPagesize},
    {"ppb", required_argument, nullptr, kPpb},
    {"oobsize", required_argument, nullptr, kOobsize},
    {"row", required_argument, nullptr, kRow},
    {"bus", required_argument, nullptr, kBus},
    {"eccpos", required_argument, nullptr, kEccpos},
    {"badblockpos", required_argument, nullptr, kBadblockpos},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

struct Operation {
  const char* name;
  int (*run)(Job&);
};

const Operation kOperations[] = {
    {"info", op_info}, {"bad", op_bad},       {"erase", op_erase}, {"write", op_write},
    {"read", op_read}, {"verify", op_verify}, {"dump", op_dump},   {"markbad", op_markbad},
};

bool option_number(const char* name, const char* text, std::int64_t lo, std::int64_t hi,
                   std::int64_t& out) {
  if (read_number(text, lo, hi, out)) return true;
  std::fprintf(stderr, "vandrel-nand: --%s ", name);
  print_quoted(stderr, text);
  std::fprintf(stderr, " is not a number from %lld to %lld\n", static_cast<long long>(lo),
               static_cast<long long>(hi));
  return false;
}

bool set_geometry(int which, const char* text) {
  NandGeometry& g = nand_geometry;
  const ::option* o = kOptions;
  while (o->val != which) ++o;
  std::int64_t v = 0;
  if (!option_number(o->name, text, INT32_MIN, INT32_MAX, v)) return false;
  const std::int32_t value = static_cast<std::int32_t>(v);
  switch (which) {
    case kPagesize:
      g.pagesize = value;
      break;
    case kPpb:
      g.ppb = value;
      break;
    case kOobsize:
      g.oobsize = value;
      break;
    case kRow:
      g.row = value;
      break;
    case kBus:
      g.bus = value;
      break;
    case kEccpos:
      g.eccpos = value;
      break;
    default:
      g.badblockpos = value;
      break;
  }
  return true;
}

// Geometry that the driver's buffers cannot hold or that would address other pages than
// meant, refused before any register access. The ECC layout and the mark position are the
// business of the operations that use them.
bool geometry_is_safe() {
  const NandGeometry& g = nand_geometry;
  if (g.pagesize < 512 || g.pagesize > 8192 || g.pagesize % 512 != 0) {
    say("--pagesize %d must be a multiple of 512 from 512 to 8192", g.pagesize);
    return false;
  }
  // The runs go on at page 2 x ppb after the boot area: it must lie beyond the boot area.
  const std::int32_t least_ppb = boot_data_pages();
  if (g.ppb < least_ppb || g.ppb > 65536) {
    say("--ppb %d must be from %d (the boot area's data pages) to 65536", g.ppb, least_ppb);
    return false;
  }
  if (g.oobsize < 0 || g.oobsize > kSpareBufferSize) {
    say("--oobsize %d must be from 0 to %d", g.oobsize, kSpareBufferSize);
    return false;
  }
  if (g.row < 1 || g.row > 4) {
    say("--row %d must be from 1 to 4", g.row);
    return false;
  }
  if (g.bus != 8 && g.bus != 16) {
    say("--bus %d must be 8 or 16", g.bus);
    return false;
  }
  if (g.badblockpos < 0) {
    say("--badblockpos %d must not be negative", g.badblockpos);
    return false;
  }
  return true;
}

// Options into the job and the geometry; false after a refusal's line, true for the help and
// version texts with `exit` set.
bool read_options(int argc, char** argv, Job& j, bool& exit) {
  exit = false;
  optind = 0;  // a full restart: the tool runs in-process more than once
  opterr = 0;
  const char* blocks = nullptr;
  for (int c; (c = getopt_long(argc, argv, ":hq", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        std::fputs(kHelp, stdout);
        exit = true;
        return true;
      case kVersion:
        std::puts("vandrel-nand " VANDREL_VERSION);
        exit = true;
        return true;
      case 'q':
        j.quiet = true;
        break;
      case kScrub:
        j.scrub = true;
        break;
      case kBlocks:
        blocks = optarg;
        break;
      case ':':
        std::fprintf(stderr, "vandrel-nand: option ");
        print_quoted(stderr, argv[optind - 1]);
        std::fprintf(stderr, " needs a value (see --help)\n");
        return false;
      case '?':
        std::fprintf(stderr, "vandrel-nand: unknown option ");
        if (optopt != 0) {
          const char text[] = {'-', static_cast<char>(optopt), '\0'};
          print_quoted(stderr, text);
        } else {
          print_quoted(stderr, argv[optind - 1]);
        }
        std::fprintf(stderr, " (see --help)\n");
        return false;
      default:
        if (!set_geometry(c, optarg)) return false;
        break;
    }
  }
  if (!geometry_is_safe()) return false;
  if (blocks != nullptr) {
    const std::int64_t most = static_cast<std::int64_t>(page_limit() / nand_geometry.ppb);
    if (!option_number("blocks", blocks, 1, most < INT32_MAX ? most : INT32_MAX, j.blocks)) {
      return false;
    }
  }
  if (optind >= argc) {
    say("no operation (see --help)");
    return false;
  }
  j.op = argv[optind];
  j.args = argv + optind + 1;
  j.nargs = argc - optind - 1;
  return true;
}

}  // namespace

const front::FileId* avoided_files = nullptr;
std::size_t avoided_count = 0;
std::size_t input_limit = 0;

std::uint64_t page_limit() {
  return std::uint64_t{1} << (8 * nand_geometry.row);
}

}  // namespace nandtool

void vandrel_nand_avoid(const front::FileId* files, std::size_t count) {
  nandtool::avoided_files = files;
  nandtool::avoided_count = count;
}

void vandrel_nand_input_limit(std::size_t bytes) {
  nandtool::input_limit = bytes;
}

int vandrel_nand_main(int argc, char** argv) {
  using namespace nandtool;
  set_default_geometry();
  Job job;
  bool exit = false;
  if (!read_options(argc, argv, job, exit)) return kUsage;
  if (exit) return kDone;
  for (const Operation& op : kOperations) {
    if (std::strcmp(op.name, job.op) == 0) return op.run(job);
  }
  std::fprintf(stderr, "vandrel-nand: unknown operation ");
  print_quoted(stderr, job.op);
  std::fprintf(stderr, " (see --help)\n");
  return kUsage;
}
