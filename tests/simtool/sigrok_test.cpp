// The waveform read back by a logic analyser's own software: Debian's sigrok-cli imports the
// VCD that vandrel-sim writes (no protocol decoder: only the lines) and shows, on the lines
// alone, the cycles the run's trace holds and the chip's busy times. One erase and one page
// program: sigrok expands every sample, so the run is kept short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/waveform.h"

namespace {

std::string run_shell(const std::string& command, int& status) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = pclose(p);
  return out;
}

// The bytes of the trace's lines that begin with `kind` ("CMD", "ADDR").
std::vector<std::uint8_t> trace_bytes(const std::string& trace, const std::string& kind) {
  std::vector<std::uint8_t> out;
  std::istringstream in(trace);
  std::string word, value;
  for (std::string line; std::getline(in, line);) {
    std::istringstream cells(line);
    if (cells >> word >> value && word == kind) {
      out.push_back(static_cast<std::uint8_t>(std::stoul(value, nullptr, 16)));
    }
  }
  return out;
}

TEST(Sigrok, ReadsTheCyclesAndTheBusyTimesOffTheWaveform) {
  vt::Scratch dir;
  dir.write("page.bin", std::string(2048, 'p'));
  int status = 0;
  run_shell("command -v sigrok-cli", status);
  ASSERT_EQ(status, 0)
      << "sigrok-cli is not installed: scripts/deps.sh names it (WAVEFORM_PACKAGES)";
  const std::string sim = run_shell("cd '" + dir.dir() +
                                        "' && '" VANDREL_SIM_BINARY
                                        "' --chip-blocks 16 --chip-tprog 300 --vcd w.vcd --trace "
                                        "w.trace --nand -q write 256k page.bin 2>&1",
                                    status);
  ASSERT_EQ(status, 0) << sim;
  // 100 MHz samples (10 ns) keep the 60 ns cycles' quarters apart and the run's 5.6 ms short.
  const std::string csv = run_shell("sigrok-cli -I vcd:downsample=10 -i '" + dir.path("w.vcd") +
                                        "' -O csv:label=channel:header=false 2>&1",
                                    status);
  ASSERT_EQ(status, 0) << csv.substr(0, 2000);
  const vt::Waveform w = vt::read_sigrok_csv(csv, 10);
  std::vector<std::string> names{"CE#", "CLE", "ALE", "WE#", "RE#", "R/B#"};
  for (int i = 0; i < 16; ++i) names.push_back("IO" + std::to_string(i));
  EXPECT_EQ(w.names, names);

  // A command byte at each CLE strobe, an address byte at each ALE strobe: the trace's own.
  const std::string trace = dir.read("w.trace");
  const std::vector<std::uint8_t> commands = vt::latched(w, "CLE");
  EXPECT_EQ(commands, trace_bytes(trace, "CMD"));
  EXPECT_EQ(vt::latched(w, "ALE"), trace_bytes(trace, "ADDR"));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xD0), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x10), 1);

  // R/B# low after each command that starts work, for the chip's time: tRST after the reset,
  // tR after the parameter page's address and each read start, tBERS after 0xD0 and the
  // given tPROG after 0x10; to a sample.
  const std::vector<vt::BusyPeriod> busy = vt::busy_periods(w);
  std::vector<int> starters;
  for (const vt::BusyPeriod& b : busy) {
    starters.push_back(b.command);
    std::uint64_t expected_ns = 0;
    switch (b.command) {
      case 0xFF:
        expected_ns = 5'000;
        break;
      case 0xEC:
      case 0x30:
        expected_ns = 25'000;
        break;
      case 0xD0:
        expected_ns = 5'000'000;
        break;
      case 0x10:
        expected_ns = 300'000;
        break;
      default:
        ADD_FAILURE() << "busy after command 0x" << std::hex << b.command;
    }
    SCOPED_TRACE(b.command);
    ASSERT_GT(b.end, b.start);
    EXPECT_NEAR(static_cast<double>(b.end - b.start), static_cast<double>(expected_ns), 10.0);
  }
  std::vector<int> expected_starters;
  for (std::uint8_t c : commands) {
    if (c == 0xFF || c == 0xEC || c == 0x30 || c == 0xD0 || c == 0x10)
      expected_starters.push_back(c);
  }
  EXPECT_EQ(starters, expected_starters);
}

}  // namespace
