// Erasing every block of an image whose blocks all hold data, by `vandrel-sim --image F 0 N`,
// against writing the same bytes of 0xFF to the same file with the same block-sized pwrite
// loop. Both end as the tool does, with the image synced to disk (fsync), inside the timed
// part. Between runs, untimed, the image is filled with data again and synced, so no run
// inherits another's dirty pages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace {

// 8192 blocks of 64 pages of 2048 + 64 bytes: 1 GiB of main area, 1.107 GB of image.
constexpr std::uint32_t kBlocks = 8192;
constexpr std::uint32_t kPpb = 64;
constexpr std::uint32_t kPageBytes = 2048 + 64;
constexpr std::size_t kBlockBytes = std::size_t{kPpb} * kPageBytes;
constexpr double kImageBytes = static_cast<double>(kBlockBytes) * kBlocks;

std::string image_path() {
  const char* dir = std::getenv("VANDREL_BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/vandrel-bench-erase.img";
}

bool pwrite_blocks(int fd, const std::vector<std::uint8_t>& block) {
  for (std::uint32_t b = 0; b < kBlocks; ++b) {
    const off_t at = static_cast<off_t>(std::uint64_t{b} * kBlockBytes);
    if (pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
      return false;
    }
  }
  return true;
}

// Every block holds data (no byte 0xFF), on disk.
bool fill_with_data(const std::string& path) {
  std::vector<std::uint8_t> block(kBlockBytes);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i % 251);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = pwrite_blocks(fd, block) && fsync(fd) == 0;
  close(fd);
  return ok;
}

bool sync_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void set_rate(benchmark::State& state) {
  const double bytes = static_cast<double>(state.iterations()) * kImageBytes;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_erase_image_1GiB(benchmark::State& state) {
  const std::string path = image_path();
  const std::vector<std::string> args{"--image",
                                      path,
                                      "--chip-blocks",
                                      std::to_string(kBlocks),
                                      "--chip-ppb",
                                      std::to_string(kPpb),
                                      "--chip-pagesize",
                                      "2048",
                                      "--chip-oobsize",
                                      "64",
                                      "0",
                                      std::to_string(kBlocks)};
  for (auto _ : state) {
    state.PauseTiming();
    if (!fill_with_data(path)) {
      state.SkipWithError("cannot fill the image");
      break;
    }
    state.ResumeTiming();
    const vb::ChildRun run = vb::run_sim(args);
    state.PauseTiming();
    if (run.status != 0) {
      state.SkipWithError("vandrel-sim failed");
      break;
    }
    (void)sync_file(path);
    state.ResumeTiming();
  }
  unlink(path.c_str());
  set_rate(state);
}

void BM_write_ff_1GiB(benchmark::State& state) {
  const std::string path = image_path();
  const std::vector<std::uint8_t> erased(kBlockBytes, 0xFF);
  for (auto _ : state) {
    state.PauseTiming();
    if (!fill_with_data(path)) {
      state.SkipWithError("cannot fill the image");
      break;
    }
    state.ResumeTiming();
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool ok = fd >= 0 && pwrite_blocks(fd, erased) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError("cannot write the image");
      break;
    }
    (void)sync_file(path);
    state.ResumeTiming();
  }
  unlink(path.c_str());
  set_rate(state);
}

BENCHMARK(BM_write_ff_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_erase_image_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
