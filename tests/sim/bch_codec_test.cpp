/*
 * Checks the BCH encoder and decoder against fixed parity strings and against each other, over
 * random data with errors put in at known places. A step starts as random bytes with the parity
 * bch_encode gives them; error_positions picks distinct bits, flip inverts them, and the positions
 * bch_decode reports must equal the injected ones, order included. Reported positions start at 1
 * and count from the low bit of a byte, while the error shapes are laid out MSB first, so
 * position_of_stream_bit converts between the two. The tests that draw random data seed their
 * generator with a constant, so a failing trial can be repeated.
 */
#include "sim/bch_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using sim::bch_params;
using sim::BchCode;

struct Step {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> parity;
};

// Used bit positions of a step in the engine's numbering: data, then used parity bits.
std::uint32_t used_bits(BchCode code) {
  const auto p = bch_params(code);
  // Only the used parity bits count, not whole parity bytes: t4_512 has 8 * 512 + 52 = 4148 used
  // bits, although its 7 parity bytes hold 56.
  return static_cast<std::uint32_t>(8 * p.data_bytes + p.parity_bits);
}

// Engine position of the k-th used bit, k counted MSB first over the step.
std::uint32_t position_of_stream_bit(std::uint32_t k) {
  // Bytes keep their order and the bits inside one are reversed: k = 0 gives 8, k = 7 gives 1, k =
  // 8 gives 16. The last used bit of t4_512, k = 4147, gives 4144 + 4 + 1 = 4149.
  return (k & ~7u) + (7 - (k & 7)) + 1;
}

// Takes a position counted from 1; 0 would wrap around to a huge byte index. Position 4104 of
// t4_512 is byte 512, bit 7, which is past the data and so lands in parity[0]. Flipping the same
// position twice restores the bit, so this also applies a correction.
void flip(Step& s, std::uint32_t pos) {
  const std::uint32_t byte = (pos - 1) / 8;
  const auto mask = static_cast<std::uint8_t>(1u << ((pos - 1) % 8));
  if (byte < s.data.size()) {
    s.data[byte] ^= mask;
  } else {
    s.parity[byte - s.data.size()] ^= mask;
  }
}

Step random_step(BchCode code, std::mt19937& rng) {
  const auto p = bch_params(code);
  Step s{std::vector<std::uint8_t>(p.data_bytes), std::vector<std::uint8_t>(p.parity_bytes)};
  // One draw fills four bytes, low byte first. The inner index is not checked, so the data size
  // has to be a multiple of 4, as 512 and 256 are.
  for (std::size_t i = 0; i < s.data.size(); i += 4) {
    const std::uint32_t r = rng();
    for (std::size_t k = 0; k < 4; ++k) s.data[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  // Encoding comes after the fill, so the step returned is a codeword and any later flip is an
  // error against it.
  sim::bch_encode(code, s.data.data(), s.parity.data());
  return s;
}

// n must not be 0. The remainder of a raw draw comes out the same with every standard library,
// which std::uniform_int_distribution does not promise.
std::uint32_t below(std::mt19937& rng, std::uint32_t n) {
  return rng() % n;
}

// Where a trial puts its errors: spread anywhere, pinned to the first and last used bits, all
// in the parity, or one burst.
enum class Shape { spread, ends, parity, burst };
// Callers index this with a number modulo 4, so a shape added here is not used until they change
// too.
constexpr std::array<Shape, 4> kShapes = {Shape::spread, Shape::ends, Shape::parity, Shape::burst};

// count distinct positions of the given shape, ascending.
std::vector<std::uint32_t> error_positions(BchCode code, int count, Shape shape,
                                           std::mt19937& rng) {
  const std::uint32_t bits = used_bits(code);
  const std::uint32_t data_bits = 8u * static_cast<std::uint32_t>(bch_params(code).data_bytes);
  std::vector<std::uint32_t> stream;  // MSB-first indices
  // A position drawn twice is dropped, so the loops below run on the size of the list and not on
  // the number of draws.
  const auto add = [&](std::uint32_t k) {
    if (std::find(stream.begin(), stream.end(), k) == stream.end()) stream.push_back(k);
  };
  switch (shape) {
    case Shape::ends:
      // A single error gets only the first bit. From the third error on, the positions come from
      // the common loop after the switch.
      if (count > 0) add(0);
      if (count > 1) add(bits - 1);
      break;
    // The count must not exceed the number of used parity bits (52 for t4_512), or this loop could
    // never find enough distinct ones.
    case Shape::parity:
      while (static_cast<int>(stream.size()) < count) add(data_bits + below(rng, bits - data_bits));
      break;
    case Shape::burst: {
      // The + 1 lets a burst end exactly on the last used bit: 4 errors in 4148 bits start at 0 to
      // 4144, and the last start covers 4144 to 4147.
      const auto start = below(rng, bits - static_cast<std::uint32_t>(count) + 1);
      for (int i = 0; i < count; ++i) add(start + static_cast<std::uint32_t>(i));
      break;
    }
    case Shape::spread:
      break;
  }
  while (static_cast<int>(stream.size()) < count) add(below(rng, bits));
  std::vector<std::uint32_t> pos;
  for (const auto k : stream) pos.push_back(position_of_stream_bit(k));
  // Sorting has to follow the conversion, because it reverses the order inside a byte: stream bits
  // 0 and 1 become positions 8 and 7.
  std::sort(pos.begin(), pos.end());
  return pos;
}

// Decodes and returns the reported positions, or nothing with ok = false when rejected.
std::vector<std::uint32_t> decode(BchCode code, const Step& s, bool& ok) {
  std::array<std::uint32_t, sim::kBchMaxT> out{};
  const int n = sim::bch_decode(code, s.data.data(), s.parity.data(), out.data());
  // An empty list alone is ambiguous: a result of 0 means no errors and leaves ok true, a negative
  // one means the step was rejected.
  ok = n >= 0;
  return ok ? std::vector<std::uint32_t>(out.begin(), out.begin() + n)
            : std::vector<std::uint32_t>{};
}

std::string hex(const std::vector<std::uint8_t>& v) {
  std::string s;
  for (const auto b : v) {
    // Two digits and the terminating zero, where the append below stops.
    std::array<char, 3> h{};
    std::snprintf(h.data(), h.size(), "%02x", b);
    s += h.data();
  }
  return s;
}

const char* name(BchCode code) {
  return code == BchCode::t4_512 ? "t4_512" : "t24_256";
}

TEST(BchCodec, RawParityMatchesKnownAnswers) {
  struct Case {
    BchCode code;
    int (*fill)(int);
    const char* parity;
  };
  const Case cases[] = {
      {BchCode::t4_512, [](int) { return 0xff; }, "d7ec33c6695380"},
      {BchCode::t4_512, [](int i) { return i & 0xff; }, "ecd0e0a751c490"},
      {BchCode::t4_512, [](int i) { return i == 0 ? 0x80 : 0; }, "3c1a2a255dfa40"},
      {BchCode::t4_512, [](int i) { return i == 0 ? 0x01 : 0; }, "67efbdbfcde9f0"},
      {BchCode::t24_256, [](int) { return 0xff; },
       "79b4ccabea9b76250b0ccb01b9ef771da3e7a6d3815ab2b9abf622b320fc8245a86d3dbb51bc6b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const auto p = bch_params(c.code);
    std::vector<std::uint8_t> data(p.data_bytes);
    for (int i = 0; i < p.data_bytes; ++i) data[i] = static_cast<std::uint8_t>(c.fill(i));
    std::vector<std::uint8_t> parity(p.parity_bytes, 0xa5);  // poisoned: every byte is written
    sim::bch_encode(c.code, data.data(), parity.data());
    // Whole bytes are compared, so the four unused low bits of the last t4_512 parity byte must
    // come out as 0.
    EXPECT_EQ(hex(parity), c.parity) << name(c.code);
  }
}

TEST(BchCodec, ReportsPositionsInEngineNumbering) {
  struct Case {
    BchCode code;
    int byte;  // over the step: data bytes, then parity bytes
    int bit;   // 0 = least significant
    std::uint32_t position;
  };
  const Case cases[] = {
      {BchCode::t4_512, 0, 0, 1},       {BchCode::t4_512, 0, 7, 8},
      {BchCode::t4_512, 511, 7, 4096},  {BchCode::t4_512, 512, 7, 4104},
      {BchCode::t4_512, 518, 4, 4149},  // last used parity bit
      {BchCode::t24_256, 0, 0, 1},      {BchCode::t24_256, 255, 0, 2041},
      {BchCode::t24_256, 256, 3, 2052}, {BchCode::t24_256, 294, 0, 2353},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    Step s = random_step(c.code, rng);
    // Checks the table itself before the codec: byte 518, bit 4 is 8 * 518 + 4 + 1 = 4149.
    ASSERT_EQ(c.position, static_cast<std::uint32_t>(8 * c.byte + c.bit + 1));
    flip(s, c.position);
    bool ok = false;
    EXPECT_EQ(decode(c.code, s, ok), std::vector<std::uint32_t>{c.position})
        << name(c.code) << " byte " << c.byte << " bit " << c.bit;
    EXPECT_TRUE(ok);
  }
}

TEST(BchCodec, LocatesEveryErrorCountUpToT) {
  struct Case {
    BchCode code;
    int trials_per_count;
  };
  const Case cases[] = {{BchCode::t4_512, 2000}, {BchCode::t24_256, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const int t = bch_params(c.code).t;
    std::mt19937 rng(1234);
    // Count 0 is included: an untouched step must decode to an empty list and not be rejected.
    for (int count = 0; count <= t; ++count) {
      for (int trial = 0; trial < c.trials_per_count; ++trial) {
        Step s = random_step(c.code, rng);
        // The shapes take turns, so 2000 trials give each of them 500 runs per count, and 300
        // trials give 75.
        const auto injected = error_positions(c.code, count, kShapes[trial % 4], rng);
        for (const auto pos : injected) flip(s, pos);
        bool ok = false;
        const auto got = decode(c.code, s, ok);
        ASSERT_TRUE(ok) << name(c.code) << " count " << count << " trial " << trial;
        ASSERT_EQ(got, injected) << name(c.code) << " count " << count << " trial " << trial;
      }
    }
  }
}

TEST(BchCodec, RejectsAlmostAllStepsWithTPlusOneErrors) {
  struct Case {
    BchCode code;
    int trials;
    double max_rate;  // generous against the theoretical rate
  };
  const Case cases[] = {{BchCode::t4_512, 10000, 0.01}, {BchCode::t24_256, 500, 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const auto p = bch_params(c.code);
    std::mt19937 rng(99);
    int miscorrected = 0;
    for (int trial = 0; trial < c.trials; ++trial) {
      Step s = random_step(c.code, rng);
      // Spread errors, so the rate compares with the fraction of syndromes within t of a
      // codeword.
      for (const auto pos : error_positions(c.code, p.t + 1, Shape::spread, rng)) flip(s, pos);
      bool ok = false;
      const auto got = decode(c.code, s, ok);
      // With one error more than t, a rejection is the expected result; only steps the decoder
      // accepts go on to the checks below.
      if (!ok) continue;
      ++miscorrected;
      // A miscorrection is still a decode to the nearest codeword: within t, and a codeword.
      ASSERT_LE(static_cast<int>(got.size()), p.t);
      // Applying the reported flips must give a codeword, so encoding the corrected data again has
      // to reproduce the corrected parity, though not the data first drawn.
      for (const auto pos : got) flip(s, pos);
      std::vector<std::uint8_t> parity(p.parity_bytes);
      sim::bch_encode(c.code, s.data.data(), parity.data());
      EXPECT_EQ(hex(parity), hex(s.parity)) << name(c.code) << " trial " << trial;
    }
    const double rate = static_cast<double>(miscorrected) / c.trials;
    std::printf("%s: %d of %d steps with t+1 errors miscorrected (%.2f%%)\n", name(c.code),
                miscorrected, c.trials, 100.0 * rate);
    // The key carries the code's name because a second value recorded under the same key would
    // replace the first.
    testing::Test::RecordProperty(std::string(name(c.code)) + "_miscorrection_percent",
                                  std::to_string(100.0 * rate));
    // The limit allows 100 miscorrections in 10000 trials for t4_512 and 5 in 500 for t24_256.
    EXPECT_LE(rate, c.max_rate) << name(c.code);
  }
}

TEST(BchCodec, IgnoresUnusedParityBits) {
  // t=4 uses the top 4 bits of its last parity byte; the low 4 never count or get reported.
  constexpr BchCode kCode = BchCode::t4_512;
  std::mt19937 rng(5);
  for (int junk = 1; junk < 16; ++junk) {
    Step s = random_step(kCode, rng);
    // Values 1 to 15 cover each nonzero pattern of the low four bits.
    s.parity.back() ^= static_cast<std::uint8_t>(junk);
    bool ok = false;
    EXPECT_TRUE(decode(kCode, s, ok).empty()) << "junk " << junk;
    EXPECT_TRUE(ok);
    // Four errors is the full capacity of this code, so a junk bit counted as an error would push
    // the step over t.
    const auto injected = error_positions(kCode, 4, kShapes[junk % 4], rng);
    for (const auto pos : injected) flip(s, pos);
    EXPECT_EQ(decode(kCode, s, ok), injected) << "junk " << junk;
    EXPECT_TRUE(ok);
  }
}

TEST(BchCodec, ErasedStepWithItsOwnParityIsClean) {
  for (const auto code : {BchCode::t4_512, BchCode::t24_256}) {
    SCOPED_TRACE(code == BchCode::t4_512 ? "t = 4" : "t = 24");
    const auto p = bch_params(code);
    // The data is all ones, as in an erased page, but the parity is computed from it and not left
    // at 0xff.
    Step s{std::vector<std::uint8_t>(p.data_bytes, 0xff),
           std::vector<std::uint8_t>(p.parity_bytes)};
    sim::bch_encode(code, s.data.data(), s.parity.data());
    std::array<std::uint32_t, sim::kBchMaxT> out{};
    EXPECT_EQ(sim::bch_decode(code, s.data.data(), s.parity.data(), out.data()), 0) << name(code);
  }
}

}  // namespace
