// The README's shown commands, run as a reader would run them: every fenced block with a
// `$ vandrel-sim` or `$ build/host/vandrel-sim` line is run line by line in a fresh folder
// (`vandrel-sim` on the PATH, build/host/vandrel-sim beside it), and what each command prints
// (standard output and error, as a terminal shows them) must be what the README prints under
// it. Blocks with a board binary (`$ vandrel ...`, `$ vandrel-nand ...`) cannot run on a PC
// and are left out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

struct Step {
  std::string command;
  std::string expected;
};

struct Example {
  int line;  // of the block's first line in the README
  std::vector<Step> steps;
};

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

bool runs_on_a_pc(const std::string& command) {
  return starts_with(command, "vandrel-sim") || starts_with(command, "build/host/vandrel-sim");
}

bool runs_on_the_board(const std::string& command) {
  return starts_with(command, "vandrel ") || starts_with(command, "vandrel-nand");
}

std::vector<Example> examples(const std::string& readme) {
  std::vector<Example> out;
  std::istringstream in(readme);
  std::string line;
  int number = 0;
  bool inside = false;
  Example block{};
  while (std::getline(in, line)) {
    ++number;
    if (starts_with(line, "```")) {
      if (inside) {
        bool sim = false, board = false;
        for (const Step& s : block.steps) {
          sim = sim || runs_on_a_pc(s.command);
          board = board || runs_on_the_board(s.command);
        }
        if (sim && !board) out.push_back(block);
      }
      inside = !inside;
      block = Example{number + 1, {}};
      continue;
    }
    if (!inside) continue;
    if (starts_with(line, "$ ")) {
      block.steps.push_back({line.substr(2), ""});
    } else if (!block.steps.empty()) {
      block.steps.back().expected += line + "\n";
    }
  }
  return out;
}

std::string run_shell(const std::string& command) {
  std::string out;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Readme, ShownCommandsPrintWhatTheReadmeShows) {
  std::ifstream in(VANDREL_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  const std::string readme{std::istreambuf_iterator<char>(in), {}};
  const std::vector<Example> found = examples(readme);
  ASSERT_FALSE(found.empty()) << "no vandrel-sim examples found in README.md";

  const std::string binary = VANDREL_SIM_BINARY;
  const std::string bin_dir = binary.substr(0, binary.rfind('/'));
  for (const Example& e : found) {
    SCOPED_TRACE("README.md block at line " + std::to_string(e.line));
    vt::Scratch scratch;
    ASSERT_EQ(mkdir(scratch.path("build").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(scratch.path("build/host").c_str(), 0700), 0);
    ASSERT_EQ(symlink(binary.c_str(), scratch.path("build/host/vandrel-sim").c_str()), 0);
    for (const Step& s : e.steps) {
      SCOPED_TRACE("$ " + s.command);
      const std::string got = run_shell("cd '" + scratch.dir() + "' && PATH='" + bin_dir +
                                        "':\"$PATH\" && " + s.command);
      EXPECT_EQ(got, s.expected);
    }
  }
}

}  // namespace
