/*
 * Checks the BCH step functions on a simulated engine. The sequence tests boot it, run one step
 * and compare the engine's register accesses, condensed into Reg entries, with a literal list,
 * which fixes their order as well as their values. The list covers everything traced since boot(),
 * so cases in a loop boot afresh. The other tests check register contents, status words, corrected
 * buffers and erased input.
 */
#include "nand/ecc/bch.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace {

using namespace vt;
using sim::Access;
using sim::Dev;

// The engine's register accesses, with the byte feed and parity reads as runs.
struct Reg {
  bool write;
  std::uint32_t offset;
  std::uint32_t value;  // for feeds and parity runs: the number of bytes
  bool operator==(const Reg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reg& r) {
  return os << (r.write ? "W +0x" : "R +0x") << std::hex << r.offset << " " << r.value;
}

Reg w(std::uint32_t off, std::uint32_t v) {
  return {true, off, v};
}
Reg r(std::uint32_t off) {
  return {false, off, 0};
}
Reg feed(std::uint32_t n) {
  return {true, 0x10, n};
}
Reg parity_reads(std::uint32_t n) {
  return {false, 0x14, n};
}

class Bch : public SimTest {
 protected:
  // Reads keep only their offset (what they return is the engine's business), parity reads
  // fold into one run.
  std::vector<Reg> engine_accesses() const {
    std::vector<Reg> out;
    for (const Access& a : soc->trace.entries()) {
      if (a.dev != Dev::Bch) continue;
      if (a.write && a.offset == 0x10) {
        out.push_back(feed(static_cast<std::uint32_t>(a.count)));
      } else if (!a.write && a.width == 1) {
        // Another engine access between two byte-wide reads starts a new run, so parity_reads(39)
        // also shows that the engine saw the 39 reads back to back.
        if (!out.empty() && out.back().offset == 0x14 && !out.back().write) {
          ++out.back().value;
        } else {
          out.push_back(parity_reads(1));
        }
      } else if (a.write) {
        out.push_back(w(a.offset, a.value));
      } else {
        for (std::uint64_t i = 0; i < a.count; ++i) out.push_back(r(a.offset));
      }
    }
    return out;
  }
  std::array<std::uint8_t, 512> data_{};
  std::array<std::uint8_t, 39> parity_{};
};

TEST_F(Bch, NormalEncodeSequence) {
  for (bool off : {false, true}) {
    boot();
    SCOPED_TRACE(off ? "switched off" : "left on");
    bch_encode_step(BchStep::normal, data_.data(), off, parity_.data());
    // Offset 0x04 sets control bits and 0x08 clears them: 0x7 followed by its complement
    // 0xfffffff8 leaves exactly 0x7, whatever was set before. The optional write of 0x1 then
    // clears bit 0, and the parity is read after that.
    std::vector<Reg> expected{w(0x6c, 0xffffffff), w(0x04, 0x7), w(0x08, 0xfffffff8),
                              w(0x0c, 0x400),      feed(512),    r(0x6c)};
    if (off) expected.push_back(w(0x08, 0x1));
    expected.push_back(parity_reads(7));
    EXPECT_EQ(engine_accesses(), expected);
    EXPECT_EQ(soc->bch.control() & 1, off ? 0u : 1u);
  }
}

TEST_F(Bch, NormalDecodeSequence) {
  boot();
  (void)bch_decode_step(BchStep::normal, data_.data(), parity_.data(), true);
  // The count register gets two read-modify-writes, the first clearing it, the second putting
  // 0x40d into the upper half. The feed is 512 data and 7 parity bytes, and the status is read
  // again after bit 0 is cleared.
  EXPECT_EQ(engine_accesses(),
            (std::vector<Reg>{w(0x6c, 0xffffffff), w(0x04, 0x1), w(0x08, 0xfffffffe), w(0x04, 0x2),
                              r(0x0c), w(0x0c, 0x0), r(0x0c), w(0x0c, 0x040d0000), feed(519),
                              r(0x6c), w(0x08, 0x1), r(0x6c)}));
}

TEST_F(Bch, BootEncodeSequence) {
  boot();
  bch_encode_step(BchStep::boot, data_.data(), false, parity_.data());
  EXPECT_EQ(engine_accesses(),
            (std::vector<Reg>{w(0x6c, 0xffffffff), w(0x04, 0x2d), w(0x08, 0xffffffd2), w(0x04, 0x2),
                              w(0x0c, 0x200), feed(256), r(0x6c), parity_reads(39)}));
  // The second write to 0x04 adds 0x2 to 0x2d, giving 0x2f; bit 0 stays set because the step is
  // told to leave the engine on.
  EXPECT_EQ(soc->bch.control(), 0x2fu);
}

TEST_F(Bch, BootDecodeSequence) {
  boot();
  (void)bch_decode_step(BchStep::boot, data_.data(), parity_.data(), false);
  // Here the count is programmed before the control bits, the reverse of the normal decode. The
  // feed is 256 + 39 = 295 bytes.
  EXPECT_EQ(
      engine_accesses(),
      (std::vector<Reg>{r(0x0c), w(0x0c, 0x0), r(0x0c), w(0x0c, 0x024e0000), w(0x6c, 0xffffffff),
                        w(0x04, 0x2b), w(0x08, 0xffffffd4), feed(295), r(0x6c), r(0x6c)}));
  EXPECT_EQ(soc->bch.control(), 0x2bu);
}

TEST_F(Bch, DecodeKeepsTheLastEncodeLength) {
  boot();
  bch_encode_step(BchStep::normal, data_.data(), true, parity_.data());
  (void)bch_decode_step(BchStep::normal, data_.data(), parity_.data(), true);
  // The encode length is in the low 16 bits, the decode length in the 11 bits from bit 16. Decode
  // must rewrite its own field alone, or 0x400 would be lost.
  EXPECT_EQ(soc->bch.count_register() & 0xFFFF, 0x400u);
  EXPECT_EQ((soc->bch.count_register() >> 16) & 0x7FF, 0x40du);
}

TEST_F(Bch, EncodeThenDecodeFindsAndLocatesErrors) {
  boot();
  std::mt19937 rng(7);
  for (auto& b : data_) b = static_cast<std::uint8_t>(rng());
  bch_encode_step(BchStep::normal, data_.data(), true, parity_.data());
  auto received = data_;
  received[0] ^= 0x01;    // position 1
  received[511] ^= 0x80;  // position 4096
  const std::uint32_t status =
      bch_decode_step(BchStep::normal, received.data(), parity_.data(), true);
  EXPECT_EQ(status & 0xF, 0x9u);  // errors found, decode done
  EXPECT_EQ(status >> 27, 2u);
  // The status gives the number of errors but not their positions; those are read from the engine,
  // so the correction has to follow its own decode.
  bch_correct_step(BchStep::normal, received.data(), status);
  EXPECT_EQ(received, data_);
}

TEST_F(Bch, AnErasedStepDecodesClean) {
  boot();
  std::array<std::uint8_t, 512> ff;
  ff.fill(0xFF);
  std::array<std::uint8_t, 39> pff;
  pff.fill(0xFF);
  EXPECT_EQ(bch_decode_step(BchStep::normal, ff.data(), pff.data(), true), 0x8u);
  EXPECT_EQ(bch_decode_step(BchStep::boot, ff.data(), pff.data(), false), 0x8u);
  // And encoding erased data gives erased parity, unused low bits included.
  bch_encode_step(BchStep::normal, ff.data(), true, parity_.data());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(parity_[i], 0xFF) << i;
}

TEST_F(Bch, CorrectStepAppliesOnlyWhatTheStatusAllows) {
  struct Case {
    const char* name;
    BchStep kind;
    std::uint32_t status;
    std::array<std::uint32_t, 12> reports;
    std::uint8_t byte0_xor;  // what byte 0 gets XORed with
    bool reads_reports;
  };
  const std::array<std::uint32_t, 12> two{(5u << 16) | 3u};
  std::array<std::uint32_t, 12> all24{};
  // 24 fields naming bits 0-7 of bytes 0, 1 and 2 (positions 1-24).
  for (std::uint32_t f = 0; f < 24; ++f) all24[f / 2] |= (f + 1) << (f % 2 == 0 ? 0 : 16);
  // With reports naming positions 3 and 5, bits 2 and 4 of byte 0 flip: 0x04 ^ 0x10 = 0x14. Bit 1
  // of the status, a count of 0 and a count of 25 must each stop the step before it reads a
  // report.
  const Case cases[] = {
      {"done, no error", BchStep::normal, 0x8, two, 0x00, false},
      {"uncorrectable", BchStep::normal, 0xB | (2u << 27), two, 0x00, false},
      {"two positions", BchStep::normal, 0x9 | (2u << 27), two, 0x14, true},
      {"count 0", BchStep::normal, 0x9, two, 0x00, false},
      {"count 25", BchStep::boot, 0x9 | (25u << 27), all24, 0x00, false},
      {"count 24", BchStep::boot, 0x9 | (24u << 27), all24, 0xFF, true},
  };
  for (const Case& c : cases) {
    boot();
    SCOPED_TRACE(c.name);
    soc->bch.load_reports(c.reports);
    std::array<std::uint8_t, 512> d{};
    bch_correct_step(c.kind, d.data(), c.status);
    EXPECT_EQ(d[0], c.byte0_xor) << c.name;
    if (c.kind == BchStep::boot && c.byte0_xor != 0) {
      EXPECT_EQ(d[1], 0xFF);
      EXPECT_EQ(d[2], 0xFF);
    }
    EXPECT_EQ(!soc->trace.entries().empty(), c.reads_reports) << c.name;
  }
}

// Position p lies in byte (p - 1) / 8 at bit (p - 1) % 8: 4096 gives byte 511, bit 7, mask 0x80.
// Position 0 and positions above length * 8 leave the buffer alone.
TEST(FlipBit, PositionsAreOneBasedLsbFirst) {
  struct Case {
    std::int32_t length;
    std::uint32_t p;
    int byte;  // -1: nothing changes
    std::uint8_t mask;
  };
  const Case cases[] = {
      {512, 1, 0, 0x01},      {512, 8, 0, 0x80},  {512, 9, 1, 0x01},
      {512, 4096, 511, 0x80}, {512, 4097, -1, 0}, {512, 0, -1, 0},
      {256, 2048, 255, 0x80}, {256, 2049, -1, 0}, {512, 8191, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // Eight extra bytes past length catch a flip just beyond the end, such as position 4097
    // landing in byte 512.
    std::vector<std::uint8_t> d(c.length + 8, 0);
    bch_flip_bit(d.data(), c.length, c.p);
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d[i], static_cast<int>(i) == c.byte ? c.mask : 0) << "p " << c.p << " byte " << i;
    }
  }
}

}  // namespace
