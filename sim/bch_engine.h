// The BCH engine's register model: control bits, count register (lengths in half-bytes), the
// byte feed, done bits, parity read-out, status word and twelve report words, with a real
// BCH codec behind it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/bch_codec.h"

namespace sim {

struct Clock;

class BchEngine {
 public:
  // Registers: 32-bit accesses, but for the byte feed and the parity bytes.
  static constexpr std::uint32_t kCtrlSet = 0x04;    // write: each 1 bit is set
  static constexpr std::uint32_t kCtrlClear = 0x08;  // write: each 1 bit is cleared
  static constexpr std::uint32_t kCount = 0x0c;      // lengths in half-bytes
  static constexpr std::uint32_t kFeed = 0x10;       // byte writes: data, then parity
  static constexpr std::uint32_t kParity = 0x14;     // byte reads: parity byte j at +j
  static constexpr std::uint32_t kReports = 0x3c;    // twelve read-only report words
  static constexpr std::uint32_t kStatus = 0x6c;     // read; write-1-to-clear
  // Control bits.
  static constexpr std::uint32_t kEnable = 1u << 0;
  static constexpr std::uint32_t kEncode = 1u << 2;
  static constexpr std::uint32_t kBootBits = (1u << 3) | (1u << 5);
  // Count register fields.
  static constexpr std::uint32_t kEncodeLengthField = 0xffff;
  static constexpr int kDecodeLengthShift = 16;
  static constexpr std::uint32_t kDecodeLengthField = 0x7ffu << kDecodeLengthShift;
  // Status bits, and the number of positions reported in bits 27-31.
  static constexpr std::uint32_t kErrors = 1u << 0;
  static constexpr std::uint32_t kUncorrectable = 1u << 1;
  static constexpr std::uint32_t kEncodeDone = 1u << 2;
  static constexpr std::uint32_t kDecodeDone = 1u << 3;
  static constexpr int kCountShift = 27;
  // Report words: two 13-bit positions each, the odd-numbered field low, the even one high.
  static constexpr std::uint32_t kReportField = 0x1fff;
  static constexpr int kReportHighShift = 16;

  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value) {
    // The byte feed of a step under way is a plain store; the step's first and last bytes,
    // and everything else, take the full path.
    if (offset == kFeed && width == 1 && fed_count_ < fast_feeds_) {
      fed_[fed_count_++] = static_cast<std::uint8_t>(value);
      return;
    }
    write_register(offset, width, value);
  }
  // n byte writes to one register: the bytes of a step under way short of its last one are
  // copied at once, each other byte takes write().
  void write_rep8(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t n) {
    for (rep_index_ = 0; rep_index_ < n;) {
      if (offset == kFeed && fed_count_ < fast_feeds_) {
        const std::uint32_t take = std::min(n - rep_index_, fast_feeds_ - fed_count_);
        std::memcpy(&fed_[fed_count_], bytes, take);
        fed_count_ += take;
        bytes += take;
        rep_index_ += take;
        continue;
      }
      write(offset, 1, *bytes++);
      ++rep_index_;
    }
    rep_index_ = 0;
  }
  // Simulated time from here on: a step's done bit then comes `step_ns` after its last byte
  // (a 512-byte step's time; a 256-byte step takes half). Null (the default): at once.
  void set_clock(const Clock* clock, std::uint32_t step_ns) {
    clock_ = clock;
    step_ns_ = step_ns;
  }

  std::uint32_t control() const { return ctrl_; }
  std::uint32_t count_register() const { return count_; }
  std::uint32_t status() const { return status_; }
  std::uint64_t steps() const { return steps_; }
  // Out of band, for tests of the driver's handling of reports.
  void load_reports(const std::array<std::uint32_t, 12>& words) { reports_ = words; }
  // Named warnings for accesses the engine would not expect.
  std::vector<std::string> warnings;

 private:
  void write_register(std::uint32_t offset, int width, std::uint32_t value);
  void feed(std::uint8_t byte);
  void update_fast_feeds();
  void finish();
  // Sets status bits as a step completes: at once, or at its done time on a timed engine.
  void complete(std::uint32_t bits, int data_bytes);

  std::uint32_t ctrl_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t status_ = 0;
  std::array<std::uint32_t, 12> reports_{};
  std::array<std::uint8_t, 39> parity_{};
  std::array<std::uint8_t, 512 + 39> fed_{};
  std::uint32_t fed_count_ = 0;
  // Bytes fed below this count are stored and nothing else: a step under way with the engine
  // on, short of its last byte. 0 sends every byte down the full path.
  std::uint32_t fast_feeds_ = 0;
  bool in_step_ = false;
  bool encode_ = false;
  BchCode code_ = BchCode::t4_512;
  std::uint32_t length_ = 0;  // half-bytes the step takes
  std::uint64_t steps_ = 0;
  const Clock* clock_ = nullptr;
  std::uint32_t step_ns_ = 0;
  std::uint32_t pending_ = 0;  // status bits of a finished step, shown from done_at_ns_ on
  std::uint64_t done_at_ns_ = 0;
  std::uint32_t rep_index_ = 0;  // the unit of a burst under way: its time on the clock
};

}  // namespace sim
