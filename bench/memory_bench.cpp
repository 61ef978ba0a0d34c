// Peak resident memory of vandrel-sim runs whose chip or trace is large: memory follows what
// the chip holds and what the trace keeps, never the size of the chip or the length of the
// run. Each row is one child process; its time is that of the whole command.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace {

void peak_rss(benchmark::State& state, const std::vector<std::string>& args,
              const std::string& cleanup = "") {
  long peak = 0;
  for (auto _ : state) {
    const vb::ChildRun run = vb::run_sim(args);
    if (run.status != 0) {
      state.SkipWithError("vandrel-sim failed");
      break;
    }
    peak = std::max(peak, run.peak_rss_kib);
  }
  if (!cleanup.empty()) unlink(cleanup.c_str());
  state.counters["peak_RSS_MiB"] = static_cast<double>(peak) / 1024.0;
}

std::string trace_path() {
  const char* dir = std::getenv("VANDREL_BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vandrel-bench.trace";
}

// An in-memory chip of 65536 blocks of 64 pages of 2048 + 64 bytes: 8 GiB of main area.
void BM_erase_8GiB_memory(benchmark::State& state) {
  peak_rss(state, {"--chip-blocks", "65536", "--chip-oobsize", "64", "0", "65536"});
}

// The same command on the default chip of 1024 blocks, for comparison.
void BM_erase_128MiB_memory(benchmark::State& state) {
  peak_rss(state, {"--chip-oobsize", "64", "0", "1024"});
}

// Erases with the trace asked for, some 20 entries a block: 2^16 blocks fit the trace's
// capacity, 2^18 and 2^20 blocks (20 million entries) do not, and the trace keeps what fits
// and counts the rest.
void erase_traced(benchmark::State& state, std::uint32_t blocks, const char* row) {
  const std::string path = trace_path();
  const std::string n = std::to_string(blocks);
  peak_rss(state, {"--trace", path, "--chip-blocks", n, "0", n, "2048", "64", row}, path);
}
void BM_erase_trace_2e16_blocks(benchmark::State& state) {
  erase_traced(state, 1u << 16, "3");
}
void BM_erase_trace_2e18_blocks(benchmark::State& state) {
  erase_traced(state, 1u << 18, "3");
}
void BM_erase_trace_2e20_blocks(benchmark::State& state) {
  erase_traced(state, 1u << 20, "4");
}

BENCHMARK(BM_erase_8GiB_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_erase_128MiB_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_erase_trace_2e16_blocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_erase_trace_2e18_blocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_erase_trace_2e20_blocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
