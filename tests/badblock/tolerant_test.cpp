// The tolerant marker rule the board tools use: two or more zero bits in a marker page's two
// marker bytes make the block bad, one does not, and a page that reads bad is read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nand/badblock/badblock.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;

// The marker bytes as a 16-bit value (byte 0 low) with n zero bits, spread over both bytes.
std::uint16_t with_zero_bits(int n) {
  std::uint16_t v = 0xFFFF;
  for (int i = 0; i < n; ++i) v = static_cast<std::uint16_t>(v & ~(1u << ((i * 7) % 16)));
  return v;
}

class Tolerant : public SimTest {
 protected:
  void TearDown() override {
    nand_tolerant_markers = false;
    SimTest::TearDown();
  }
  void set_markers(std::uint32_t page, std::uint16_t markers) {
    const auto& g = soc->chip.geometry();
    std::vector<std::uint8_t> bytes(g.page_bytes(), 0xFF);
    bytes[g.pagesize] = static_cast<std::uint8_t>(markers);
    bytes[g.pagesize + 1] = static_cast<std::uint8_t>(markers >> 8);
    soc->chip.put_page(page, bytes);
  }
  int spare_reads() const {
    int n = 0;
    for (const Cycle& c : cycles()) n += c == cmd(0x30);
    return n;
  }
  void boot_bus(int bus) {
    boot({.bus = bus}, [&](NandGeometry& g) { g.bus = bus; });
  }
};

TEST_F(Tolerant, ZeroBitsOnEachMarkerPageByBusWidth) {
  struct Case {
    std::string name;
    int first, last;  // zero bits in the first and the last page's marker bytes
  };
  std::vector<Case> cases;
  for (int n = 0; n <= 16; ++n) {
    cases.push_back({std::to_string(n) + " on the first page", n, 0});
    cases.push_back({std::to_string(n) + " on the last page", 0, n});
  }
  cases.push_back({"one on each page", 1, 1});
  cases.push_back({"one on the first page, two on the last", 1, 2});
  for (int bus : {8, 16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", bus " + std::to_string(bus));
      const bool bad = c.first >= 2 || c.last >= 2;
      for (bool tolerant : {false, true}) {
        boot_bus(bus);
        set_markers(5 * 64, with_zero_bits(c.first));
        set_markers(5 * 64 + 63, with_zero_bits(c.last));
        nand_tolerant_markers = tolerant;
        const int verdict = nand_is_bad_block(5);
        const MarkerReading r = nand_marker_reading;
        if (!tolerant) {
          // The strict rule: any zero bit.
          EXPECT_EQ(verdict, c.first > 0 || c.last > 0 ? 1 : 0);
          continue;
        }
        EXPECT_EQ(verdict, bad ? 1 : 0);
        EXPECT_EQ(r.block, 5);
        EXPECT_EQ(r.bad, bad);
        EXPECT_EQ(r.full_mark, c.first == 16 || (c.first < 2 && c.last == 16));
        EXPECT_EQ(r.zero_bits, bad ? (c.first < 2 ? c.first : 0) : c.first + c.last);
        // Each page that reads bad is read twice; the last only when the first passes.
        const int expected_reads = c.first >= 2 ? 2 : c.last >= 2 ? 3 : 2;
        EXPECT_EQ(spare_reads(), expected_reads);
        EXPECT_EQ(r.reread, bad);
      }
    }
  }
}

// What a read returns, not what the page holds: one flipped read does not repeat, two reads
// that say bad do.
TEST_F(Tolerant, APageThatReadsBadIsReadOnceMore) {
  struct Flip {
    bool last_page;
    std::uint32_t byte;  // of the two marker bytes
    std::uint8_t bit;
    std::uint32_t reads;  // 0: every read
  };
  struct Case {
    const char* name;
    std::uint16_t first_stored;  // the first page's marker bytes as stored
    std::vector<Flip> flips;
    bool bad, full_mark;
  };
  const Case cases[] = {
      {"two flips on one read of a clean page",
       0xFFFF,
       {{false, 0, 3, 1}, {false, 1, 5, 1}},
       false,
       false},
      {"one stored zero bit and a flip on one read", 0xFFFE, {{false, 1, 0, 1}}, false, false},
      {"two flips on one read of the last page",
       0xFFFF,
       {{true, 0, 0, 1}, {true, 0, 1, 1}},
       false,
       false},
      {"two flips on every read", 0xFFFF, {{false, 0, 3, 0}, {false, 1, 5, 0}}, true, false},
      {"two flips on two reads", 0xFFFF, {{false, 0, 3, 2}, {false, 1, 5, 2}}, true, false},
      {"a mark with a flip on one read", 0x0000, {{false, 0, 0, 1}}, true, true},
      {"a mark with a flip on every read", 0x0000, {{false, 0, 0, 0}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot();
    set_markers(5 * 64, c.first_stored);
    const std::uint32_t pagesize = soc->chip.geometry().pagesize;
    for (const Flip& f : c.flips) {
      soc->chip.flips.push_back(
          {5 * 64 + (f.last_page ? 63u : 0u), pagesize + f.byte, f.bit, f.reads});
    }
    nand_tolerant_markers = true;
    EXPECT_EQ(nand_is_bad_block(5), c.bad ? 1 : 0);
    EXPECT_TRUE(nand_marker_reading.reread);
    EXPECT_EQ(nand_marker_reading.full_mark, c.full_mark);
  }
}

// A factory marker and the tools' own mark read bad, as full marks, on both bus widths.
TEST_F(Tolerant, MarksReadBadWithoutQuestion) {
  for (int bus : {8, 16}) {
    SCOPED_TRACE("bus " + std::to_string(bus));
    boot_bus(bus);
    nand_tolerant_markers = true;
    soc->chip.set_factory_bad(7);
    (void)nand_mark_block_bad(9);
    for (int block : {7, 9}) {
      EXPECT_EQ(nand_is_bad_block(block), 1);
      EXPECT_TRUE(nand_marker_reading.full_mark);
    }
    EXPECT_EQ(nand_is_bad_block(8), 0);
    EXPECT_FALSE(nand_marker_reading.reread);
  }
}

}  // namespace
