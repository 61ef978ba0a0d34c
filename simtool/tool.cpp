// vandrel-sim: the vandrel command on a simulated SoC and NAND chip. Everything after the
// options reaches vandrel_main as the board's tool would get it, so standard output is what
// the board prints.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmd/vandrel_main.h"
#include "sim/soc.h"
#include "simtool/map.h"
#include "simtool/ops.h"
#include "simtool/options.h"
#include "simtool/tool.h"

namespace {

constexpr int kUsageError = 2;

// The board's erase command, as the board's tool gets its arguments.
int erase_command(const sim::SimOptions& opt) {
  std::vector<std::string> args{"vandrel"};
  args.insert(args.end(), opt.args.begin(), opt.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vandrel_main(static_cast<int>(args.size()), argv.data());
}

int run(const sim::SimOptions& opt) {
  // An operation's arguments are read before any file is touched.
  sim::PreparedOperation op;
  if (!opt.operation.empty()) {
    std::string error;
    if (!sim::prepare_operation(opt, op, error)) {
      std::fprintf(stderr, "vandrel-sim: %s\n", error.c_str());
      return kUsageError;
    }
  }
  std::unique_ptr<sim::Storage> storage;
  if (!opt.image.empty()) {
    std::string error;
    storage = sim::FileStorage::open(opt.image, opt.chip.page_bytes(), opt.chip.ppb,
                                     opt.chip.blocks, error);
    if (!storage) {
      std::fprintf(stderr, "vandrel-sim: --image %s\n", error.c_str());
      return kUsageError;
    }
  }
  sim::Soc soc(opt.chip, std::move(storage));
  soc.trace.enabled = !opt.trace.empty();
  soc.chip.busy.mode = opt.busy;
  for (std::uint32_t b : opt.bad) soc.chip.set_factory_bad(b);
  soc.chip.fail_erase.insert(opt.fail_erase.begin(), opt.fail_erase.end());
  soc.chip.fail_program.insert(opt.fail_program.begin(), opt.fail_program.end());
  soc.chip.flips = opt.flips;
  soc.chip.random_flips = opt.random_flips;
  soc.chip.seed_flips(opt.seed);

  std::FILE* trace = nullptr;
  if (!opt.trace.empty() && (trace = std::fopen(opt.trace.c_str(), "w")) == nullptr) {
    std::perror(("vandrel-sim: --trace " + opt.trace).c_str());
    return kUsageError;
  }
  std::FILE* map = nullptr;
  if (!opt.map.empty() && (map = std::fopen(opt.map.c_str(), "w")) == nullptr) {
    std::perror(("vandrel-sim: --map " + opt.map).c_str());
    if (trace != nullptr) std::fclose(trace);
    return kUsageError;
  }
  const int status = opt.operation.empty() ? erase_command(opt) : sim::run_operation(op);
  std::fflush(stdout);
  if (trace != nullptr) {
    sim::write_trace(trace, soc.trace);
    std::fclose(trace);
  }
  if (map != nullptr) {
    sim::write_map(map, soc.chip);
    std::fclose(map);
  }
  return status;
}

}  // namespace

int vandrel_sim_main(int argc, char** argv) {
  sim::SimOptions opt;
  std::string error;
  if (!sim::parse_options(argc, argv, opt, error)) {
    std::fprintf(stderr, "vandrel-sim: %s (see --help)\n", error.c_str());
    return kUsageError;
  }
  if (opt.help) {
    std::fputs(sim::kSimHelp, stdout);
    return 0;
  }
  return run(opt);
}
