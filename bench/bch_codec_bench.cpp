/*
 * Measures how fast the BCH encoder and decoder run for two codes. prepare builds kSteps steps
 * with a chosen number of flipped bits, and run_encode and run_decode take one step per timed
 * iteration, starting over after the last. The decode rows range from clean steps to 5 errors for
 * one code and 25 for the other, and run_decode first checks, untimed, that the steps decode as
 * expected. set_rate then reports data bytes per second, with parity left out.
 */
#include "sim/bch_codec.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using sim::BchCode;

// Steps prepared outside the timed loop and cycled through, so no run decodes one pattern
// from a warm cache only.
constexpr int kSteps = 256;

struct Steps {
  int data_bytes;
  int parity_bytes;
  std::vector<std::uint8_t> data;  // kSteps steps back to back
  std::vector<std::uint8_t> parity;
};

// Random data with its parity, then `errors` distinct bit flips at seeded random positions
// over data and used parity bits.
Steps prepare(BchCode code, int errors) {
  const auto p = sim::bch_params(code);
  Steps s{p.data_bytes, p.parity_bytes,
          std::vector<std::uint8_t>(static_cast<std::size_t>(kSteps) * p.data_bytes),
          std::vector<std::uint8_t>(static_cast<std::size_t>(kSteps) * p.parity_bytes)};
  // The seed depends only on t and the error count, so repeated calls build identical steps: t = 4
  // with 5 errors seeds 4005.
  std::mt19937 rng(static_cast<std::uint32_t>(1000 * p.t + errors));
  const auto bits = static_cast<std::uint32_t>(8 * p.data_bytes + p.parity_bits);
  for (int i = 0; i < kSteps; ++i) {
    std::uint8_t* data = &s.data[static_cast<std::size_t>(i) * p.data_bytes];
    std::uint8_t* parity = &s.parity[static_cast<std::size_t>(i) * p.parity_bytes];
    for (int k = 0; k < p.data_bytes; ++k) data[k] = static_cast<std::uint8_t>(rng());
    // The parity must be computed before any flip, or it would match the damaged data.
    sim::bch_encode(code, data, parity);
    std::vector<std::uint32_t> flipped;
    while (static_cast<int>(flipped.size()) < errors) {
      const std::uint32_t k = rng() % bits;  // MSB first over the step
      bool seen = false;
      for (const auto f : flipped) seen = seen || f == k;
      // A repeated position is drawn again: flipping the same bit twice would restore it and leave
      // fewer errors than asked.
      if (seen) continue;
      flipped.push_back(k);
      const std::uint32_t byte = k / 8;
      const auto mask = static_cast<std::uint8_t>(0x80u >> (k % 8));
      // Positions run on from data into parity: with 512 data bytes, k = 4098 gives byte 512 and
      // mask 0x20, so parity[0] is changed.
      if (byte < static_cast<std::uint32_t>(p.data_bytes)) {
        data[byte] ^= mask;
      } else {
        parity[byte - static_cast<std::uint32_t>(p.data_bytes)] ^= mask;
      }
    }
  }
  return s;
}

// Call it after the timed loop, when iterations() holds the final count.
void set_rate(benchmark::State& state, int data_bytes) {
  const auto bytes = static_cast<std::int64_t>(state.iterations()) * data_bytes;
  state.SetBytesProcessed(bytes);
  // bytes_per_second counts in powers of 1024; this one in powers of 1000 (M = 10^6 bytes).
  state.counters["data_rate"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

void run_encode(benchmark::State& state, BchCode code) {
  const Steps s = prepare(code, 0);
  // The encoder gets only a pointer, so 64 must be no less than the code's parity_bytes.
  std::array<std::uint8_t, 64> parity{};
  int i = 0;
  for (auto _ : state) {
    sim::bch_encode(code, &s.data[static_cast<std::size_t>(i) * s.data_bytes], parity.data());
    // Keeps the compiler from dropping an encode whose result nobody reads.
    benchmark::DoNotOptimize(parity.data());
    benchmark::ClobberMemory();
    i = (i + 1) % kSteps;
  }
  set_rate(state, s.data_bytes);
}

void run_decode(benchmark::State& state, BchCode code, int errors) {
  const Steps s = prepare(code, errors);
  const int t = sim::bch_params(code).t;
  std::array<std::uint32_t, sim::kBchMaxT> pos{};
  // A run whose steps do not decode as intended measures the wrong path. Past t a few
  // miscorrections are expected.
  int off = 0;
  for (int i = 0; i < kSteps; ++i) {
    const int n =
        sim::bch_decode(code, &s.data[static_cast<std::size_t>(i) * s.data_bytes],
                        &s.parity[static_cast<std::size_t>(i) * s.parity_bytes], pos.data());
    // Adds 1 for a step with the wrong outcome. Only the returned count is compared, not the
    // positions in pos.
    off += errors <= t ? n != errors : n != sim::kBchUncorrectable;
  }
  // Up to t errors, a single wrong step rejects the row; past t, 256 / 50 = 5 are tolerated and
  // the sixth rejects it.
  if (off > (errors <= t ? 0 : kSteps / 50)) {
    state.SkipWithError("prepared steps do not decode as expected");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const int n =
        sim::bch_decode(code, &s.data[static_cast<std::size_t>(i) * s.data_bytes],
                        &s.parity[static_cast<std::size_t>(i) * s.parity_bytes], pos.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    i = (i + 1) % kSteps;
  }
  set_rate(state, s.data_bytes);
}

void BM_t4_encode(benchmark::State& state) {
  run_encode(state, BchCode::t4_512);
}
void BM_t4_decode_0err(benchmark::State& state) {
  run_decode(state, BchCode::t4_512, 0);
}
void BM_t4_decode_1err(benchmark::State& state) {
  run_decode(state, BchCode::t4_512, 1);
}
void BM_t4_decode_4err(benchmark::State& state) {
  run_decode(state, BchCode::t4_512, 4);
}
void BM_t4_decode_5err(benchmark::State& state) {
  run_decode(state, BchCode::t4_512, 5);
}
void BM_t24_encode(benchmark::State& state) {
  run_encode(state, BchCode::t24_256);
}
void BM_t24_decode_0err(benchmark::State& state) {
  run_decode(state, BchCode::t24_256, 0);
}
void BM_t24_decode_1err(benchmark::State& state) {
  run_decode(state, BchCode::t24_256, 1);
}
void BM_t24_decode_24err(benchmark::State& state) {
  run_decode(state, BchCode::t24_256, 24);
}
void BM_t24_decode_25err(benchmark::State& state) {
  run_decode(state, BchCode::t24_256, 25);
}

// The library may call each function several times while settling its iteration count, and each
// call prepares its steps anew.
BENCHMARK(BM_t4_encode);
BENCHMARK(BM_t4_decode_0err);
BENCHMARK(BM_t4_decode_1err);
BENCHMARK(BM_t4_decode_4err);
BENCHMARK(BM_t4_decode_5err);
BENCHMARK(BM_t24_encode);
BENCHMARK(BM_t24_decode_0err);
BENCHMARK(BM_t24_decode_1err);
BENCHMARK(BM_t24_decode_24err);
BENCHMARK(BM_t24_decode_25err);

}  // namespace
