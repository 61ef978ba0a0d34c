#include "nand/hw/raw.h"

#include <cstdio>

#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/regmap.h"

void nand_read_id_bytes(std::uint8_t* id, std::int32_t count) {
  nand_select();
  nand_cmd(kCmdReset);
  nand_wait_ready();
  nand_cmd(kCmdReadId);
  nand_addr(0x00);
  delay_ns(nand_timings.twhr);
  nand_read_last = true;
  // ID bytes come over the low data lines as single loads, whatever the bus width.
  for (std::int32_t i = 0; i < count; ++i) id[i] = read8(dataport, kPort);
}

std::int32_t nand_read_id() {
  std::uint8_t id[kIdBytes];
  nand_read_id_bytes(id, kIdBytes);
  const std::uint32_t vid = id[0];
  const std::uint32_t did = id[1];
  const std::uint32_t extid = id[2] + id[3] * 0x100u + id[4] * 0x10000u;
  std::printf("\nvid: 0x%02x, did: 0x%02x, extid: 0x%08x\n", vid, did, extid);
  return static_cast<std::int32_t>(vid * 0x100 + did);
}

int nand_read_page_raw(std::uint8_t* buf, std::uint32_t page) {
  nand_select();
  nand_read_cycles(kCmdRead0, 0, page);
  nand_wait_ready();
  read_buf(buf, nand_geometry.pagesize);
  return 0;
}

int nand_read_spare(std::uint8_t* buf, std::int32_t len, std::uint32_t page) {
  nand_select();
  if (nand_small_page()) {
    nand_read_cycles(kCmdReadOob, 0, page);
  } else {
    nand_read_cycles(kCmdRead0, nand_spare_column(), page);
  }
  nand_wait_ready();
  read_buf(buf, len);
  return 0;
}

std::int32_t nand_stored_page_bytes() {
  return nand_geometry.pagesize + nand_geometry.oobsize;
}

int nand_program_raw_page(std::uint32_t page, const std::uint8_t* stored) {
  nand_select();
  nand_program_begin(kCmdRead0, 0, page);
  write_buf(stored, nand_stored_page_bytes());
  return nand_program_end() ? 0 : 1;
}

void nand_read_raw_page(std::uint32_t page, std::uint8_t* stored) {
  const std::int32_t bytes = nand_stored_page_bytes();
  // A 16-bit bus moves whole words: an odd last byte never arrives.
  if (bytes > 0) stored[bytes - 1] = 0xFF;
  nand_select();
  // 0x00 on 512-byte pages too: the data then streams on from the main area into the spare.
  nand_read_cycles(kCmdRead0, 0, page);
  nand_wait_ready();
  read_buf(stored, bytes);
}

void dump_hex(const std::uint8_t* buf, std::int32_t len) {
  for (std::int32_t i = 0; i < len; ++i) {
    std::printf("%02x, ", buf[i]);
    if (i % 16 == 15) std::putchar('\n');
  }
  std::putchar('\n');
}
