// vandrel-sim with the timing model: the board time after each front end's run, the floor of a
// job, the waveform's lines and cap, and the refusals of its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simtool/tool.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"
#include "tests/support/waveform.h"

namespace {

using vt::Outcome;

class SimTiming : public ::testing::Test {
 protected:
  Outcome sim(std::vector<std::string> args) {
    for (std::string& a : args) {
      // Names of the scratch folder's files, written as '@name'.
      if (a.size() > 1 && a[0] == '@') a = scratch.path(a.substr(1));
    }
    return vt::run_command(vandrel_sim_main, "vandrel-sim", args);
  }
  vt::Scratch scratch;
};

std::vector<std::string> with(std::vector<std::string> front,
                              const std::vector<std::string>& rest) {
  front.insert(front.end(), rest.begin(), rest.end());
  return front;
}

// Timed, each front end prints what it prints untimed, and then the board time; parts and
// floor as the chip's times give them.
TEST_F(SimTiming, EveryFrontEndEndsWithTheBoardTime) {
  struct Case {
    std::vector<std::string> run;
    const char* line;
  };
  const Case cases[] = {
      // Two erases of 5 ms; the bus and the engine take microseconds.
      {{"10", "2"},
       "vandrel-sim: board time, estimated: 10.0 ms (chip busy 10.0 ms, bus 0.0 ms, engine 0.0 "
       "ms); chip-bound floor 10.0 ms\n"},
      // 124995 polls of 40 ns find the chip busy, after the driver's tWB of 200 ns. The bus's
      // 1780 ns: the open's 15 pin-function writes and the chip enable's read and write (40 ns
      // each), the erase's five cycles, the status command and byte (100 ns each), the waits
      // tWB (200 ns), tRR (40 ns) and tWHR (120 ns), and the poll that finds the chip ready.
      {{"--do", "erase", "3"},
       "vandrel-sim: board time, estimated: 5001.6 us (chip busy 4999.8 us, bus 1.8 us, engine "
       "0.0 us); chip-bound floor 5000.0 us\n"},
      // The identification (a reset, the parameter page) and the bad-block test (two spare
      // reads) wait for the chip too, beyond the floor's one erase.
      {{"--chip-blocks", "16", "--nand", "erase", "256k", "128k"},
       "(chip busy 5079.0 us, bus 44.9 us, engine 0.0 us); chip-bound floor 5000.0 us\n"},
      // Two blocks written and read back: 2 erases of 5000 us, 128 programs of 700 us and 128
      // reads of 25 us, each page's 2176 bytes moved once in 1088 cycles of 100 ns.
      {{"--chip-blocks", "16", "--nand", "-q", "write", "256k", "@two.bin"},
       "chip-bound floor 130.7 ms\n"},
  };
  scratch.write("two.bin", std::string(2 * 64 * 2048, 'w'));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.run));
    const Outcome untimed = sim(c.run);
    const Outcome timed = sim(with({"--timing"}, c.run));
    EXPECT_EQ(timed.status, 0);
    EXPECT_EQ(timed.status, untimed.status);
    EXPECT_EQ(timed.out, untimed.out);
    ASSERT_EQ(timed.err.rfind(untimed.err, 0), 0u) << timed.err;
    const std::string added = timed.err.substr(untimed.err.size());
    EXPECT_EQ(added.rfind("vandrel-sim: board time, estimated: ", 0), 0u) << added;
    EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
  }
}

// A run that is refused makes no time and no waveform.
TEST_F(SimTiming, ARefusedRunPrintsNoTimeAndCreatesNoWaveform) {
  const std::vector<std::vector<std::string>> refused = {
      {"--vcd", "@w.vcd", "-5", "1"},
      {"--vcd", "@w.vcd", "--do", "erase", "x"},
      // Refused by the board tool after it asked the chip.
      {"--vcd", "@w.vcd", "--chip-blocks", "16", "--nand", "erase", "1280k", "1m"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = sim(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("board time"), std::string::npos) << r.err;
    EXPECT_FALSE(scratch.exists("w.vcd"));
  }
}

// The simulator's sizes in bytes take the board tool's rule: k, m and g too.
TEST_F(SimTiming, ByteOptionsTakeTheBoardToolsRule) {
  Outcome r = sim({"--vcd", "@w.vcd", "--vcd-limit", "64m", "--do", "erase", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = sim({"--chip-pagesize", "4k", "--chip-oobsize", "0x100", "--chip-blocks", "16", "--nand",
           "-q", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pagesize    4096            4096      4096"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("oobsize     256 "), std::string::npos) << r.out;
}

TEST_F(SimTiming, TheOptionsAreRefusedWithoutTheModelOrOutOfRange) {
  scratch.write("b.img", std::string(16 * 64 * 2176, '\xFF'));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--time-data", "50", "--do", "erase", "1"},
       "vandrel-sim: --time-data: the access times need --timing (or --vcd) (see --help)\n"},
      {{"--vcd-limit", "8192", "--timing", "--do", "erase", "1"},
       "vandrel-sim: --vcd-limit: no --vcd to limit (see --help)\n"},
      {{"--timing", "--time-cmd", "3", "--do", "erase", "1"},
       "vandrel-sim: --time-cmd: '3' is not a number from 4 to 1000000 (see --help)\n"},
      {{"--vcd", "@w.vcd", "--vcd-limit", "4095", "--do", "erase", "1"},
       "vandrel-sim: --vcd-limit: '4095' is not a number of bytes from 4096 to 2^40 (see "
       "--help)\n"},
      {{"--vcd", "", "--do", "erase", "1"},
       "vandrel-sim: --vcd: an empty path names no file (see --help)\n"},
      {{"--vcd", "@w.vcd", "--vcd-limit", "4.5k", "--do", "erase", "1"},
       "vandrel-sim: --vcd-limit: '4.5k' is not a number of bytes from 4096 to 2^40 (see "
       "--help)\n"},
      {{"--chip-pagesize", "2kb", "--do", "erase", "1"},
       "vandrel-sim: --chip-pagesize: '2kb' is not a number of bytes from 512 to 65536 (see "
       "--help)\n"},
      {{"--chip-blocks", "16", "--image", "@b.img", "--vcd", "@b.img", "--do", "erase", "1"},
       "is the same file as --image\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const vt::Snapshot before = scratch.snapshot();
    const Outcome r = sim(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(scratch.snapshot(), before);
  }
}

// The waveform of an erase: the lines of the chip's bus width, the command and address bytes
// at their strobes, the ready line low for tBERS after 0xD0.
TEST_F(SimTiming, TheWaveformShowsTheBusOfEachWidth) {
  for (const char* bus : {"16", "8"}) {
    SCOPED_TRACE(bus);
    const Outcome r =
        sim({"--chip-bus", bus, "--chip-tbers", "2000", "--vcd", "@e.vcd", "--do", "erase", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    const vt::Waveform w = vt::read_vcd(scratch.read("e.vcd"));
    std::vector<std::string> names{"CE_n", "CLE", "ALE", "WE_n", "RE_n", "RB_n"};
    for (int i = 0; i < std::stoi(bus); ++i) names.push_back("IO" + std::to_string(i));
    EXPECT_EQ(w.names, names);
    EXPECT_EQ(vt::latched(w, "CLE"), (std::vector<std::uint8_t>{0x60, 0xD0, 0x70}));
    EXPECT_EQ(vt::latched(w, "ALE"), (std::vector<std::uint8_t>{0xC0, 0x00, 0x00}));
    const std::vector<vt::BusyPeriod> busy = vt::busy_periods(w);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].command, 0xD0);
    EXPECT_EQ(busy[0].end - busy[0].start, 2'000'000u);
    // Chip enabled for the erase, and the clock's last time stamp after the status read.
    EXPECT_FALSE(w.rows.back().levels[0]);
    EXPECT_GT(w.rows.back().t, busy[0].end);
  }
}

// At its cap the waveform stops on a whole line, within the cap, and says so; the run goes on.
TEST_F(SimTiming, TheWaveformStopsAtItsCap) {
  const Outcome r =
      sim({"--vcd", "@e.vcd", "--vcd-limit", "4096", "--do", "read-raw", "130", "@p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "__gpio_as_nand_16bit\nresult: 0\n");
  const std::string vcd = scratch.read("e.vcd");
  EXPECT_LE(vcd.size(), 4096u);
  EXPECT_GT(vcd.size(), 4000u);
  EXPECT_EQ(vcd.back(), '\n');
  const vt::Waveform w = vt::read_vcd(vcd);
  ASSERT_FALSE(w.rows.empty());
  const std::string says = "vandrel-sim: --vcd: the waveform ends at " +
                           std::to_string(w.rows.back().t) + " ns of the run's ";
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ns: it reached --vcd-limit (4096 bytes)\n"), std::string::npos);
}

}  // namespace
