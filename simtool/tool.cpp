// vandrel-sim: the vandrel command on a simulated SoC and NAND chip. Everything after the
// options reaches vandrel_main as the board's tool would get it, so standard output is what
// the board prints.
//
// A run checks every argument and every path first; files are created or changed only once
// the driver opens the chip (a refused command never gets there), and outputs appear only
// when complete.
#include "simtool/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cmd/vandrel_main.h"
#include "front/files.h"
#include "front/signals.h"
#include "front/standard.h"
#include "nandtool/nand_main.h"
#include "sim/soc.h"
#include "simtool/map.h"
#include "simtool/ops.h"
#include "simtool/options.h"

#ifndef VANDREL_VERSION
#define VANDREL_VERSION "unknown"
#endif

namespace {

constexpr int kUsageError = 2;
constexpr int kFailed = 1;
constexpr int kPastTheChip = 3;
constexpr int kPowerCut = 3;
constexpr int kBrokeARule = 4;  // the chip would not have taken this run

void say(const std::string& line) {
  front::standard_output_flush();
  std::fprintf(stderr, "vandrel-sim: %s\n", line.c_str());
}

// A front end's command line as the board gives it: the program's name, then the arguments.
struct BoardArgs {
  BoardArgs(const char* program, const std::vector<std::string>& args) : text{program} {
    text.insert(text.end(), args.begin(), args.end());
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  std::vector<std::string> text;
  std::vector<char*> argv;
};

// The board's erase command, as the board's tool gets its arguments.
int erase_command(const sim::SimOptions& opt) {
  BoardArgs a("vandrel", opt.args);
  return vandrel_main(a.argc(), a.argv.data());
}

// The board operations tool, as the board gets its command line.
int nand_command(const sim::SimOptions& opt) {
  BoardArgs a("vandrel-nand", opt.args);
  return vandrel_nand_main(a.argc(), a.argv.data());
}

// Points standard error at /dev/null: it is a file of the run, which a line would change.
void keep_lines_off(const front::FileId& id, const front::FileId& err) {
  if (!front::same_file(id, err)) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  (void)dup2(null, STDERR_FILENO);
  close(null);
}

// The files of a run, each checked against the others before any is touched. Standard output
// and error come first: when they are regular files, no file of the run may be one of them.
struct Paths {
  std::vector<front::FileId> used;  // standard output and error, the image, the input, the outputs
  front::FileId err;                // standard error's identity
  std::size_t standard = 0;         // the leading entries of `used` that are standard streams

  void add_standard() {
    char why[front::kWhySize];
    front::FileId id;
    if (front::file_id_of_fd(STDOUT_FILENO, id, why, sizeof why)) {
      id.role = "standard output";
      used.push_back(id);
    }
    if (front::file_id_of_fd(STDERR_FILENO, err, why, sizeof why)) {
      err.role = "standard error";
      used.push_back(err);
    }
    standard = used.size();
  }
  // Standard error that is the image, the trace or the map would take the lines of the run,
  // the refusal's too: refused before any line, which goes nowhere.
  bool standard_error_apart(const sim::SimOptions& opt) {
    for (const std::optional<std::string>* path : {&opt.image, &opt.trace, &opt.map}) {
      char why[front::kWhySize];
      front::FileId id;
      if (!*path || !front::file_id((*path)->c_str(), id, why, sizeof why)) continue;
      if (!front::same_file(id, err)) continue;
      keep_lines_off(id, err);
      return false;
    }
    return true;
  }
  bool add(const std::string& path, const char* role, std::string& error) {
    char why[front::kWhySize];
    front::FileId id;
    if (!front::file_id(path.c_str(), id, why, sizeof why)) {
      error = std::string(role) + " " + why;
      return false;
    }
    for (std::size_t i = 0; i < standard; ++i) {
      if (!front::same_file(id, used[i])) continue;
      keep_lines_off(id, err);
      error = std::string(role) + " " + path + ": is the same file as " + used[i].role;
      return false;
    }
    id.role = role;
    used.push_back(id);
    return true;
  }
  bool add_output(const std::string& path, const char* role, std::string& error) {
    char why[front::kWhySize];
    if (path == "-" && front::standard_fd_was_closed(STDOUT_FILENO)) {
      error = std::string(role) +
              " -: standard output was closed when the program started: the output would be lost";
      return false;
    }
    if (!front::output_check(path.c_str(), used.data(), used.size(), why, sizeof why)) {
      front::FileId id;
      if (front::file_id(path.c_str(), id, nullptr, 0)) keep_lines_off(id, err);
      error = std::string(role) + " " + why;
      return false;
    }
    return add(path, role, error);
  }
};

// One warning for each kind of access past the chip's end.
bool warn_beyond(const sim::NandChip& chip) {
  const sim::ChipGeometry& g = chip.geometry();
  struct Kind {
    const sim::NandChip::Beyond& b;
    const char* one;
    const char* many;
    bool blocks;
  };
  const Kind kinds[] = {{chip.beyond_read, "page read", "page reads", false},
                        {chip.beyond_program, "page program", "page programs", false},
                        {chip.beyond_erase, "block erase", "block erases", true}};
  bool any = false;
  for (const Kind& k : kinds) {
    if (k.b.count == 0) continue;
    any = true;
    const char* unit = k.blocks ? "block" : "page";
    const std::uint32_t asked = k.blocks ? k.b.first_asked / g.ppb : k.b.first_asked;
    const std::uint32_t taken = k.blocks ? k.b.first_taken / g.ppb : k.b.first_taken;
    std::fprintf(stderr,
                 "vandrel-sim: warning: %llu %s past the chip's end (%u blocks of %u pages), "
                 "taken at the low address bits as a real chip does: the first asked for %s %u, "
                 "the chip took %s %u\n",
                 static_cast<unsigned long long>(k.b.count), k.b.count == 1 ? k.one : k.many,
                 g.blocks, g.ppb, unit, asked, unit, taken);
  }
  return any;
}

// Each rule the run broke, one line a rule; true when there was any.
bool say_broken_rules(const sim::NandChip& chip) {
  for (const std::string& line : chip.warnings) say("chip: " + line);
  return !chip.warnings.empty();
}

// Writes one of the run's text outputs (the trace, the map) through the file layer.
template <typename Write>
bool write_output(const std::string& path, const char* role, Write write) {
  char why[front::kWhySize];
  front::Output out;
  if (!front::output_open(path.c_str(), out, why, sizeof why)) {
    say(std::string(role) + " " + why);
    return false;
  }
  write(out.file);
  if (!front::output_commit(out, why, sizeof why)) {
    say(std::string(role) + " " + why);
    return false;
  }
  return true;
}

bool image_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

int run(const sim::SimOptions& opt) {
  std::string error;
  Paths paths;
  paths.add_standard();
  if (!paths.standard_error_apart(opt)) return kUsageError;
  // An operation's arguments and input are read before any file is touched.
  sim::PreparedOperation op;
  if (opt.operation) {
    const int status = sim::prepare_operation(opt, op, error);
    if (status != 0) {
      say(error);
      return status;
    }
  }
  // The board tool says what its command line will do before anything is opened: a run that
  // does not change the chip takes the image read-only and shared with other such runs.
  VandrelNandPlan plan;
  if (opt.nand) {
    BoardArgs a("vandrel-nand", opt.args);
    vandrel_nand_plan(a.argc(), a.argv.data(), plan);
  }
  const bool changes_chip = opt.operation ? op.writes_chip : !opt.nand || plan.changes_chip;
  // A driver operation programs --bad's marks into an existing image, as it always has; the
  // board tool's run that only reads keeps them in memory and leaves the image as it was.
  const bool may_write = changes_chip || (opt.operation && !opt.bad.empty());
  // Standard output takes one output whole: a second would be lost inside the first.
  std::vector<std::string> on_stdout;
  if (opt.operation ? op.product_to_stdout() : plan.product_to_stdout) {
    on_stdout.emplace_back("the operation's product");
  }
  if (opt.trace == "-") on_stdout.emplace_back("--trace -");
  if (opt.map == "-") on_stdout.emplace_back("--map -");
  if (on_stdout.size() > 1) {
    say(on_stdout[1] + ": standard output already carries " + on_stdout[0] + ": give it a file");
    return kUsageError;
  }
  std::unique_ptr<sim::FileStorage> storage;
  bool create_image = false;
  sim::ImageClaim claim;
  const sim::FileStorage::Layout layout{opt.chip.page_bytes(), opt.chip.ppb, opt.chip.blocks};
  if (opt.image) {
    if (*opt.image == "-") {
      say("--image: the image must be a file, not standard input");
      return kUsageError;
    }
    if (image_exists(*opt.image)) {
      if (!paths.add(*opt.image, "--image", error)) {
        say(error);
        return kUsageError;
      }
      bool busy = false;
      storage = sim::FileStorage::open(*opt.image, layout, may_write, error, &busy);
      if (!storage) {
        say("--image " + error);
        return kUsageError;
      }
    } else {
      // Created only when the run goes ahead; here only whether its folder takes it, and the
      // name claimed, so that a second run creating it meanwhile is refused before it writes.
      if (!paths.add_output(*opt.image, "--image", error)) {
        say(error);
        return kUsageError;
      }
      if (!claim.claim(paths.used.back().path)) {
        say("--image " + *opt.image + ": in use by another run (which is creating it)");
        return kUsageError;
      }
      create_image = true;
    }
  }
  if (opt.chip_from && !paths.add(*opt.chip_from, "--chip-from", error)) {
    say(error);
    return kUsageError;
  }
  if (op.input_path && !paths.add(*op.input_path, "FILE", error)) {
    say(error);
    return kUsageError;
  }
  if (op.output_path && !paths.add_output(*op.output_path, "FILE", error)) {
    say(error);
    return kUsageError;
  }
  if (opt.trace && !paths.add_output(*opt.trace, "--trace", error)) {
    say(error);
    return kUsageError;
  }
  if (opt.map && !paths.add_output(*opt.map, "--map", error)) {
    say(error);
    return kUsageError;
  }
  if (opt.vcd && !paths.add_output(*opt.vcd, "--vcd", error)) {
    say(error);
    return kUsageError;
  }

  sim::Soc soc(opt.chip);
  soc.trace.enabled = opt.trace.has_value();
  soc.chip.busy.mode = opt.busy;
  soc.chip.onfi = opt.onfi;
  soc.chip.write_protected = opt.chip_wp;
  if (opt.id) soc.chip.id = *opt.id;
  soc.chip.parameter_pages = opt.parameter_pages;
  soc.chip.params = opt.params;
  if (opt.timing) soc.enable_timing(opt.times);
  // Drawn from the first cycle; the file is created only when the run goes ahead.
  std::unique_ptr<sim::VcdWriter> vcd;
  front::Output vcd_out;
  if (opt.vcd) {
    vcd = std::make_unique<sim::VcdWriter>(soc.chip, opt.vcd_limit);
    soc.attach_vcd(vcd.get());
  }
  soc.chip.fail_erase = opt.fail_erase;
  soc.chip.fail_program = opt.fail_program;
  soc.chip.flips = opt.flips;
  soc.chip.random_flips = opt.random_flips;
  soc.chip.seed_flips(opt.seed);
  sim::FileStorage* image = storage.get();
  if (storage) {
    soc.chip.attach_storage(std::move(storage));
    soc.chip.count_existing_programs = true;  // the pages the image holds were programmed
  }
  if (image == nullptr) {
    // A chip in memory that runs out cannot hold the run's pages: the run ends there, with
    // one line, rather than going on to read back what was never kept.
    soc.chip.storage().on_failure = [&] {
      std::fflush(stdout);
      // No std::string: the heap has run out.
      std::fprintf(stderr, "vandrel-sim: %s\n", soc.chip.storage().error());
      front::output_abandon(op.output);
      front::output_abandon(vcd_out);
      std::_Exit(kFailed);
    };
  }
  if (opt.power_cut != 0) {
    soc.chip.power_cut_after = opt.power_cut;
    soc.chip.seed_power_cut(opt.seed);
    // As on the board, nothing after the cut runs: the image keeps what the chip holds and
    // the run's outputs are dropped.
    soc.chip.on_power_cut = [&] {
      std::fflush(stdout);
      const sim::NandChip::CutShort& cut = soc.chip.cut_short();
      char what[96];
      if (cut.work == sim::NandChip::CutShort::Work::program) {
        std::snprintf(what, sizeof what, "the program of page %u was under way: part of it took",
                      cut.page);
      } else if (cut.work == sim::NandChip::CutShort::Work::erase) {
        std::snprintf(what, sizeof what, "the erase of block %u was under way: part of it took",
                      cut.page / opt.chip.ppb);
      } else {
        std::snprintf(what, sizeof what, "no program or erase under way");
      }
      const bool kept = image == nullptr || image->finish();
      const std::string where =
          image != nullptr ? "--image " + *opt.image + " holds what the chip held"
          : opt.image      ? "--image " + *opt.image + " not created: the run had not gone ahead"
                           : "the chip was in memory";
      say_broken_rules(soc.chip);  // the cut's status stands: it is the fault injected
      say("power cut after chip cycle " + std::to_string(opt.power_cut) + " (" + what + "); " +
          where);
      if (!kept) say(std::string("--image ") + image->error());
      front::output_abandon(op.output);
      front::output_abandon(vcd_out);
      std::_Exit(kept ? kPowerCut : kFailed);
    };
  }
  bool went_ahead = false;
  bool setup_failed = false;
  bool synced_badly = false;  // the board tool's end found the image not written
  // What a run that goes ahead creates and changes, the output first: it is removed again
  // when anything after it fails.
  auto set_up = [&] {
    went_ahead = true;
    if (!sim::open_operation_output(op, error)) {
      say("FILE " + error);
      setup_failed = true;
      return false;
    }
    if (vcd) {
      char why[front::kWhySize];
      if (!front::output_open(opt.vcd->c_str(), vcd_out, why, sizeof why)) {
        say(std::string("--vcd ") + why);
        setup_failed = true;
        return false;
      }
      vcd->attach(vcd_out.file);
    }
    if (create_image) {
      std::unique_ptr<sim::FileStorage> created =
          sim::FileStorage::create(*opt.image, layout, error);
      if (!created) {
        say("--image " + error);
        front::output_abandon(vcd_out);
        setup_failed = true;
        return false;
      }
      image = created.get();
      soc.chip.attach_storage(std::move(created));
    }
    for (const auto& [first, last] : opt.bad.ranges()) soc.chip.set_factory_bad(first, last);
    // A backup of the chip holds its markers as they were; a new chip gets the captured ones.
    if (image == nullptr || create_image) {
      for (const auto& [first, last] : opt.capture_bad.ranges()) {
        soc.chip.set_factory_bad(first, last);
      }
    }
    return true;
  };

  int status = kFailed;
  if (opt.operation) {
    // Every refusal of an operation has been made: it goes ahead.
    if (set_up()) status = sim::run_operation(op);
  } else if (opt.nand) {
    // The board tool makes its own refusals, a FILE that is one of the simulator's files among
    // them, some after it has asked the chip for its ID and parameter page: only a run that
    // goes ahead once they are made sets up the rest.
    vandrel_nand_avoid(paths.used.data(), paths.used.size());
    vandrel_nand_on_go_ahead([](void* f) { return (*static_cast<decltype(set_up)*>(f))(); },
                             &set_up);
    const std::vector<const char*> names = sim::option_names();
    vandrel_nand_caller_options(names.data(), names.size(),
                                "a vandrel-sim option: it belongs before --nand");
    // The image synced before the tool's last line: a signal during the sync is then the
    // run's interruption, not a "done" the status contradicts.
    auto sync = [&] {
      if (image == nullptr || image->finish()) return true;
      say(std::string("--image ") + image->error());
      synced_badly = true;
      return false;
    };
    vandrel_nand_on_finish([](void* f) { return (*static_cast<decltype(sync)*>(f))(); }, &sync);
    status = nand_command(opt);
    vandrel_nand_on_finish(nullptr, nullptr);
    vandrel_nand_caller_options(nullptr, 0, nullptr);
    vandrel_nand_on_go_ahead(nullptr, nullptr);
    vandrel_nand_avoid(nullptr, 0);
  } else {
    // The erase command makes its own refusals; only a run that opens the chip goes ahead.
    soc.before_open = set_up;
    status = erase_command(opt);
  }
  front::standard_output_flush();
  if (!went_ahead) return status;  // refused or usage: nothing was touched
  if (setup_failed) return kFailed;
  // A rehearsal's chip in memory is gone with the run: a write then a verify in a second run
  // would find nothing of it.
  if (opt.nand && !opt.image && !plan.quiet) {
    say("--nand without --image: the chip was held in memory and is kept nowhere (--image FILE "
        "keeps it)");
  }
  if (opt.timing) {
    const std::uint64_t floor = sim::chip_floor_ns(soc.chip.operations(), soc.chip.geometry(),
                                                   soc.chip.params, soc.access_times());
    say("board time, estimated: " + sim::board_time_text(soc.time_spent(), floor));
  }

  if (opt.power_cut != 0) {
    say("the run ended after " + std::to_string(soc.chip.cycles()) +
        " chip cycles, before the power cut");
  }
  bool wrote_all = true;
  if (synced_badly) {
    wrote_all = false;  // said
  } else if (image != nullptr ? !image->finish() : soc.chip.storage().has_failed()) {
    say(std::string(image != nullptr ? "--image " : "") + soc.chip.storage().error());
    wrote_all = false;
  }
  // An interrupted run leaves its outputs as they were (an uncommitted one is abandoned with
  // the operation); the image holds what the chip took.
  const bool interrupted = front::interrupted_by() != 0;
  char why[front::kWhySize];
  if (op.output_path && !interrupted && !front::output_commit(op.output, why, sizeof why)) {
    say(std::string("FILE ") + why);
    wrote_all = false;
  }
  sim::end_operation_output(op);
  if (opt.trace && !interrupted) {
    wrote_all &=
        write_output(*opt.trace, "--trace", [&](std::FILE* f) { sim::write_trace(f, soc.trace); });
  }
  if (opt.map && !interrupted) {
    wrote_all &=
        write_output(*opt.map, "--map", [&](std::FILE* f) { sim::write_map(f, soc.chip); });
  }
  if (vcd && interrupted) {
    front::output_abandon(vcd_out);
  } else if (vcd) {
    vcd->finish(soc.clock().now_ns);
    if (!front::output_commit(vcd_out, why, sizeof why)) {
      say(std::string("--vcd ") + why);
      wrote_all = false;
    } else if (vcd->capped()) {
      say("--vcd: the waveform ends at " + std::to_string(vcd->capped_at_ns()) +
          " ns of the run's " + std::to_string(soc.clock().now_ns) +
          " ns: it reached --vcd-limit (" + std::to_string(opt.vcd_limit) + " bytes)");
    }
  }
  if (!wrote_all && status == 0) status = kFailed;
  // A rule broken under a line fault injected on purpose is said, and the fault's status kept.
  const bool line_fault =
      opt.busy == sim::BusySchedule::Mode::Never || opt.busy == sim::BusySchedule::Mode::Stuck;
  if (say_broken_rules(soc.chip) && !line_fault) status = kBrokeARule;
  if (warn_beyond(soc.chip)) status = kPastTheChip;
  return status;
}

}  // namespace

int vandrel_sim_main(int argc, char** argv) {
  sim::SimOptions opt;
  std::string error;
  if (!sim::parse_options(argc, argv, opt, error)) {
    say(error + " (see --help)");
    return kUsageError;
  }
  if (opt.help) {
    std::fputs(sim::kSimHelp, stdout);
    return 0;
  }
  if (opt.version) {
    std::printf("vandrel-sim %s\n", VANDREL_VERSION);
    return 0;
  }
  if (argc <= 1) {
    // The board's usage line, as the board prints it; the simulator's own options are
    // elsewhere.
    const int status = erase_command(opt);
    say("the simulator's options and operations: vandrel-sim --help");
    return status;
  }
  // The board tool stops where it can at the first signal; the erase command and a driver
  // operation end at once, as they would on the board.
  front::signals_begin(opt.nand ? front::FirstSignal::record : front::FirstSignal::end);
  int status = run(opt);
  if (front::interrupted_by() != 0) status = 128 + front::interrupted_by();
  front::signals_end();
  return status;
}
