#include "nandtool/nand_main.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/files.h"
#include "front/signals.h"
#include "front/standard.h"
#include "front/suggest.h"
#include "front/units.h"
#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"
#include "nandtool/habits.h"
#include "nandtool/help.h"
#include "nandtool/job.h"
#include "nandtool/places.h"
#include "nandtool/ubi.h"

namespace nandtool {

namespace {

enum Option {
  kScrub = 256,
  kYes,
  kRaw,
  kMarkBad,
  kNoMarkBad,
  kRecord,
  kMark,
  kSave,
  kFrom,
  kForce,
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
  kParts,
  kPartsId,
  kSkipFf,
  kNoCache,
};

const option kOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"scrub", no_argument, nullptr, kScrub},
    {"yes", no_argument, nullptr, kYes},
    {"raw", no_argument, nullptr, kRaw},
    {"mark-bad", no_argument, nullptr, kMarkBad},
    {"no-mark-bad", no_argument, nullptr, kNoMarkBad},
    {"record", required_argument, nullptr, kRecord},
    {"mark", no_argument, nullptr, kMark},
    {"save", required_argument, nullptr, kSave},
    {"from", required_argument, nullptr, kFrom},
    {"force-geometry", no_argument, nullptr, kForce},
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
    {"parts", required_argument, nullptr, kParts},
    {"parts-id", required_argument, nullptr, kPartsId},
    {"skip-ff", no_argument, nullptr, kSkipFf},
    {"no-cache", no_argument, nullptr, kNoCache},
    {nullptr, 0, nullptr, 0},
};
constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0] - 1;

struct Operation {
  const char* name;
  int (*run)(Job&);
  const char* args;  // for the usage line
  int least, most;   // the argument counts taken: from least to most
  bool file;         // its last argument is a FILE; before it a PLACE, then a LENGTH
  bool text;         // its product is text on standard output
  bool changes;      // it erases, programs or marks
  std::uint32_t relies;
  const char* more = "";  // the rest of its usage line
};

const Operation kOperations[] = {
    {"info", op_info, "", 0, 0, false, true, false, kChipFields},
    {"bad", op_bad, "[PLACE [LENGTH]]", 0, 2, false, true, false, kChipFields},
    {"erase", op_erase, "PLACE [LENGTH]", 1, 2, false, false, true, kChipFields},
    {"write", op_write, "PLACE FILE", 2, 2, true, false, true, kChipFields},
    {"read", op_read, "PLACE [LENGTH] FILE", 2, 3, true, false, false, kChipFields},
    {"verify", op_verify, "PLACE FILE", 2, 2, true, false, false, kChipFields},
    // One page's raw bytes: where its block begins does not matter.
    {"dump", op_dump, "PLACE", 1, 1, false, true, false, kChipFields & ~kFieldPpb},
    {"markbad", op_markbad, "PLACE", 1, 1, false, false, true, kChipFields, " | --from FILE"},
    {"test", op_test, "PLACE [LENGTH]", 1, 2, false, false, true, kChipFields},
    {"ubiformat", op_ubiformat, "PART [FILE] | PLACE LENGTH [FILE]", 1, 3, false, false, true,
     kChipFields},
};

// The operations --raw turns them into.
const Operation kRawOperations[] = {
    {"read", op_read_raw, "PLACE [LENGTH] FILE", 2, 3, true, false, false, kChipFields},
    {"write", op_write_raw, "PLACE FILE", 2, 2, true, false, true, kChipFields},
};

// A read's FILE that is standard output: "-", or a name of the file standard output is on
// (/dev/stdout, /proc/self/fd/1, out.bin for `>out.bin`), which would otherwise be written
// through a second opening behind the product's back.
bool read_to_stdout(const Operation& op, int nargs, char** args) {
  return (op.run == op_read || op.run == op_read_raw) && nargs >= 2 &&
         (std::strcmp(args[nargs - 1], "-") == 0 ||
          front::names_descriptor(args[nargs - 1], STDOUT_FILENO));
}

// Its product goes to standard output: a text, or a read to standard output.
bool product_to_stdout(const Operation& op, int nargs, char** args) {
  return (op.text && op.run != op_read_raw) || read_to_stdout(op, nargs, args);
}

const Operation* find_operation(const char* name, bool raw) {
  if (raw) {
    for (const Operation& o : kRawOperations) {
      if (std::strcmp(o.name, name) == 0) return &o;
    }
  }
  for (const Operation& o : kOperations) {
    if (std::strcmp(o.name, name) == 0) return &o;
  }
  return nullptr;
}

bool is_raw(const Operation& op) {
  return op.run == op_read_raw || op.run == op_write_raw;
}

// The caller's own option names (vandrel_nand_caller_options), and what to say of one.
const char* const* caller_names = nullptr;
std::size_t caller_count = 0;
const char* caller_note = "";

// A read given a place and a length with nothing after them: the FILE left out (a place that
// is a number takes a length before its FILE; a partition's name needs none).
bool file_forgotten(const Operation& op, const Job& j) {
  std::uint64_t bytes = 0;
  char why[8];
  return op.most == 3 && j.nargs == 2 && read_bytes(j.args[0], bytes, why, sizeof why) &&
         read_bytes(j.args[1], bytes, why, sizeof why);
}
const char length_taken[] = " (the second number is LENGTH; ./NAME names a file)";

// The argument count and the places' and lengths' text, which need no chip: refused before
// it is opened.
bool arguments_read(const Operation& op, const Job& j) {
  // markbad --from FILE takes its blocks from the list, not an argument.
  const int least = j.from != nullptr ? 0 : op.least;
  const int most = j.from != nullptr ? 0 : op.most;
  if (op.file && j.from == nullptr && (j.nargs == least - 1 || file_forgotten(op, j))) {
    say("%s: FILE is missing: usage: vandrel-nand [options] %s%s %s%s", op.name, op.name,
        is_raw(op) ? " --raw" : "", op.args, file_forgotten(op, j) ? length_taken : "");
    return false;
  }
  // ubiformat's FILE may follow a partition or a range.
  const int places = op.run == op_ubiformat ? ubiformat_places(j) : op.file ? j.nargs - 1 : j.nargs;
  if (j.nargs < least || j.nargs > most || places < 0) {
    say("usage: vandrel-nand [options] %s%s%s%s%s", op.name, is_raw(op) ? " --raw" : "",
        *op.args != '\0' ? " " : "", op.args, op.more);
    return false;
  }
  for (int i = 0; i < places; ++i) {
    const char* text = j.args[i];
    const bool whole = i == 0 && places == 1 && std::strcmp(text, "all") == 0;
    std::uint64_t bytes = 0;
    char why[8];
    if (i == 0 ? whole || place_text(text)
               : std::strcmp(text, "-") == 0 || read_bytes(text, bytes, why, sizeof why)) {
      continue;
    }
    begin_line();
    std::fprintf(stderr, "%s: %s ", op.name, i == 0 ? "PLACE" : "LENGTH");
    print_quoted(stderr, text);
    std::fputs(i == 0 && parts().count != 0 ? " is neither a number of bytes nor a partition's name"
                                            : " is not a number of bytes",
               stderr);
    std::fputs(" (decimal or 0x hex, with an optional k, m or g)", stderr);
    end_line();
    return false;
  }
  return true;
}

// Options that only some operations take, given to another.
bool options_fit(const Operation& op, const Job& j) {
  struct Only {
    bool given;
    const char* what;
    int (*run)(Job&);
  };
  const Only only[] = {
      {j.json, "--json: only info has a JSON form", op_info},
      {j.scrub, "--scrub: only erase takes it", op_erase},
      {j.yes && !j.scrub && op.run != op_test && op.run != op_markbad,
       "--yes goes with erase --scrub, test or markbad", nullptr},
      {j.raw && !is_raw(op), "--raw: only read and write take it", nullptr},
      {j.mark_option, "--mark-bad and --no-mark-bad go with write --raw", op_write_raw},
      {j.record != nullptr, "--record goes with write --raw", op_write_raw},
      {j.mark, "--mark: only test takes it", op_test},
      {j.save != nullptr, "--save: only bad takes it", op_bad},
      {j.from != nullptr, "--from: only markbad takes it", op_markbad},
      {j.skip_ff && op.run != op_write_raw, "--skip-ff: only write takes it", op_write},
  };
  for (const Only& o : only) {
    if (!o.given || op.run == o.run) continue;
    say("%s", o.what);
    return false;
  }
  return true;
}

bool option_number(const char* name, const char* text, std::int64_t lo, std::int64_t hi,
                   std::int64_t& out) {
  if (read_number(text, lo, hi, out)) return true;
  begin_line();
  std::fprintf(stderr, "--%s ", name);
  print_quoted(stderr, text);
  std::fprintf(stderr, " is not a number from %lld to %lld", static_cast<long long>(lo),
               static_cast<long long>(hi));
  end_line();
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

// The length of an option text's name: up to "=" or its end.
std::size_t name_length(const char* text) {
  const char* equals = std::strchr(text, '=');
  return equals != nullptr ? static_cast<std::size_t>(equals - text) : std::strlen(text);
}

// "--name" or "--name=value" with a name of ours spelt out whole (getopt_long also takes any
// unambiguous part of one, which would take --pages for --pagesize).
bool exact_option(const char* text) {
  const std::size_t n = name_length(text) - 2;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (std::strlen(kOptions[i].name) == n && std::strncmp(text + 2, kOptions[i].name, n) == 0) {
      return true;
    }
  }
  return false;
}

// The unknown option's line: the closest real option named, and the caller's own options
// said to be the caller's.
void say_unknown(const char* text) {
  const std::size_t n = name_length(text);
  const char* own[kOptionCount];
  for (std::size_t i = 0; i < kOptionCount; ++i) own[i] = kOptions[i].name;
  bool callers = false;
  for (std::size_t i = 0; i < caller_count && !callers; ++i) {
    callers = std::strlen(caller_names[i]) == n && std::strncmp(text, caller_names[i], n) == 0;
  }
  const char* close = callers ? nullptr : front::closest_name(text, n, own, kOptionCount);
  const char* caller_close = callers || close != nullptr
                                 ? nullptr
                                 : front::closest_name(text, n, caller_names, caller_count);
  begin_line();
  std::fputs("unknown option ", stderr);
  print_quoted(stderr, text);
  if (callers) {
    std::fprintf(stderr, " (%s)", caller_note);
  } else if (close != nullptr) {
    std::fprintf(stderr, " (did you mean --%s?)", close);
  } else if (caller_close != nullptr) {
    std::fprintf(stderr, " (did you mean %s? %s)", caller_close, caller_note);
  }
  std::fputs(" (see --help)", stderr);
  end_line();
}

bool is_long_option(int value) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (kOptions[i].val == value) return true;
  }
  return false;
}

// Options into the job and the geometry; false after a refusal's line, true for the help and
// version texts with `exit` set.
bool read_options(int argc, char** argv, Job& j, bool& exit) {
  exit = false;
  optind = 0;  // a full restart: the tool runs in-process more than once
  opterr = 0;
  const char* names[sizeof kOperations / sizeof kOperations[0]];
  for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i) names[i] = kOperations[i].name;
  // Another tool's habit is answered as typed with its operation.
  const char* named =
      named_operation(argc, argv, names, static_cast<int>(sizeof names / sizeof names[0]));
  for (;;) {
    int index = -1;
    const int c = getopt_long(argc, argv, ":hqv", kOptions, &index);
    if (c == -1) break;
    // The text of a long option: its value is either in it or the next argument.
    const char* text = nullptr;
    if (index >= 0) {
      text = optarg != nullptr && optarg == argv[optind - 1] ? argv[optind - 2] : argv[optind - 1];
    } else if ((c == '?' || c == ':') && (optopt == 0 || is_long_option(optopt))) {
      text = argv[optind - 1];
    }
    if (text != nullptr && (std::strncmp(text, "--", 2) != 0 || !exact_option(text))) {
      if (!answer_habit(text, named)) say_unknown(text);
      return false;
    }
    switch (c) {
      case 'h':
        std::fputs(kNandHelp, stdout);
        exit = true;
        return true;
      case kVersion:
        std::puts("vandrel-nand " VANDREL_VERSION);
        exit = true;
        return true;
      case 'q':
        j.quiet = true;
        break;
      case 'v':
        j.verbose = true;
        break;
      case kScrub:
        j.scrub = true;
        break;
      case kYes:
        j.yes = true;
        break;
      case kRaw:
        j.raw = true;
        break;
      case kMarkBad:
      case kNoMarkBad:
        j.mark_bad = c == kMarkBad;
        j.mark_option = true;
        break;
      case kRecord:
        j.record = optarg;
        break;
      case kMark:
        j.mark = true;
        break;
      case kSave:
        j.save = optarg;
        break;
      case kFrom:
        j.from = optarg;
        break;
      case kForce:
        j.force_geometry = true;
        break;
      case kJson:
        j.json = true;
        break;
      case kParts:
        j.parts = optarg;
        break;
      case kPartsId:
        j.parts_id = optarg;
        break;
      case kSkipFf:
        j.skip_ff = true;
        break;
      case kNoCache:
        j.no_cache = true;
        break;
      case kBlocks: {
        std::int64_t v = 0;
        if (!option_number("blocks", optarg, 1, INT32_MAX, v)) return false;
        j.given.blocks = static_cast<std::uint32_t>(v);
        j.given.fields |= kFieldBlocks;
        break;
      }
      case ':':
        begin_line();
        std::fputs("option ", stderr);
        print_quoted(stderr, text);
        std::fputs(" needs a value (see --help)", stderr);
        end_line();
        return false;
      case '?': {
        const char letter[] = {'-', static_cast<char>(optopt), '\0'};
        if (text == nullptr && answer_habit(letter, named)) return false;
        begin_line();
        if (text != nullptr) {
          std::fputs("option ", stderr);
          print_quoted(stderr, text);
          std::fputs(" takes no value (see --help)", stderr);
        } else {
          std::fputs("unknown option ", stderr);
          print_quoted(stderr, letter);
          std::fputs(" (see --help)", stderr);
        }
        end_line();
        return false;
      }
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

}  // namespace

const front::FileId* avoided_files = nullptr;
std::size_t avoided_count = 0;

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
  bool raw = false;
  for (int c; (c = getopt_long(argc, copy, ":hq", kOptions, nullptr)) != -1;) {
    if (c == 'h' || c == kVersion) text_only = true;
    if (c == kRaw) raw = true;
    if (c == 'q') plan.quiet = true;
  }
  if (text_only) {
    plan.changes_chip = false;
  } else if (optind < argc) {
    if (const Operation* op = find_operation(copy[optind], raw)) {
      plan.product_to_stdout = product_to_stdout(*op, argc - optind - 1, copy + optind + 1);
      plan.changes_chip = op->changes;
    }
  }
  optind = 0;
  std::free(copy);
}

void vandrel_nand_on_go_ahead(bool (*hook)(void* context), void* context) {
  nandtool::go_ahead_hook = hook;
  nandtool::go_ahead_context = context;
}

void vandrel_nand_on_finish(bool (*hook)(void* context), void* context) {
  nandtool::finish_hook = hook;
  nandtool::finish_context = context;
}

void vandrel_nand_caller_options(const char* const* names, std::size_t count, const char* note) {
  nandtool::caller_names = names;
  nandtool::caller_count = names != nullptr ? count : 0;
  nandtool::caller_note = note != nullptr ? note : "";
}

namespace {

// A product to standard output needs it whole: open when the program started. (vandrel-sim
// refuses an output of its own there beside a product before the tool runs.)
bool standard_output_free(const nandtool::Job& job) {
  if (!front::standard_fd_was_closed(STDOUT_FILENO)) return true;
  nandtool::say(
      "%s: standard output was closed when the program started: the product would be lost", job.op);
  return false;
}

int run_tool(int argc, char** argv) {
  using namespace nandtool;
  set_default_geometry();
  Job job;
  bool exit = false;
  if (!read_options(argc, argv, job, exit)) return kUsage;
  if (exit) return kDone;
  set_quiet(job.quiet);
  const Operation* op = find_operation(job.op, job.raw);
  if (op == nullptr) {
    if (answer_habit(job.op, nullptr)) return kUsage;
    begin_line();
    std::fputs("unknown operation ", stderr);
    print_quoted(stderr, job.op);
    std::fputs(" (see --help)", stderr);
    end_line();
    return kUsage;
  }
  // --parts wins over the environment's table.
  const bool from_environment = job.parts == nullptr;
  if (from_environment) job.parts = std::getenv("VANDREL_PARTS");
  if (!parts_begin(job.parts, job.parts_id, from_environment)) return kUsage;
  if (!options_fit(*op, job) || !arguments_read(*op, job)) return kUsage;
  job.changes_chip = op->changes;
  job.relies = op->relies;
  // A product on standard output keeps every other line off it from the chip's opening on,
  // and the driver's lines are shown only with -v.
  job.standard_product = product_to_stdout(*op, job.nargs, job.args);
  if (read_to_stdout(*op, job.nargs, job.args)) job.product_path = job.args[job.nargs - 1];
  // bad's list is its product already: --save cannot be standard output too.
  job.save_is_product = job.save != nullptr && (std::strcmp(job.save, "-") == 0 ||
                                                front::names_descriptor(job.save, STDOUT_FILENO));
  if (job.standard_product && !standard_output_free(job)) return kUsage;
  char why[256];
  if (!streams_begin(job.streams, job.standard_product, job.verbose, why, sizeof why)) {
    say("%s: %s", job.op, why);
    return kFailed;
  }
  int status = identify(job);
  if (status == kDone && !parts_check(job)) status = kUsage;
  // The cache commands where the chip's own page states them: a chip without a page, or with
  // another page than the one read, is never sent a command it may not know.
  const bool page = job.onfi.status == OnfiStatus::kOk && !job.no_cache;
  nand_run_cache_program = page && (job.onfi.optional_commands & kOnfiCacheProgram) != 0;
  nand_run_cache_read = page && (job.onfi.optional_commands & kOnfiReadCache) != 0;
  if (status == kDone) status = op->run(job);
  verdicts_free(job.verdicts);
  if (job.standard_product) {
    front::output_abandon(job.streams.out);  // nothing when the operation committed it
  }
  streams_end(job.streams);
  return status;
}

}  // namespace

int vandrel_nand_main(int argc, char** argv) {
  // The chip's size holds for one run: the driver's runs know no size outside it.
  nand_run_chip_pages = 0;
  // A person reading a blank or freshly erased area wants 0xFF, not "Uncorrectable" lines.
  nand_erased_as_erased = true;
  // A ready line can lie; the status byte after each program, erase and mark tells.
  nand_check_ready_bit = true;
  // One bit that flips as a marker is read must not cost a good block, nor shift a file.
  nand_tolerant_markers = true;
  front::signals_begin(front::FirstSignal::record);
  nandtool::stop_reset();
  int status = run_tool(argc, argv);
  // An interrupted run ends as the shell reports a signal (a closed pipe as SIGPIPE would).
  if (nandtool::stop_signal() != 0) status = 128 + nandtool::stop_signal();
  front::signals_end();
  nand_erased_as_erased = false;
  nand_check_ready_bit = false;
  nand_tolerant_markers = false;
  nand_run_cache_program = false;
  nand_run_cache_read = false;
  nand_run_chip_pages = 0;
  nandtool::set_quiet(false);
  return status;
}
