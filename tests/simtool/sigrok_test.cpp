// The waveform read back by the readers board engineers use: every declaration of the VCD that
// vandrel-sim writes checked against IEEE 1364's grammar (strict readers refuse a file with one
// name outside it), the file converted by GTKWave's vcd2fst and read back with the same wires,
// and imported by Debian's sigrok-cli (no protocol decoder: only the lines), which shows, on
// the lines alone, the cycles the run's trace holds and the chip's busy times. One erase and
// one page program: sigrok expands every sample, so the run is kept short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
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

// IEEE 1364's identifier: a simple one (a letter or underscore, then letters, digits, _ and
// $) or an escaped one (a backslash, then printable characters up to white space).
bool is_identifier(const std::string& t) {
  if (t.size() >= 2 && t[0] == '\\') {
    return std::all_of(t.begin() + 1, t.end(), [](char c) { return c > ' ' && c < 127; });
  }
  if (t.empty() || !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// What in a VCD text breaks the standard's grammar for the parts a writer of scalar wires
// uses (declarations, then time stamps, $dumpvars and scalar value changes of declared codes),
// or "" when nothing does.
std::string vcd_grammar_fault(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  std::set<std::string> codes;
  const std::set<std::string> var_types{
      "event",  "integer", "parameter", "real", "reg",  "supply0", "supply1", "time", "tri",
      "triand", "trior",   "trireg",    "tri0", "tri1", "wand",    "wire",    "wor"};
  const std::set<std::string> scope_types{"begin", "fork", "function", "module", "task"};
  std::size_t i = 0;
  auto until_end = [&](std::size_t from) {
    std::vector<std::string> body;
    for (i = from; i < tokens.size() && tokens[i] != "$end"; ++i) body.push_back(tokens[i]);
    ++i;
    return body;
  };
  for (bool definitions = true; definitions;) {
    if (i >= tokens.size()) return "no $enddefinitions";
    const std::string keyword = tokens[i];
    const std::vector<std::string> body = until_end(i + 1);
    if (keyword == "$comment" || keyword == "$date" || keyword == "$version") continue;
    if (keyword == "$enddefinitions" || keyword == "$upscope") {
      if (!body.empty()) return keyword + " takes nothing";
      definitions = keyword == "$upscope";
    } else if (keyword == "$timescale") {
      const std::string ts = body.size() == 1 ? body[0] : body.size() == 2 ? body[0] + body[1] : "";
      if (ts != "1ns" && ts != "10ns" && ts != "100ns" && ts != "1ps" && ts != "1us")
        return "$timescale " + ts;
    } else if (keyword == "$scope") {
      if (body.size() != 2 || scope_types.count(body[0]) == 0 || !is_identifier(body[1]))
        return "$scope " + (body.empty() ? "" : body.back());
    } else if (keyword == "$var") {
      if (body.size() != 4 || var_types.count(body[0]) == 0) return "$var: its form";
      if (body[1].empty() || !std::all_of(body[1].begin(), body[1].end(), ::isdigit) ||
          body[1] == "0")
        return "$var size " + body[1];
      if (!std::all_of(body[2].begin(), body[2].end(), [](char c) { return c > ' ' && c < 127; }))
        return "$var code " + body[2];
      if (!is_identifier(body[3])) return "$var reference " + body[3];
      codes.insert(body[2]);
    } else {
      return "unknown declaration " + keyword;
    }
  }
  for (; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t == "$dumpvars" || t == "$end") continue;
    if (t[0] == '#') {
      if (t.size() < 2 || !std::all_of(t.begin() + 1, t.end(), ::isdigit)) return "time " + t;
    } else if (std::string("01xzXZ").find(t[0]) == std::string::npos ||
               codes.count(t.substr(1)) == 0) {
      return "value change " + t;
    }
  }
  return "";
}

TEST(Waveform, TheGrammarCheckRefusesWhatStrictReadersRefuse) {
  const std::string head = "$timescale 1ns $end\n$scope module nand $end\n";
  const std::string tail = "$upscope $end\n$enddefinitions $end\n#0\n1!\n";
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 ! CE_n $end\n" + tail), "");
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 ! \\CE# $end\n" + tail), "");
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 ! CE# $end\n" + tail), "$var reference CE#");
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 ! R/B# $end\n" + tail), "$var reference R/B#");
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 ! 1CE $end\n" + tail), "$var reference 1CE");
  EXPECT_EQ(vcd_grammar_fault(head + "$var wire 1 \" CE_n $end\n" + tail), "value change 1!");
}

// Both buses, and GTKWave's converter reads the file and keeps every wire's name.
TEST(Waveform, EveryNameIsLegalAndGtkwaveReadsTheFile) {
  vt::Scratch dir;
  int status = 0;
  run_shell("command -v vcd2fst fst2vcd", status);
  ASSERT_EQ(status, 0) << "vcd2fst is not installed: scripts/deps.sh names it (WAVEFORM_PACKAGES)";
  dir.write("page.bin", std::string(2048, 'p'));
  for (const char* bus : {"16", "8"}) {
    SCOPED_TRACE(std::string("bus ") + bus);
    const std::string sim = run_shell(
        "cd '" + dir.dir() + "' && '" VANDREL_SIM_BINARY "' --chip-blocks 16 --chip-bus " + bus +
            " --chip-oobsize 64 --vcd w.vcd --nand -q --bus " + bus +
            " --oobsize 64 write 256k page.bin 2>&1",
        status);
    ASSERT_EQ(status, 0) << sim;
    const std::string vcd = dir.read("w.vcd");
    EXPECT_EQ(vcd_grammar_fault(vcd), "");
    const std::string fst = run_shell("cd '" + dir.dir() +
                                          "' && vcd2fst w.vcd w.fst 2>&1 && "
                                          "fst2vcd w.fst 2>&1",
                                      status);
    ASSERT_EQ(status, 0) << fst.substr(0, 2000);
    EXPECT_EQ(vcd_grammar_fault(fst), "");
    std::vector<std::string> names{"CE_n", "CLE", "ALE", "WE_n", "RE_n", "RB_n"};
    for (int i = 0; i < std::stoi(bus); ++i) names.push_back("IO" + std::to_string(i));
    for (const std::string& n : names) {
      EXPECT_NE(vcd.find(" " + n + " $end\n"), std::string::npos) << n;
      EXPECT_NE(fst.find(" " + n + " $end"), std::string::npos) << n;
    }
  }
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
  std::vector<std::string> names{"CE_n", "CLE", "ALE", "WE_n", "RE_n", "RB_n"};
  for (int i = 0; i < 16; ++i) names.push_back("IO" + std::to_string(i));
  EXPECT_EQ(w.names, names);

  // A command byte at each CLE strobe, an address byte at each ALE strobe: the trace's own.
  const std::string trace = dir.read("w.trace");
  const std::vector<std::uint8_t> commands = vt::latched(w, "CLE");
  EXPECT_EQ(commands, trace_bytes(trace, "CMD"));
  EXPECT_EQ(vt::latched(w, "ALE"), trace_bytes(trace, "ADDR"));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0xD0), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x10), 1);

  // RB_n low after each command that starts work, for the chip's time: tRST after the reset,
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
