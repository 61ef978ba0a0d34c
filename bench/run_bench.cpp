// A run program and a run read of 64 MiB through the driver on the simulated chip, against the
// codec alone encoding and then decoding the same data: what the bus model, the "pn"
// treatment and the driver cost on top of the codec.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/quiet.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/run/run.h"
#include "sim/bch_codec.h"
#include "sim/soc.h"

namespace {

constexpr std::size_t kRunBytes = std::size_t{64} << 20;
constexpr std::uint32_t kPageBytes = 2048;  // the default geometry's main area
constexpr std::uint32_t kRunPages = kRunBytes / kPageBytes;
constexpr std::uint32_t kStart = 2 * 64;  // the first page after the boot area
constexpr int kStepBytes = 512;

const std::vector<std::uint8_t>& source() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kRunBytes);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < d.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

void set_rate(benchmark::State& state, std::size_t bytes_per_iteration) {
  const double bytes = static_cast<double>(state.iterations()) * bytes_per_iteration;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A fresh chip (default geometry) with the driver opened on it, outside the timed part.
std::unique_ptr<sim::Soc> fresh_soc(bool trace) {
  auto soc = std::make_unique<sim::Soc>();
  soc->trace.enabled = trace;
  set_default_geometry();
  const int opened = vb::quiet([] { return nand_open(); });
  if (opened != 0) return nullptr;
  return soc;
}

// The chip's storage is allocated as pages get programmed and freed with the chip. The heap
// keeps what is freed instead of handing it back to the kernel, and one untimed run warms it:
// the timed runs measure the model, not the kernel's first touch of fresh pages.
void warm_heap(bool trace, const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& back) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  std::unique_ptr<sim::Soc> soc = fresh_soc(trace);
  if (!soc) return;
  vb::quiet([&] {
    // Speed only: what a run returns is the tests' to judge.
    (void)nand_program_pages(src.data(), kStart, kRunPages);
    return nand_read_pages(back.data(), kStart, kRunPages);
  });
}

void run_program_read(benchmark::State& state, bool trace) {
  const std::vector<std::uint8_t>& src = source();
  std::vector<std::uint8_t> back(kRunBytes);
  std::uint64_t entries = 0, dropped = 0, accesses = 0, seam_calls = 0;
  warm_heap(trace, src, back);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<sim::Soc> soc = fresh_soc(trace);
    if (!soc) {
      state.SkipWithError("nand_open failed");
      return;
    }
    std::memset(back.data(), 0, back.size());
    state.ResumeTiming();
    vb::quiet([&] {
      // Speed only: what a run returns is the tests' to judge.
      (void)nand_program_pages(src.data(), kStart, kRunPages);
      return nand_read_pages(back.data(), kStart, kRunPages);
    });
    state.PauseTiming();
    // Speed that returns wrong data is no speed.
    if (std::memcmp(back.data(), src.data(), kRunBytes) != 0) {
      state.SkipWithError("the run read did not return what was programmed");
      return;
    }
    seam_calls = soc->seam_calls;
    entries = soc->trace.entries().size();
    dropped = soc->trace.dropped();
    accesses = dropped;
    for (const sim::Access& a : soc->trace.entries()) accesses += a.count;
    soc.reset();
    state.ResumeTiming();
  }
  set_rate(state, kRunBytes);
  state.counters["seam_calls"] = static_cast<double>(seam_calls);
  if (trace) {
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["accesses"] = static_cast<double>(accesses);
  }
}

void BM_run_64MiB(benchmark::State& state) {
  run_program_read(state, false);
}
void BM_run_64MiB_trace(benchmark::State& state) {
  run_program_read(state, true);
}

// What the engine's codec does for the same run: every 512-byte step encoded, then decoded.
void BM_codec_64MiB(benchmark::State& state) {
  const std::vector<std::uint8_t>& src = source();
  constexpr std::size_t steps = kRunBytes / kStepBytes;
  const int parity_bytes = sim::bch_params(sim::BchCode::t4_512).parity_bytes;
  std::vector<std::uint8_t> parity(steps * static_cast<std::size_t>(parity_bytes));
  std::array<std::uint32_t, sim::kBchMaxT> positions{};
  int errors = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < steps; ++s) {
      sim::bch_encode(sim::BchCode::t4_512, &src[s * kStepBytes], &parity[s * parity_bytes]);
    }
    benchmark::ClobberMemory();
    for (std::size_t s = 0; s < steps; ++s) {
      errors += sim::bch_decode(sim::BchCode::t4_512, &src[s * kStepBytes],
                                &parity[s * parity_bytes], positions.data());
    }
    benchmark::DoNotOptimize(errors);
  }
  if (errors != 0) state.SkipWithError("the codec found errors in clean steps");
  set_rate(state, kRunBytes);
}

// The thinnest bus model there can be, for scale: one call across the seam that stores a byte
// and moves a position, nothing else. The driver makes one call a register access or a burst
// (the run's seam_calls), whatever the model does with it.
struct Thinnest {
  std::uint32_t pos = 0;
  std::array<std::uint8_t, 4096> reg{};
};

[[gnu::noipa]] void thinnest_write(Thinnest* t, std::uint32_t offset, std::uint8_t value) {
  t->reg[(t->pos++ + offset) & 4095] = value;
}

void BM_bus_floor(benchmark::State& state) {
  Thinnest t;
  constexpr int kCalls = 1 << 20;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) thinnest_write(&t, 0, static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(t.pos);
  }
  state.counters["ns/access"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCalls,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Three repetitions each; scripts/bench.sh takes the fastest.
BENCHMARK(BM_bus_floor)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_codec_64MiB)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_run_64MiB)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_run_64MiB_trace)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
