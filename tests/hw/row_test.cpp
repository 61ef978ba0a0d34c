// The row cycles of a page number: as many as the geometry says, up to a bound, so that a
// wild row count cannot keep the bus busy for minutes.
#include <gtest/gtest.h>

#include <cstdint>

#include "nand/hw/cycles.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

class RowCycles : public SimTest {};

TEST_F(RowCycles, BeyondEightCyclesNoneIsSent) {
  struct Case {
    std::int32_t row;
    Cycles rows;
  };
  const Case cases[] = {
      {8, addr({0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {9, addr({0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {INT32_MAX, addr({0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {0, {}},
      {-1, {}},
  };
  for (const Case& c : cases) {
    boot({}, [&](NandGeometry& g) { g.row = c.row; });
    SCOPED_TRACE("row " + std::to_string(c.row));
    (void)stdout_of([] { (void)nand_erase_block(3); });
    expect_cycles(seq(select(), cmd(0x60), c.rows, cmd(0xD0), wait(), status_read()));
  }
}

}  // namespace
