#include "sim/bch_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/timing.h"
#include "sim/warnings.h"

namespace sim {

namespace {

// The engine delivers raw parity XOR the raw parity of an erased step XOR all ones, so that
// an erased step (0xFF data, 0xFF parity) decodes clean.
struct ErasedMask {
  std::array<std::uint8_t, 39> bytes{};
  explicit ErasedMask(BchCode code) {
    const BchParams p = bch_params(code);
    std::array<std::uint8_t, 512> ff;
    ff.fill(0xFF);
    bch_encode(code, ff.data(), bytes.data());
    for (int i = 0; i < p.parity_bytes; ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
  }
};

const ErasedMask& mask_of(BchCode code) {
  static const ErasedMask t4(BchCode::t4_512), t24(BchCode::t24_256);
  return code == BchCode::t4_512 ? t4 : t24;
}

}  // namespace

std::uint32_t BchEngine::read(std::uint32_t offset, int width) {
  if (width == 1 && offset >= kParity && offset < kParity + parity_.size()) {
    return parity_[offset - kParity];
  }
  if (width != 4) return bad_access(warnings, "read", offset, width);
  if (offset >= kReports && offset < kReports + 4 * reports_.size()) {
    if ((offset - kReports) % 4 != 0) return bad_access(warnings, "read", offset, width);
    return reports_[(offset - kReports) / 4];
  }
  switch (offset) {
    case kCount:
      return count_;
    case kStatus:
      if (pending_ != 0 && clock_->now_ns >= done_at_ns_) {
        status_ |= pending_;
        pending_ = 0;
      }
      return status_;
    default:
      return bad_access(warnings, "read", offset, width);
  }
}

void BchEngine::write_register(std::uint32_t offset, int width, std::uint32_t value) {
  if (offset == kFeed) {
    if (width != 1) {
      bad_access(warnings, "write", offset, width);
      return;
    }
    feed(static_cast<std::uint8_t>(value));
    return;
  }
  if (width != 4) {
    bad_access(warnings, "write", offset, width);
    return;
  }
  switch (offset) {
    case kCtrlSet:
      ctrl_ |= value;
      update_fast_feeds();
      return;
    case kCtrlClear:
      ctrl_ &= ~value;
      update_fast_feeds();
      return;
    case kCount:
      count_ = value;
      return;
    case kStatus:
      status_ &= ~value;  // write-1-to-clear
      pending_ &= ~value;
      return;
    default:
      bad_access(warnings, "write", offset, width);
  }
}

void BchEngine::feed(std::uint8_t byte) {
  if ((ctrl_ & kEnable) == 0) {
    warn(warnings, "byte fed while the engine is switched off");
    return;
  }
  if (!in_step_) {
    // A new step: what the last one reported is gone from here on.
    in_step_ = true;
    encode_ = (ctrl_ & kEncode) != 0;
    code_ = (ctrl_ & kBootBits) != 0 ? BchCode::t24_256 : BchCode::t4_512;
    length_ = encode_ ? (count_ & kEncodeLengthField)
                      : (count_ & kDecodeLengthField) >> kDecodeLengthShift;
    fed_count_ = 0;
    reports_.fill(0);
    parity_.fill(0);
    const BchParams p = bch_params(code_);
    const std::uint32_t expected =
        encode_ ? 2u * p.data_bytes : 2u * p.data_bytes + p.parity_bits / 4;
    if (length_ != expected) {
      warn(warnings, "count register holds " + std::to_string(length_) +
                         " half-bytes, the code takes " + std::to_string(expected));
    }
  }
  if (fed_count_ < fed_.size()) fed_[fed_count_] = byte;
  ++fed_count_;
  if (2 * fed_count_ >= length_) finish();
  update_fast_feeds();
}

void BchEngine::update_fast_feeds() {
  if (!in_step_ || (ctrl_ & kEnable) == 0) {
    fast_feeds_ = 0;
    return;
  }
  // The byte that brings the count to half the length finishes the step: it and any byte
  // past the buffer go the full way.
  const std::uint32_t finishing = (length_ + 1) / 2;
  const std::uint32_t limit = finishing > 0 ? finishing - 1 : 0;
  fast_feeds_ = std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(fed_.size()));
}

void BchEngine::finish() {
  in_step_ = false;
  ++steps_;
  const BchParams p = bch_params(code_);
  // A short step is padded as erased bytes would be, as far as the code reads.
  const auto reads = static_cast<std::uint32_t>(p.data_bytes + (encode_ ? 0 : p.parity_bytes));
  if (fed_count_ < reads) std::memset(&fed_[fed_count_], 0xFF, reads - fed_count_);
  const ErasedMask& mask = mask_of(code_);
  if (encode_) {
    std::array<std::uint8_t, 39> raw{};
    bch_encode(code_, fed_.data(), raw.data());
    for (int i = 0; i < p.parity_bytes; ++i) {
      parity_[i] = static_cast<std::uint8_t>(raw[i] ^ mask.bytes[i]);
    }
    complete(kEncodeDone, p.data_bytes);
    return;
  }
  std::array<std::uint8_t, 39> raw{};
  for (int i = 0; i < p.parity_bytes; ++i) {
    raw[i] = static_cast<std::uint8_t>(fed_[p.data_bytes + i] ^ mask.bytes[i]);
  }
  std::array<std::uint32_t, kBchMaxT> positions;  // the first n are set by the decode
  const int n = bch_decode(code_, fed_.data(), raw.data(), positions.data());
  std::uint32_t bits = kDecodeDone;
  if (n == kBchUncorrectable) {
    bits |= kErrors | kUncorrectable;
  } else if (n > 0) {
    bits |= kErrors | (static_cast<std::uint32_t>(n) << kCountShift);
    for (int f = 0; f < n; ++f) {
      reports_[f / 2] |= (positions[f] & kReportField) << (f % 2 == 0 ? 0 : kReportHighShift);
    }
  }
  complete(bits, p.data_bytes);
}

void BchEngine::complete(std::uint32_t bits, int data_bytes) {
  if (clock_ == nullptr) {
    status_ |= bits;
    return;
  }
  // The step's last byte ends with its access, the rep_index_-th of a burst.
  const std::uint64_t fed_ns = clock_->now_ns + std::uint64_t{rep_index_ + 1} * clock_->unit_ns;
  pending_ |= bits;
  done_at_ns_ = fed_ns + std::uint64_t{step_ns_} * static_cast<std::uint32_t>(data_bytes) / 512;
}

}  // namespace sim
