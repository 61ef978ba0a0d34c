// The chip's identification, as the simulated chip serves it: the ID bytes its geometry
// gives and its ONFI parameter page, with the page's CRC.
#include <algorithm>
#include <cstdio>

#include "sim/nand_chip.h"

namespace sim {

namespace {

constexpr std::uint8_t kMaker = 0x5A;
constexpr std::uint8_t kNoDevice = 0x00;

struct DeviceCode {
  std::uint64_t mib;
  int bus;
  std::uint8_t device;
  bool small_page = false;
};

// 3.3 V chips: device byte by size, width and page kind. Small-page chips are all 512 + 16
// bytes a page, 32 pages a block.
constexpr DeviceCode kDeviceCodes[] = {
    {128, 8, 0xF1},       {128, 16, 0xC1},       {256, 8, 0xDA},      {256, 16, 0xCA},
    {512, 8, 0xDC},       {512, 16, 0xCC},       {1024, 8, 0xD3},     {1024, 16, 0xC3},
    {2048, 8, 0xD5},      {2048, 16, 0xC5},      {16, 8, 0x73, true}, {16, 16, 0x53, true},
    {32, 8, 0x75, true},  {32, 16, 0x55, true},  {64, 8, 0x76, true}, {64, 16, 0x56, true},
    {128, 8, 0x79, true}, {128, 16, 0x74, true},
};

void put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(std::uint8_t* at, const char* text, std::size_t field) {
  std::fill(at, at + field, ' ');
  for (std::size_t i = 0; i < field && text[i] != '\0'; ++i)
    at[i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::array<std::uint8_t, 5> id_for(const ChipGeometry& g) {
  const std::uint64_t bytes = std::uint64_t{g.pagesize} * g.ppb * g.blocks;
  std::uint8_t device = kNoDevice;
  const bool small = g.pagesize == 512 && g.oobsize == 16 && g.ppb == 32;
  for (const DeviceCode& d : kDeviceCodes) {
    if (bytes == d.mib << 20 && g.bus == d.bus && small == d.small_page) device = d.device;
  }
  int page_code = -1;
  for (int v = 0; v < 4; ++v) {
    if (g.pagesize == 1024u << v) page_code = v;
  }
  const std::uint64_t block_bytes = std::uint64_t{g.pagesize} * g.ppb;
  int block_code = -1;
  for (int v = 0; v < 4; ++v) {
    if (block_bytes == std::uint64_t{64 * 1024} << v) block_code = v;
  }
  // A page or block size the fourth byte has no code for: the ID stops after the device byte,
  // as it does for a chip whose fourth byte says nothing. The spare bytes get the nearest code,
  // as on many a real chip.
  if (page_code < 0 || block_code < 0) return {kMaker, device, kMaker, device, kMaker};
  const std::uint32_t spare_per_512 = g.oobsize / (g.pagesize / 512);
  const std::uint8_t fourth = static_cast<std::uint8_t>(
      page_code | (spare_per_512 >= 16 ? 0x04 : 0) | block_code << 4 | (g.bus == 16 ? 0x40 : 0));
  return {kMaker, device, 0x00, fourth, 0x00};
}

std::uint16_t parameter_page_crc(const std::uint8_t* bytes, std::size_t len) {
  std::uint16_t crc = 0x4F4E;
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc << 1) ^ ((crc & 0x8000) != 0 ? 0x8005 : 0));
    }
  }
  return crc;
}

void sign_parameter_page(std::uint8_t* copy) {
  put_le(copy + 254, parameter_page_crc(copy, 254), 2);
}

std::array<std::uint8_t, 256> parameter_page(const ChipGeometry& g, std::uint8_t jedec_id,
                                             const ChipParameters& c) {
  std::array<std::uint8_t, 256> p{};
  std::copy_n("ONFI", 4, p.begin());
  put_le(&p[4], 1u << 1, 2);              // revision 1.0
  put_le(&p[6], g.bus == 16 ? 1 : 0, 2);  // features: bit 0 a 16-bit bus
  put_le(&p[8], c.optional_commands, 2);
  put_text(&p[32], "SIMULATED", 12);
  char model[24];
  std::snprintf(model, sizeof model, "SIM %u+%u X%d", g.pagesize, g.oobsize, g.bus);
  put_text(&p[44], model, 20);
  p[64] = jedec_id;
  put_le(&p[80], g.pagesize, 4);
  put_le(&p[84], g.oobsize, 2);
  put_le(&p[92], g.ppb, 4);
  put_le(&p[96], g.blocks, 4);
  p[100] = 1;  // logical units
  p[101] = static_cast<std::uint8_t>((g.small_page() ? 1 : 2) << 4 | (g.row_cycles & 0x0F));
  p[102] = 1;  // bits per cell
  // The most bad blocks a unit may have: 2% as parts commonly give, and a few on small chips.
  put_le(&p[103], std::max<std::uint32_t>(4, (g.blocks + 49) / 50), 2);
  p[110] = c.programs_per_page;
  p[112] = c.ecc_bits;
  put_le(&p[129], c.timing_modes, 2);
  put_le(&p[133], c.tprog_us, 2);
  put_le(&p[135], c.tbers_us, 2);
  put_le(&p[137], c.tr_us, 2);
  put_le(&p[139], c.tccs_ns, 2);
  sign_parameter_page(p.data());
  return p;
}

}  // namespace sim
