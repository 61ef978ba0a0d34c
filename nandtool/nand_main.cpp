#include "nandtool/nand_main.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/defaults.h"
#include "front/signals.h"
#include "front/standard.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"
#include "nandtool/job.h"

namespace nandtool {

namespace {

const char kHelp[] =
    "usage: vandrel-nand [options] OPERATION [ARG...]\n"
    "The driver's operations on the board's NAND chip, through /dev/mem.\n"
    "\n"
    "Operations (numbers decimal, or hexadecimal after a lowercase 0x):\n"
    "  info                  the chip: its name, ID bytes, parameter page, the geometry each\n"
    "                        gives and the one in use, its size, the boot area (--json: as\n"
    "                        one JSON object)\n"
    "  bad [FIRST COUNT]     test blocks, one 'bad block N' line for each bad one (all blocks\n"
    "                        of the chip: needs its size, from its parameter page or --blocks)\n"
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
    "The geometry: options given, else the chip's parameter page when one checks, else the\n"
    "defaults; blocks and pages past the chip's end (when its size is known) are refused.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet           no progress line, no geometry line and no summary line\n"
    "      --scrub           erase: erase blocks that test bad too (their markers are lost)\n"
    "      --blocks N        the chip's block count (over its parameter page's)\n"
    "      --json            info: one JSON object\n"
    "Driver geometry (defaults in brackets):\n"
    "      --pagesize N [2048]  --ppb N [64]  --oobsize N [128]  --row N [3]  --bus 8|16 [16]\n"
    "      --eccpos N [24]  --badblockpos N [0]\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (an erase, a program, an uncorrectable step, a mismatch,\n"
    "a write to a file or standard output), 2 refused usage (nothing touched), 128 + N after\n"
    "signal N (130: Ctrl-C). The last line on standard error sums up the work.\n";

enum Option {
  kScrub = 256,
  kJson,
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
    {"json", no_argument, nullptr, kJson},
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
  const char* args;  // for the usage line; each word but FILE is a number
  int least, most;   // the argument counts taken: these two
  bool text;         // its product is text on standard output
};

const Operation kOperations[] = {
    {"info", op_info, "", 0, 0, true},
    {"bad", op_bad, "[FIRST COUNT]", 0, 2, true},
    {"erase", op_erase, "FIRST COUNT", 2, 2, false},
    {"write", op_write, "PAGE FILE", 2, 2, false},
    {"read", op_read, "PAGE COUNT FILE", 3, 3, false},
    {"verify", op_verify, "PAGE FILE", 2, 2, false},
    {"dump", op_dump, "PAGE", 1, 1, true},
    {"markbad", op_markbad, "BLOCK", 1, 1, false},
};

// The operations that only read the chip; any other changes it.
const char* const kReadingOperations[] = {"info", "bad", "read", "verify", "dump"};

bool changes_chip(const char* op) {
  for (const char* name : kReadingOperations) {
    if (std::strcmp(name, op) == 0) return false;
  }
  return true;
}

// Its product goes to standard output: a text, or a read to "-" (with its count of arguments).
bool product_to_stdout(const Operation& op, int nargs, char** args) {
  return op.text || (op.run == op_read && nargs == 3 && std::strcmp(args[2], "-") == 0);
}

const Operation* find_operation(const char* name) {
  for (const Operation& o : kOperations) {
    if (std::strcmp(o.name, name) == 0) return &o;
  }
  return nullptr;
}

// The argument count and the numbers' text, which need no chip: refused before it is opened.
bool arguments_read(const Operation& op, const Job& j) {
  if (j.nargs != op.least && j.nargs != op.most) {
    say("usage: vandrel-nand [options] %s%s%s", op.name, *op.args != '\0' ? " " : "", op.args);
    return false;
  }
  const char* word = op.args;
  for (int i = 0; i < j.nargs; ++i) {
    while (*word == ' ' || *word == '[') ++word;
    const char* end = word;
    while (*end != '\0' && *end != ' ' && *end != ']') ++end;
    const int len = static_cast<int>(end - word);
    if (std::strncmp(word, "FILE", 4) != 0 && !number_text(j.args[i])) {
      std::fprintf(stderr, "vandrel-nand: %s: %.*s ", op.name, len, word);
      print_quoted(stderr, j.args[i]);
      std::fprintf(stderr, " is not a number\n");
      return false;
    }
    word = end;
  }
  return true;
}

bool option_number(const char* name, const char* text, std::int64_t lo, std::int64_t hi,
                   std::int64_t& out) {
  if (read_number(text, lo, hi, out)) return true;
  std::fprintf(stderr, "vandrel-nand: --%s ", name);
  print_quoted(stderr, text);
  std::fprintf(stderr, " is not a number from %lld to %lld\n", static_cast<long long>(lo),
               static_cast<long long>(hi));
  return false;
}

bool set_geometry(int which, const char* text, std::uint32_t& given) {
  NandGeometry& g = nand_geometry;
  const ::option* o = kOptions;
  while (o->val != which) ++o;
  std::int64_t v = 0;
  if (!option_number(o->name, text, INT32_MIN, INT32_MAX, v)) return false;
  const std::int32_t value = static_cast<std::int32_t>(v);
  switch (which) {
    case kPagesize:
      g.pagesize = value;
      given |= kFieldPagesize;
      break;
    case kPpb:
      g.ppb = value;
      given |= kFieldPpb;
      break;
    case kOobsize:
      g.oobsize = value;
      given |= kFieldOobsize;
      break;
    case kRow:
      g.row = value;
      given |= kFieldRow;
      break;
    case kBus:
      g.bus = value;
      given |= kFieldBus;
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

// How a refusal names a geometry value: by its option, or as the parameter page's when it
// came from there (an option given would have taken its place).
struct Labels {
  const char* pagesize = "--pagesize";
  const char* ppb = "--ppb";
  const char* oobsize = "--oobsize";
  const char* row = "--row";
  const char* bus = "--bus";
};

Labels labels_of(const ChipGeometryChoice& c) {
  Labels l;
  const GeometrySource page = GeometrySource::kParameterPage;
  if (c.pagesize == page) l.pagesize = "the parameter page's pagesize";
  if (c.ppb == page) l.ppb = "the parameter page's ppb";
  if (c.oobsize == page) l.oobsize = "the parameter page's oobsize";
  if (c.row == page) l.row = "the parameter page's row cycles";
  if (c.bus == page) l.bus = "the parameter page's bus";
  return l;
}

// Geometry that the driver's buffers cannot hold or that would address other pages than
// meant: refused before any register access when given, after the chip's identification when
// the parameter page gave it. The ECC layout and the mark position are the business of the
// operations that use them.
bool geometry_is_safe(const Labels& l) {
  const NandGeometry& g = nand_geometry;
  if (g.pagesize < 512 || g.pagesize > 8192 || g.pagesize % 512 != 0) {
    say("%s %d must be a multiple of 512 from 512 to 8192", l.pagesize, g.pagesize);
    return false;
  }
  // The runs go on at page 2 x ppb after the boot area: it must lie beyond the boot area.
  const std::int32_t least_ppb = boot_data_pages();
  if (g.ppb < least_ppb || g.ppb > 65536) {
    say("%s %d must be from %d (the boot area's data pages) to 65536", l.ppb, g.ppb, least_ppb);
    return false;
  }
  if (g.oobsize < 0 || g.oobsize > kSpareBufferSize) {
    say("%s %d must be from 0 to %d", l.oobsize, g.oobsize, kSpareBufferSize);
    return false;
  }
  if (g.row < 1 || g.row > 4) {
    say("%s %d must be from 1 to 4", l.row, g.row);
    return false;
  }
  if (g.bus != 8 && g.bus != 16) {
    say("%s %d must be 8 or 16", l.bus, g.bus);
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
      case kJson:
        j.json = true;
        break;
      case kBlocks: {
        std::int64_t v = 0;
        if (!option_number("blocks", optarg, 1, INT32_MAX, v)) return false;
        j.given.blocks = static_cast<std::uint32_t>(v);
        j.given.fields |= kFieldBlocks;
        break;
      }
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
        if (!set_geometry(c, optarg, j.given.fields)) return false;
        break;
    }
  }
  // The defaults are safe: what was given is checked here, before the chip is opened.
  if (!geometry_is_safe(Labels{})) return false;
  j.given.values = nand_geometry;
  if (optind >= argc) {
    say("no operation (see --help)");
    return false;
  }
  j.op = argv[optind];
  j.args = argv + optind + 1;
  j.nargs = argc - optind - 1;
  return true;
}

// The chip opened and asked (its ID, its parameter page: the only cycles before the
// operation's refusals), the geometry chosen from what was given, what the page says and the
// defaults, and checked. kDone, or the exit status.
int identify(Job& j) {
  if (nand_open() != 0) {
    say("%s: the NAND controller's registers cannot be mapped", j.op);
    return kFailed;
  }
  std::uint8_t id[kIdBytes];
  nand_read_id_bytes(id, kIdBytes);
  j.id = decode_id(id);
  (void)nand_read_onfi(j.onfi);
  set_default_geometry();
  const NandGeometry defaults = nand_geometry;
  j.choice = choose_geometry(j.given, &j.onfi, defaults);
  // The transfer routines stay those of the bus set up at the open until go_ahead.
  nand_geometry = j.choice.geometry;
  if (!geometry_is_safe(labels_of(j.choice))) return kUsage;
  const std::uint64_t addressed = page_limit() / static_cast<std::uint64_t>(nand_geometry.ppb);
  if (j.choice.blocks_source == GeometrySource::kGiven && j.choice.blocks > addressed) {
    say("--blocks %u is more than %d row bytes address with %d pages a block (%llu)",
        j.choice.blocks, nand_geometry.row, nand_geometry.ppb,
        static_cast<unsigned long long>(addressed));
    return kUsage;
  }
  if (j.choice.blocks == 0) return kDone;
  // The page counts its blocks in its own pages a block: with another --ppb, the chip's pages
  // are what stays, in the blocks the tool now counts.
  std::uint64_t pages = std::uint64_t{j.choice.blocks} * nand_geometry.ppb;
  if (j.choice.blocks_source == GeometrySource::kParameterPage) {
    pages = std::uint64_t{j.onfi.blocks} * j.onfi.ppb;
  }
  j.blocks = static_cast<std::int64_t>(pages / static_cast<std::uint64_t>(nand_geometry.ppb));
  nand_run_chip_pages = pages;
  return kDone;
}

// "pagesize 2048, ppb 64" for the fields of the choice that came from `source`; a given value
// that the parameter page contradicts shows the page's beside it.
void fields_from(const Job& j, GeometrySource source, char* out, std::size_t size) {
  const ChipGeometryChoice& c = j.choice;
  const NandGeometry& g = nand_geometry;
  const OnfiInfo& p = j.onfi;
  struct Field {
    const char* name;
    GeometrySource from;
    long long value;
    long long page;
  };
  const Field fields[] = {
      {"pagesize", c.pagesize, g.pagesize, p.pagesize},
      {"ppb", c.ppb, g.ppb, p.ppb},
      {"oobsize", c.oobsize, g.oobsize, p.oobsize},
      {"row", c.row, g.row, p.row_cycles},
      {"bus", c.bus, g.bus, p.bus},
      {"blocks", c.blocks_source, j.blocks, p.blocks != 0 ? p.blocks : -1},
  };
  const bool page = p.status == OnfiStatus::kOk;
  std::size_t used = 0;
  out[0] = '\0';
  for (const Field& f : fields) {
    if (f.from != source || used >= size) continue;
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, "%s%s %lld", used > 0 ? ", " : "", f.name, f.value));
    if (source != GeometrySource::kGiven || !page || f.page < 0 || f.page == f.value) continue;
    if (used >= size) continue;
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, " (the parameter page: %lld)", f.page));
  }
}

// One line: which source each part of the geometry came from.
void say_geometry(const Job& j) {
  struct Group {
    GeometrySource source;
    const char* phrase;
  };
  const Group groups[] = {{GeometrySource::kGiven, "given"},
                          {GeometrySource::kParameterPage, "from the parameter page"},
                          {GeometrySource::kDefault, "by default"}};
  char line[512];
  std::size_t used = 0;
  line[0] = '\0';
  for (const Group& g : groups) {
    char fields[320];
    fields_from(j, g.source, fields, sizeof fields);
    if (fields[0] == '\0' || used >= sizeof line) continue;
    used += static_cast<std::size_t>(std::snprintf(line + used, sizeof line - used, "%s%s %s",
                                                   used > 0 ? "; " : "", fields, g.phrase));
  }
  const char* page = j.onfi.status == OnfiStatus::kOk ? "" : onfi_status_text(j.onfi.status);
  const bool no_page = *page != '\0';
  say("geometry: %s%s%s%s%s", line, j.blocks < 0 ? "; blocks not known (--blocks N)" : "",
      no_page ? " (" : "", page, no_page ? ")" : "");
}

}  // namespace

bool (*go_ahead_hook)(void*) = nullptr;
void* go_ahead_context = nullptr;

bool go_ahead(Job& j) {
  nand_ecc_stats = {};
  nand_run_stats = {};
  if (go_ahead_hook != nullptr && !go_ahead_hook(go_ahead_context)) return false;
  if (!j.quiet && std::strcmp(j.op, "info") != 0) say_geometry(j);
  (void)nand_set_bus(nand_geometry.bus);
  return true;
}

std::uint64_t end_page() {
  const std::uint64_t limit = page_limit();
  return chip_bounds() ? nand_run_chip_pages : limit;
}

bool chip_bounds() {
  return nand_run_chip_pages != 0 && nand_run_chip_pages < page_limit();
}

const front::FileId* avoided_files = nullptr;
std::size_t avoided_count = 0;
std::size_t input_limit = 0;
const char* standard_output_taken = nullptr;

std::uint64_t page_limit() {
  return std::uint64_t{1} << (8 * nand_geometry.row);
}

void chip_size_text(const Job& j, char* out, std::size_t size) {
  char bytes[32];
  format_size(static_cast<std::uint64_t>(j.blocks) * static_cast<std::uint64_t>(nand_geometry.ppb) *
                  static_cast<std::uint64_t>(nand_geometry.pagesize),
              bytes, sizeof bytes);
  std::snprintf(out, size, "it has %lld blocks of %d pages of %d bytes (%s)",
                static_cast<long long>(j.blocks), nand_geometry.ppb, nand_geometry.pagesize, bytes);
}

}  // namespace nandtool

void vandrel_nand_avoid(const front::FileId* files, std::size_t count) {
  nandtool::avoided_files = files;
  nandtool::avoided_count = count;
}

void vandrel_nand_plan(int argc, char** argv, VandrelNandPlan& plan) {
  using namespace nandtool;
  plan = VandrelNandPlan{};
  plan.changes_chip = true;
  // getopt_long moves the operands behind the options: it works on a copy of the pointers.
  char** copy =
      static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(argc) + 1)));
  if (copy == nullptr) return;
  for (int i = 0; i < argc; ++i) copy[i] = argv[i];
  copy[argc] = nullptr;
  optind = 0;
  opterr = 0;
  bool text_only = false;  // --help, --version: no operation runs
  for (int c; (c = getopt_long(argc, copy, ":hq", kOptions, nullptr)) != -1;) {
    if (c == 'h' || c == kVersion) text_only = true;
  }
  if (text_only) {
    plan.changes_chip = false;
  } else if (optind < argc) {
    if (const Operation* op = find_operation(copy[optind])) {
      plan.product_to_stdout = product_to_stdout(*op, argc - optind - 1, copy + optind + 1);
      plan.changes_chip = changes_chip(op->name);
    }
  }
  optind = 0;
  std::free(copy);
}

void vandrel_nand_input_limit(std::size_t bytes) {
  nandtool::input_limit = bytes;
}

void vandrel_nand_standard_output_taken(const char* by) {
  nandtool::standard_output_taken = by;
}

void vandrel_nand_on_go_ahead(bool (*hook)(void* context), void* context) {
  nandtool::go_ahead_hook = hook;
  nandtool::go_ahead_context = context;
}

namespace {

// A product to standard output needs it whole: open when the program started, and not taken
// by another output of the caller's.
bool standard_output_free(const nandtool::Job& job) {
  if (front::standard_fd_was_closed(STDOUT_FILENO)) {
    nandtool::say(
        "%s: standard output was closed when the program started: the product would "
        "be lost",
        job.op);
    return false;
  }
  if (nandtool::standard_output_taken == nullptr) return true;
  nandtool::say("%s: standard output is taken by %s: the product would mix with it", job.op,
                nandtool::standard_output_taken);
  return false;
}

int run_tool(int argc, char** argv) {
  using namespace nandtool;
  set_default_geometry();
  Job job;
  bool exit = false;
  if (!read_options(argc, argv, job, exit)) return kUsage;
  if (exit) return kDone;
  const Operation* op = find_operation(job.op);
  if (op == nullptr) {
    std::fprintf(stderr, "vandrel-nand: unknown operation ");
    print_quoted(stderr, job.op);
    std::fprintf(stderr, " (see --help)\n");
    return kUsage;
  }
  if (!arguments_read(*op, job)) return kUsage;
  if (job.json && op->run != op_info) {
    say("--json: only info has a JSON form");
    return kUsage;
  }
  // A product on standard output keeps every other line off it from the chip's opening on.
  job.standard_product = product_to_stdout(*op, job.nargs, job.args);
  if (job.standard_product && !standard_output_free(job)) return kUsage;
  char why[256];
  if (job.standard_product && !product_begin(job.product, why, sizeof why)) {
    say("%s: %s", job.op, why);
    return kFailed;
  }
  int status = identify(job);
  if (status == kDone) status = op->run(job);
  if (job.standard_product) {
    front::output_abandon(job.product.out);  // nothing when the operation committed it
    product_end(job.product);
  }
  return status;
}

}  // namespace

int vandrel_nand_main(int argc, char** argv) {
  // The chip's size holds for one run: the driver's runs know no size outside it.
  nand_run_chip_pages = 0;
  // A person reading a blank or freshly erased area wants 0xFF, not "Uncorrectable" lines.
  nand_erased_as_erased = true;
  front::signals_begin(front::FirstSignal::record);
  int status = run_tool(argc, argv);
  // An interrupted run ends as the shell reports a signal.
  if (front::interrupted_by() != 0) status = 128 + front::interrupted_by();
  front::signals_end();
  nand_erased_as_erased = false;
  nand_run_chip_pages = 0;
  return status;
}
