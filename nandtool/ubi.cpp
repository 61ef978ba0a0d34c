// UBI's headers, read and written, and the figures of a span of blocks that holds UBI.
#include "nandtool/ubi.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/page.h"
#include "nand/geometry.h"
#include "nandtool/pages.h"
#include "nandtool/report.h"

namespace nandtool {

namespace {

constexpr std::uint32_t kEcMagic = 0x55424923;   // "UBI#"
constexpr std::uint32_t kVidMagic = 0x55424921;  // "UBI!"
constexpr std::uint8_t kUbiVersion = 1;
constexpr std::size_t kCrcBytes = kUbiHeaderBytes - 4;

// EC header fields, by offset.
constexpr std::size_t kEcVersion = 4, kEcCounter = 8, kEcVidOffset = 16, kEcDataOffset = 20,
                      kEcImageSeq = 24, kEcCrc = 60;

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

bool crc_holds(const std::uint8_t* p) {
  return ubi_crc(p, kCrcBytes) == get32(p + kEcCrc);
}

}  // namespace

std::uint32_t ubi_crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return crc;
}

EcState ec_read(const std::uint8_t* p, EcHeader& h) {
  if (get32(p) != kEcMagic) {
    for (std::size_t i = 0; i < kUbiHeaderBytes; ++i) {
      if (p[i] != 0xFF) return EcState::other;
    }
    return EcState::erased;
  }
  const std::uint64_t ec = std::uint64_t{get32(p + kEcCounter)} << 32 | get32(p + kEcCounter + 4);
  if (p[kEcVersion] != kUbiVersion || !crc_holds(p) || ec > kUbiMaxCounter) {
    return EcState::corrupted;
  }
  h.ec = ec;
  h.vid_hdr_offset = get32(p + kEcVidOffset);
  h.data_offset = get32(p + kEcDataOffset);
  h.image_seq = get32(p + kEcImageSeq);
  return EcState::valid;
}

void ec_write(std::uint8_t* p, const EcHeader& h) {
  std::memset(p, 0, kUbiHeaderBytes);
  put32(p, kEcMagic);
  p[kEcVersion] = kUbiVersion;
  put32(p + kEcVidOffset, h.vid_hdr_offset);
  put32(p + kEcDataOffset, h.data_offset);
  put32(p + kEcImageSeq, h.image_seq);
  ec_set_counter(p, h.ec);
}

void ec_set_counter(std::uint8_t* p, std::uint64_t ec) {
  put32(p + kEcCounter, static_cast<std::uint32_t>(ec >> 32));
  put32(p + kEcCounter + 4, static_cast<std::uint32_t>(ec));
  put32(p + kEcCrc, ubi_crc(p, kCrcBytes));
}

bool vid_valid(const std::uint8_t* p) {
  return get32(p) == kVidMagic && p[4] == kUbiVersion && crc_holds(p);
}

std::uint32_t ubi_vid_offset() {
  return pagesize();
}
std::uint32_t ubi_data_offset() {
  return 2 * pagesize();
}
std::uint32_t ubi_leb_size() {
  return ppb() * pagesize() - ubi_data_offset();
}

void warn_if_ubi(const Job& j, const char* path, const std::uint8_t* data, std::size_t size) {
  EcHeader h;
  if (size < kUbiHeaderBytes || ec_read(data, h) != EcState::valid) return;
  warning(
      "%s: %s is a UBI image: this write forgets the blocks' erase counters and leaves the "
      "rest of the partition as it is; ubiformat PART FILE keeps them and formats the rest",
      j.op, std::strcmp(path, "-") == 0 ? "standard input" : path);
}

void ubi_figures(std::uint64_t first_block, std::uint64_t blocks, UbiFigures& f) {
  f = UbiFigures{};
  std::array<std::uint8_t, 8192> data;
  std::array<std::uint8_t, kSpareBufferSize> spare;
  const EccStats before = nand_ecc_stats;
  // A page that does not decode holds no header to count.
  auto read = [&](std::uint64_t page) {
    const std::uint32_t steps = nand_ecc_stats.uncorrectable_steps;
    (void)nand_read_page_ecc(data.data(), spare.data(), static_cast<std::uint32_t>(page),
                             nand_geometry.eccpos);
    return nand_ecc_stats.uncorrectable_steps == steps;
  };
  std::uint64_t sum = 0;
  // The boot area holds a format of its own, never UBI.
  const std::uint64_t boot_blocks = (boot_limit() + ppb() - 1) / ppb();
  for (std::uint64_t b = first_block; b < first_block + blocks && stop_signal() == 0; ++b) {
    if (b < boot_blocks) continue;
    if (nand_is_bad_block(static_cast<std::int32_t>(b)) != 0) continue;
    ++f.good;
    EcHeader h;
    const std::uint64_t page = b * ppb();
    if (!read(page) || ec_read(data.data(), h) != EcState::valid) continue;
    f.least = f.valid == 0 || h.ec < f.least ? h.ec : f.least;
    f.most = h.ec > f.most ? h.ec : f.most;
    sum += h.ec;
    ++f.valid;
    // Where the header says the VID header lies: a page in on this chip, but an image made
    // for sub-page programs puts it inside page 0.
    const std::uint32_t at = h.vid_hdr_offset, vid_page = at / pagesize(), in = at % pagesize();
    if (at < kUbiHeaderBytes || vid_page >= ppb() || in + kUbiHeaderBytes > pagesize()) continue;
    if ((vid_page == 0 || read(page + vid_page)) && vid_valid(data.data() + in)) ++f.vid;
  }
  if (f.valid > 0) f.mean = sum / f.valid;
  nand_ecc_stats = before;
}

}  // namespace nandtool
