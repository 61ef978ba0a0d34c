// vandrel-sim: the vandrel command on a simulated SoC and NAND chip. Everything after the
// options reaches vandrel_main as the board's tool would get it, so standard output is what
// the board prints.
//
// A run checks every argument and every path first; files are created or changed only once
// the driver opens the chip (a refused command never gets there), and outputs appear only
// when complete.
#include "simtool/tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/vandrel_main.h"
#include "front/files.h"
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

void say(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "vandrel-sim: %s\n", line.c_str());
}

// The board's erase command, as the board's tool gets its arguments.
int erase_command(const sim::SimOptions& opt) {
  std::vector<std::string> args{"vandrel"};
  args.insert(args.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vandrel_main(static_cast<int>(args.size()), argv.data());
}

// The board operations tool, as the board gets its command line.
int nand_command(const sim::SimOptions& opt) {
  std::vector<std::string> args{"vandrel-nand"};
  args.insert(args.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vandrel_nand_main(static_cast<int>(args.size()), argv.data());
}

// The files of a run, each checked against the others before any is touched.
struct Paths {
  std::vector<front::FileId> used;  // the image, the input, the outputs checked so far

  bool add(const std::string& path, const char* role, std::string& error) {
    char why[front::kWhySize];
    front::FileId id;
    if (!front::file_id(path.c_str(), id, why, sizeof why)) {
      error = std::string(role) + " " + why;
      return false;
    }
    id.role = role;
    used.push_back(id);
    return true;
  }
  bool add_output(const std::string& path, const char* role, std::string& error) {
    char why[front::kWhySize];
    if (!front::output_check(path.c_str(), used.data(), used.size(), why, sizeof why)) {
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
    const char* what;
    bool blocks;
  };
  const Kind kinds[] = {{chip.beyond_read, "page reads", false},
                        {chip.beyond_program, "page programs", false},
                        {chip.beyond_erase, "block erases", true}};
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
                 static_cast<unsigned long long>(k.b.count), k.what, g.blocks, g.ppb, unit, asked,
                 unit, taken);
  }
  return any;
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
  // An operation's arguments and input are read before any file is touched.
  sim::PreparedOperation op;
  if (opt.operation) {
    const int status = sim::prepare_operation(opt, op, error);
    if (status != 0) {
      say(error);
      return status;
    }
  }
  // The board tool's operations are not read here: its runs take the image for writing.
  const bool may_write = !opt.operation || op.writes_chip || !opt.bad.empty();
  std::unique_ptr<sim::FileStorage> storage;
  bool create_image = false;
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
      // Created only when the run goes ahead; here only whether its folder takes it.
      if (!paths.add_output(*opt.image, "--image", error)) {
        say(error);
        return kUsageError;
      }
      create_image = true;
    }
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
  if (opt.id) soc.chip.id = *opt.id;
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
  if (storage) soc.chip.attach_storage(std::move(storage));
  bool went_ahead = false;
  bool setup_failed = false;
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
    // In 64 bits: on a 32-bit host a large chip's size would wrap to a small limit, or to 0,
    // which means none.
    vandrel_nand_input_limit(static_cast<std::size_t>(std::min<std::uint64_t>(
        std::uint64_t{opt.chip.pages()} * opt.chip.pagesize, SIZE_MAX - 1)));
    vandrel_nand_on_go_ahead([](void* f) { return (*static_cast<decltype(set_up)*>(f))(); },
                             &set_up);
    status = nand_command(opt);
    vandrel_nand_on_go_ahead(nullptr, nullptr);
    vandrel_nand_input_limit(0);
    vandrel_nand_avoid(nullptr, 0);
  } else {
    // The erase command makes its own refusals; only a run that opens the chip goes ahead.
    soc.before_open = set_up;
    status = erase_command(opt);
  }
  std::fflush(stdout);
  if (!went_ahead) return status;  // refused or usage: nothing was touched
  if (setup_failed) return kFailed;
  if (opt.timing) {
    const std::uint64_t floor = sim::chip_floor_ns(soc.chip.operations(), soc.chip.geometry(),
                                                   soc.chip.params, soc.access_times());
    say("board time, estimated: " + sim::board_time_text(soc.time_spent(), floor));
  }

  bool wrote_all = true;
  if (image != nullptr && !image->finish()) {
    say("--image " + image->error());
    wrote_all = false;
  }
  char why[front::kWhySize];
  if (op.output_path && !front::output_commit(op.output, why, sizeof why)) {
    say(std::string("FILE ") + why);
    wrote_all = false;
  }
  if (opt.trace) {
    wrote_all &=
        write_output(*opt.trace, "--trace", [&](std::FILE* f) { sim::write_trace(f, soc.trace); });
  }
  if (opt.map) {
    wrote_all &=
        write_output(*opt.map, "--map", [&](std::FILE* f) { sim::write_map(f, soc.chip); });
  }
  if (vcd) {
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
  return run(opt);
}
