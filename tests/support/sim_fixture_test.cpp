// The fixture's own rules: every simulated SoC a test makes is judged, the ones a table
// replaces row by row as well as the last.
#include "tests/support/sim_fixture.h"

#include <gtest/gtest-spi.h>

#include "nand/badblock/badblock.h"

namespace {

using namespace vt;

class FixtureRules : public SimTest {};

TEST_F(FixtureRules, ASocReplacedByTheNextRowIsJudged) {
  boot();
  (void)soc->read(sim::Dev::Gpio, 0x04, 4);
  EXPECT_NONFATAL_FAILURE(boot(),
                          "SoC 1 of the test: 1 device warnings, the first: GPIO: read of +0x4 "
                          "(width 4) is not modelled");
  // A SoC assigned by the test itself is judged the same way.
  (void)soc->read(sim::Dev::Emc, 0x50, 2);
  EXPECT_NONFATAL_FAILURE(soc = std::make_unique<sim::Soc>(),
                          "SoC 2 of the test: 1 device warnings, the first: EMC: read of +0x50 "
                          "(width 2) is not modelled");
  // The chip's warnings count as well.
  soc->chip.command(0x30);
  EXPECT_NONFATAL_FAILURE(soc.reset(), "SoC 3 of the test: 1 device warnings, the first: chip: ");
}

TEST_F(FixtureRules, APageProgrammedTwiceWithoutAnEraseFailsItsSoc) {
  boot();
  (void)stdout_of([] {
    EXPECT_EQ(nand_mark_page_bad(5), 0);
    EXPECT_EQ(nand_mark_page_bad(5), 0);
  });
  EXPECT_NONFATAL_FAILURE(soc.reset(), "SoC 1 of the test: a page programmed twice");
}

}  // namespace
