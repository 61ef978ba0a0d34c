/*
 * Builds the simulated SoC and opens the driver on it for each test, then judges every SoC as it
 * is let go. The boot calls go through make(), which sets the chip and default geometry, and
 * open_driver(), which clears the trace so that cycles() starts with the test's own work. SocSlot
 * calls back into the fixture's judge() on replacement. The other helpers make data and turn
 * cycles or traces into something a test can compare.
 */
#include "tests/support/sim_fixture.h"

#include <cstdlib>
#include <random>
#include <sstream>

#include "sim/warnings.h"

namespace vt {

std::string describe(const Cycles& cs) {
  std::string out;
  for (const Cycle& c : cs) out += sim::describe(c) + "\n";
  return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> d(n);
  // mt19937's sequence is fixed by the standard, so a seed gives the same bytes on each platform.
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  return d;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // Steps on by one, not by the length of the match: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::map<std::uint32_t, int> programs_in_trace(const std::string& trace) {
  std::map<std::uint32_t, int> count;
  std::istringstream in(trace);
  std::string line;
  std::vector<unsigned> address;
  bool in_program = false;
  while (std::getline(in, line)) {
    if (line.rfind("CMD  0x80", 0) == 0) {
      in_program = true;
      address.clear();
    } else if (in_program && line.rfind("ADDR ", 0) == 0) {
      address.push_back(static_cast<unsigned>(std::strtoul(line.c_str() + 5, nullptr, 16)));
      if (address.size() == 5) {
        in_program = false;
        if (address[0] == 0 && address[1] == 0) {
          // Row bytes come low first: 00 00 05 01 00 counts page 0x105, which is 261.
          ++count[address[2] | address[3] << 8 | address[4] << 16];
        }
      }
    }
  }
  return count;
}

SocSlot& SocSlot::operator=(std::unique_ptr<sim::Soc> next) {
  // Runs before made_ moves on, so the number in a failure is that of the SoC being let go.
  // Assigning null does not count as a new one.
  if (soc_) test_.judge(*soc_, made_);
  soc_ = std::move(next);
  if (soc_) ++made_;
  return *this;
}

void SimTest::judge(const sim::Soc& s, int number) const {
  const std::string which = "SoC " + std::to_string(number) + " of the test";
  const std::vector<std::string> warnings = sim::warnings_of(s);
  // The streamed part is evaluated only on failure, so warnings[0] is not touched when the list is
  // empty.
  EXPECT_TRUE(warnings.empty()) << which << ": " << warnings.size()
                                << " device warnings, the first: " << warnings[0];
  EXPECT_LE(s.chip.max_program_count(), 1u)
      << which << ": a page programmed twice without an erase of its block";
}

void SimTest::make(sim::ChipGeometry chip) {
  soc.reset();  // judged; the driver's seams reach the newest SoC
  soc = std::make_unique<sim::Soc>(chip);
  set_default_geometry();
}

void SimTest::open_driver() {
  // A failed ASSERT here leaves only the lambda, so the capture is still ended.
  std::string out = stdout_of([] { ASSERT_EQ(nand_open(), 0); });
  ASSERT_EQ(out, "__gpio_as_nand_16bit\n");
  soc->trace.clear();
}

void SimTest::boot(sim::ChipGeometry chip) {
  make(chip);
  open_driver();
}

void SimTest::boot_layout(const Layout& l, std::uint32_t blocks) {
  boot({.pagesize = l.pagesize,
        .oobsize = l.oobsize,
        .ppb = l.ppb,
        .blocks = blocks,
        .bus = l.bus,
        .row_cycles = 3},
       [&](NandGeometry& g) {
         g.pagesize = static_cast<std::int32_t>(l.pagesize);
         g.oobsize = static_cast<std::int32_t>(l.oobsize);
         g.ppb = static_cast<std::int32_t>(l.ppb);
         g.bus = l.bus;
         g.eccpos = l.eccpos;
       });
}

void SimTest::expect_cycles(const Cycles& expected) const {
  const Cycles got = cycles();
  if (got != expected) {
    ADD_FAILURE() << "expected cycles:\n" << describe(expected) << "got:\n" << describe(got);
  }
}

void SimTest::TearDown() {
  // SocSlot's destructor judges nothing; without this the last SoC would go unchecked.
  soc.reset();
}

}  // namespace vt
