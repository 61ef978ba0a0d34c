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
#include "nandtool/options.h"
#include "nandtool/places.h"
#include "nandtool/ubi.h"

namespace nandtool {

namespace {

// The run pointer doubles as the operation's identity: is_raw, options_fit and product_to_stdout
// compare it, so two rows sharing a function could not be told apart there.
struct Operation {
  const char* name;
  int (*run)(Job&);
  const char* args;  // for the usage line
  int least, most;   // the argument counts taken: from least to most
  bool file;         // its last argument is a FILE; before it a PLACE, then a LENGTH
  bool text;         // its product is text on standard output
  bool changes;      // it erases, programs or marks
  std::uint32_t relies;
  // The empty default keeps it printable through %s in the rows that leave it out.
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
  // With --raw, a name that has no raw form still finds its ordinary row, so "erase --raw" gets
  // the line from options_fit about --raw, not "unknown operation".
  for (const Operation& o : kOperations) {
    if (std::strcmp(o.name, name) == 0) return &o;
  }
  return nullptr;
}

// Goes by the function, since "read" and "write" carry the same name in both tables.
bool is_raw(const Operation& op) {
  return op.run == op_read_raw || op.run == op_write_raw;
}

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

namespace {

// A product to standard output needs it whole: open when the program started. (vandrel-sim
// refuses an output of its own there beside a product before the tool runs.)
bool standard_output_free(const nandtool::Job& job) {
  // Asks about the program's start, not about now: a file opened since takes the lowest free
  // descriptor and may own number 1 already.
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
  const char* names[sizeof kOperations / sizeof kOperations[0]];
  for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i) names[i] = kOperations[i].name;
  if (!read_options(argc, argv, job, exit, names, static_cast<int>(sizeof names / sizeof names[0])))
    return kUsage;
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
