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

class BchEngine {
 public:
  std::uint32_t read(std::uint32_t offset, int width);
  void write(std::uint32_t offset, int width, std::uint32_t value) {
    // The byte feed of a step under way is a plain store; the step's first and last bytes,
    // and everything else, take the full path.
    if (offset == kFeedOffset && width == 1 && fed_count_ < fast_feeds_) {
      fed_[fed_count_++] = static_cast<std::uint8_t>(value);
      return;
    }
    write_register(offset, width, value);
  }
  // n byte writes to one register: the bytes of a step under way short of its last one are
  // copied at once, each other byte takes write().
  void write_rep8(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t n) {
    while (n > 0) {
      if (offset == kFeedOffset && fed_count_ < fast_feeds_) {
        const std::uint32_t take = std::min(n, fast_feeds_ - fed_count_);
        std::memcpy(&fed_[fed_count_], bytes, take);
        fed_count_ += take;
        bytes += take;
        n -= take;
        continue;
      }
      write(offset, 1, *bytes++);
      --n;
    }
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
  static constexpr std::uint32_t kFeedOffset = 0x10;
  void write_register(std::uint32_t offset, int width, std::uint32_t value);
  void feed(std::uint8_t byte);
  void update_fast_feeds();
  void finish();
  void warn(const std::string& what);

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
};

}  // namespace sim
