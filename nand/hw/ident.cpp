#include "nand/hw/ident.h"

#include <array>
#include <cstring>

#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/regmap.h"

namespace {

// Offsets in a parameter page copy.
constexpr std::int32_t kOnfiRevision = 4;
constexpr std::int32_t kOnfiFeatures = 6;
constexpr std::int32_t kOnfiOptionalCommands = 8;
constexpr std::int32_t kOnfiManufacturer = 32;  // 12 bytes
constexpr std::int32_t kOnfiModel = 44;         // 20 bytes
constexpr std::int32_t kOnfiJedecId = 64;
constexpr std::int32_t kOnfiPageSize = 80;
constexpr std::int32_t kOnfiSpareSize = 84;
constexpr std::int32_t kOnfiPagesPerBlock = 92;
constexpr std::int32_t kOnfiBlocksPerLun = 96;
constexpr std::int32_t kOnfiLuns = 100;
constexpr std::int32_t kOnfiAddressCycles = 101;
constexpr std::int32_t kOnfiBitsPerCell = 102;
constexpr std::int32_t kOnfiProgramsPerPage = 110;
constexpr std::int32_t kOnfiEccBits = 112;
constexpr std::int32_t kOnfiTimingModes = 129;
constexpr std::int32_t kOnfiTprog = 133;  // microseconds, as the next two
constexpr std::int32_t kOnfiTbers = 135;
constexpr std::int32_t kOnfiTr = 137;
constexpr std::int32_t kOnfiTccs = 139;  // nanoseconds
constexpr std::int32_t kOnfiCrc = 254;   // CRC of the bytes before it
constexpr std::uint16_t kOnfiBus16 = 1u << 0;
constexpr std::uint8_t kOnfiSignature[4] = {'O', 'N', 'F', 'I'};

// Start value and polynomial of the ONFI CRC-16; the polynomial's x^16 term is implied by the bit
// shifted out.
constexpr std::uint16_t kCrcInit = 0x4F4E;
constexpr std::uint16_t kCrcPoly = 0x8005;

// Built from single bytes because some fields sit at odd offsets, such as 133. Bytes 00 08 give
// 0x0800 = 2048.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened first: as an int, a value of 0x80 or more would be shifted into the
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool has_signature(const std::uint8_t* copy) {
  return std::memcmp(copy, kOnfiSignature, sizeof kOnfiSignature) == 0;
}

bool power_of_two(std::uint32_t v) {
  // Zero needs its own test, since 0 & (0 - 1) is 0 as well.
  return v != 0 && (v & (v - 1)) == 0;
}

// Padded ASCII into a C string: padding off the end, anything unprintable shown as '?', so
// that a tool can print it (or quote it) as it is.
template <std::size_t N>
void copy_text(char (&out)[N], const std::uint8_t* from) {
  // The field is taken to be one byte shorter than the array, which leaves room for the
  // terminator: a 12-byte field needs a char[13]. A field of padding alone becomes an empty
  // string.
  std::size_t len = N - 1;
  while (len > 0 && (from[len - 1] == ' ' || from[len - 1] == 0)) --len;
  for (std::size_t i = 0; i < len; ++i) {
    out[i] = from[i] >= 0x20 && from[i] < 0x7F ? static_cast<char>(from[i]) : '?';
  }
  out[len] = '\0';
}

// The fourth ID byte's convention.
constexpr std::uint8_t kIdPageBits = 0x03;   // 1024 << value bytes
constexpr std::uint8_t kIdSpareBit = 0x04;   // 8 << value spare bytes per 512
constexpr std::uint8_t kIdBlockBits = 0x30;  // 64 KiB << value
constexpr std::uint8_t kIdBus16Bit = 0x40;   // set: 16-bit bus
// 64 bits wide, so that block sizes shifted from it and compared with it are too.
constexpr std::int64_t kIdMinBlock = 64 * 1024;
// The third byte's cell type: 0 for cells of one bit, else more levels.
constexpr std::uint8_t kIdCellTypeBits = 0x0C;

// Small-page chips, all alike.
constexpr std::int32_t kSmallPageBytes = 512;
constexpr std::int32_t kSmallSpareBytes = 16;
constexpr std::int32_t kSmallPagesPerBlock = 32;

// One device byte's meaning: chip size in MiB, bus width, and whether the geometry is the fixed
// small-page one, in which case decode_id never looks at the fourth byte.
struct DeviceSize {
  std::uint8_t device;
  std::uint32_t mib;
  std::int32_t bus;
  bool small_page;
};

// The device byte gives the size of the whole chip and its width: large-page chips of 3.3 V
// and 1.8 V, and small-page chips of 1.8 V and 3.3 V, whose IDs stop after the device byte.
constexpr std::array<DeviceSize, 31> kDeviceSizes{{
    {0xF1, 128, 8, false},   {0xC1, 128, 16, false},  {0xDA, 256, 8, false},
    {0xCA, 256, 16, false},  {0xDC, 512, 8, false},   {0xCC, 512, 16, false},
    {0xD3, 1024, 8, false},  {0xC3, 1024, 16, false}, {0xD5, 2048, 8, false},
    {0xC5, 2048, 16, false}, {0xA1, 128, 8, false},   {0xAC, 512, 8, false},
    {0x33, 16, 8, true},     {0x73, 16, 8, true},     {0x43, 16, 16, true},
    {0x53, 16, 16, true},    {0x35, 32, 8, true},     {0x75, 32, 8, true},
    {0x45, 32, 16, true},    {0x55, 32, 16, true},    {0x36, 64, 8, true},
    {0x76, 64, 8, true},     {0x46, 64, 16, true},    {0x56, 64, 16, true},
    {0x78, 128, 8, true},    {0x39, 128, 8, true},    {0x79, 128, 8, true},
    {0x72, 128, 16, true},   {0x49, 128, 16, true},   {0x74, 128, 16, true},
    {0x59, 128, 16, true},
}};

// Where the fourth byte's convention is known to hold: a maker's device codes, and the fields
// whose codes its parts keep to. Elsewhere a fourth byte that reads like the convention may
// mean something else (a maker's own code for 128 pages a block), so nothing is taken from it.
// A spare code of 16 a 512 is the nearest code to many a larger spare area (224, 232, 256
// bytes on 4096-byte pages; 128 on some makers' 2048-byte pages, under the very bytes of parts
// with 64): it is taken only from makers none of whose parts are known to do that.
struct Convention {
  std::uint8_t maker;
  std::uint8_t devices[10];  // none: every device of the maker; else 0 ends the list
  std::uint32_t fields;      // of kFieldPagesize, kFieldOobsize, kFieldPpb
};

constexpr std::uint32_t kPageAndBlock = kFieldPagesize | kFieldPpb;
constexpr std::uint32_t kAllCodes = kPageAndBlock | kFieldOobsize;

constexpr std::array<Convention, 6> kConventions{{
    // The simulated chip sends its page and block by the convention whatever its size (a size
    // not in the device table gets device 0x00), and the nearest spare code.
    {0x5A, {}, kPageAndBlock},
    {0xEC, {0xF1, 0xDA, 0xDC, 0xD3}, kAllCodes},                        // Samsung
    {0xAD, {0xF1, 0xDA, 0xDC, 0xCC}, kAllCodes},                        // Hynix
    {0x20, {0xF1, 0xC1, 0xDA, 0xDC}, kAllCodes},                        // ST and Numonyx
    {0x2C, {0xF1, 0xDA, 0xDC, 0xCC, 0xD3, 0xA1, 0xAC}, kPageAndBlock},  // Micron
    {0x98, {0xF1, 0xDA, 0xDC, 0xD3}, kPageAndBlock},                    // Toshiba
}};

// The fields whose codes hold for the maker's device; 0 for a part not on the list.
std::uint32_t convention_fields(std::uint8_t maker, std::uint8_t device) {
  for (const Convention& c : kConventions) {
    if (c.maker != maker) continue;
    if (c.devices[0] == 0) return c.fields;
    for (std::uint8_t d : c.devices) {
      if (d == device && d != 0) return c.fields;
    }
  }
  return 0;
}

const DeviceSize* device_size(std::uint8_t device) {
  for (const DeviceSize& d : kDeviceSizes) {
    if (d.device == device) return &d;
  }
  // A null result means only that the table lacks the device; decode_id can still use the fourth
  // byte, but then has no chip size.
  return nullptr;
}

// The smallest period the five bytes repeat with: a chip with a two-byte ID answers it over
// and over, an absent chip reads one value.
int id_period(const std::uint8_t b[5]) {
  // For EC 76 EC 76 EC, period 1 fails at the second byte and period 2 holds throughout, so the
  // result is 2. Period 4 rests on one comparison, the fifth byte with the first, which a full ID
  // can meet by chance; decode_id therefore counts only periods below 4 as repeats.
  for (int p = 1; p < 5; ++p) {
    bool repeats = true;
    for (int i = p; i < 5; ++i) repeats = repeats && b[i] == b[i - p];
    if (repeats) return p;
  }
  return 5;
}

// The two-bit code for a block size: 64, 128, 256 and 512 KiB give 0 to 3, any other size -1.
std::int32_t id_block_code(std::int64_t block_bytes) {
  for (std::int32_t v = 0; v < 4; ++v) {
    if (block_bytes == kIdMinBlock << v) return v;
  }
  return -1;
}

}  // namespace

const char* onfi_status_text(OnfiStatus status) {
  switch (status) {
    case OnfiStatus::kOk:
      return "parameter page";
    case OnfiStatus::kNoPage:
      return "no parameter page";
    case OnfiStatus::kNoCopyChecks:
      return "no copy of the parameter page checks";
    case OnfiStatus::kTimedOut:
      return "no parameter page, the ready line stayed busy";
  }
  return "no parameter page";
}

std::uint16_t onfi_crc16(const std::uint8_t* bytes, std::int32_t len) {
  std::uint16_t crc = kCrcInit;
  for (std::int32_t i = 0; i < len; ++i) {
    // Each byte enters at the top and is worked off highest bit first, with no bit reversal and no
    // final inversion.
    crc = static_cast<std::uint16_t>(crc ^ bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ kCrcPoly : crc << 1);
    }
  }
  return crc;
}

bool onfi_decode(const std::uint8_t* copy, OnfiInfo& info) {
  if (!has_signature(copy) || onfi_crc16(copy, kOnfiCrc) != le16(copy + kOnfiCrc)) return false;
  info.status = OnfiStatus::kOk;
  info.revision = le16(copy + kOnfiRevision);
  info.features = le16(copy + kOnfiFeatures);
  info.optional_commands = le16(copy + kOnfiOptionalCommands);
  info.pagesize = le32(copy + kOnfiPageSize);
  info.oobsize = le16(copy + kOnfiSpareSize);
  info.ppb = le32(copy + kOnfiPagesPerBlock);
  info.blocks_per_lun = le32(copy + kOnfiBlocksPerLun);
  info.luns = copy[kOnfiLuns];
  const std::uint64_t blocks = std::uint64_t{info.blocks_per_lun} * info.luns;
  const bool follow = info.luns == 1 || power_of_two(info.blocks_per_lun);
  info.blocks = follow && blocks <= UINT32_MAX ? static_cast<std::uint32_t>(blocks) : 0;
  info.bus = info.features & kOnfiBus16 ? 16 : 8;
  info.row_cycles = copy[kOnfiAddressCycles] & 0x0F;
  info.column_cycles = copy[kOnfiAddressCycles] >> 4;
  info.jedec_id = copy[kOnfiJedecId];
  info.bits_per_cell = copy[kOnfiBitsPerCell];
  info.programs_per_page = copy[kOnfiProgramsPerPage];
  info.ecc_bits = copy[kOnfiEccBits];
  info.timing_modes = le16(copy + kOnfiTimingModes);
  info.tprog_us = le16(copy + kOnfiTprog);
  info.tbers_us = le16(copy + kOnfiTbers);
  info.tr_us = le16(copy + kOnfiTr);
  info.tccs_ns = le16(copy + kOnfiTccs);
  copy_text(info.manufacturer, copy + kOnfiManufacturer);
  copy_text(info.model, copy + kOnfiModel);
  std::memcpy(info.bytes, copy, sizeof info.bytes);
  return true;
}

int nand_read_onfi(OnfiInfo& info) {
  info = {};
  info.copy = -1;
  nand_select();
  nand_cmd(kCmdReadParam);
  nand_addr(0x00);
  if (!nand_wait_ready_quiet()) {
    info.status = OnfiStatus::kTimedOut;
    return -1;
  }
  // The page comes a byte a cycle on the low data lines, on either bus: single 8-bit loads.
  std::array<std::uint8_t, kOnfiPageBytes> copy;
  bool signed_copy = false;
  nand_read_last = true;
  for (std::int32_t i = 0; i < kOnfiCopies; ++i) {
    for (std::uint8_t& b : copy) b = read8(dataport, kPort);
    if (onfi_decode(copy.data(), info)) {
      info.copy = i;
      // The chip's own timing from here on: the fastest mode it advertises.
      nand_take_timing_modes(info.timing_modes, info.tccs_ns);
      return 0;
    }
    signed_copy = signed_copy || has_signature(copy.data());
  }
  info.status = signed_copy ? OnfiStatus::kNoCopyChecks : OnfiStatus::kNoPage;
  return -1;
}

const char* id_decode_text(IdDecode decode) {
  switch (decode) {
    case IdDecode::kFourthByte:
      return "by the common convention of the fourth byte";
    case IdDecode::kSmallPage:
      return "a small-page device: no fourth byte";
    case IdDecode::kRepeats:
      return "the ID repeats within four bytes: no fourth byte to decode";
    case IdDecode::kFloats:
      return "the bytes after the device byte float: no fourth byte to decode";
    case IdDecode::kMultiLevel:
      return "multi-level cells, whose fourth byte follows its maker's own convention: not "
             "decoded";
    case IdDecode::kBusContradicts:
      return "the fourth byte's bus bit contradicts the device table: not decoded";
    case IdDecode::kNotListed:
      return "a maker and device not known to keep to the common convention of the fourth byte: "
             "not decoded";
  }
  return "not decoded";
}

// Extended bytes that nobody drove: all 0xFF (pulled up) or all 0x00, or a fourth byte of
// either, which no large-page chip sends (0x00 would be 1024-byte pages of 8 spare bytes a 512
// in 64 KiB blocks). A third byte of 0x00 before a real fourth byte is a third byte.
bool extended_bytes_float(const std::uint8_t b[5]) {
  const bool all_ff = b[2] == 0xFF && b[3] == 0xFF && b[4] == 0xFF;
  const bool all_00 = b[2] == 0x00 && b[3] == 0x00 && b[4] == 0x00;
  return all_ff || all_00 || b[3] == 0x00 || b[3] == 0xFF;
}

IdInfo decode_id(const std::uint8_t bytes[5]) {
  IdInfo id{};
  std::memcpy(id.bytes, bytes, sizeof id.bytes);
  const int period = id_period(bytes);
  id.short_id = period < 4 || extended_bytes_float(bytes);
  id.decode = period < 4 ? IdDecode::kRepeats : IdDecode::kFloats;
  // One value over and over: no chip drove the bus, so there is no device byte either.
  if (period == 1) return id;
  const DeviceSize* d = device_size(bytes[1]);
  if (d != nullptr) {
    id.chip_mib = d->mib;
    id.table_bus = d->bus;
    id.bus = d->bus;
    id.known = kFieldBus;
  }
  if (d != nullptr && d->small_page) {
    // Whatever follows the device byte (the ID again, a floating bus) is not geometry.
    id.decode = IdDecode::kSmallPage;
    id.pagesize = kSmallPageBytes;
    id.oobsize = kSmallSpareBytes;
    id.ppb = kSmallPagesPerBlock;
    id.blocks = static_cast<std::uint32_t>(std::uint64_t{d->mib} * 1024 * 1024 /
                                           (kSmallPageBytes * kSmallPagesPerBlock));
    id.known |= kFieldPagesize | kFieldOobsize | kFieldPpb | kFieldBlocks;
    return id;
  }
  if (id.short_id) return id;
  if ((bytes[2] & kIdCellTypeBits) != 0) {
    id.decode = IdDecode::kMultiLevel;
    return id;
  }
  const std::uint32_t holds = convention_fields(bytes[0], bytes[1]);
  if (holds == 0) {
    id.decode = IdDecode::kNotListed;
    return id;
  }
  const std::uint8_t fourth = bytes[3];
  const std::int32_t bus = fourth & kIdBus16Bit ? 16 : 8;
  if (d != nullptr && d->bus != bus) {
    id.decode = IdDecode::kBusContradicts;
    return id;
  }
  id.decode = IdDecode::kFourthByte;
  id.pagesize = 1024 << (fourth & kIdPageBits);
  if (holds & kFieldOobsize) {
    id.oobsize = (8 << ((fourth & kIdSpareBit) >> 2)) * (id.pagesize / 512);
  }
  const std::int64_t block_bytes = kIdMinBlock << ((fourth & kIdBlockBits) >> 4);
  id.ppb = static_cast<std::int32_t>(block_bytes / id.pagesize);
  id.bus = bus;
  id.known |= holds | kFieldBus;
  if (id.chip_mib != 0) {
    id.blocks = static_cast<std::uint32_t>(std::int64_t{id.chip_mib} * 1024 * 1024 / block_bytes);
    id.known |= kFieldBlocks;
  }
  return id;
}

// The reverse question to decode_id: which of these values an ID could have stated at all. A field
// left out cannot be confirmed or denied by an ID. Block count and row cycles are never in the
// result.
std::uint32_t id_expressible(std::int32_t pagesize, std::int32_t oobsize, std::int32_t ppb) {
  std::uint32_t fields = kFieldBus;
  if (pagesize == kSmallPageBytes) {
    fields |= kFieldPagesize;
    if (oobsize == kSmallSpareBytes) fields |= kFieldOobsize;
    if (ppb == kSmallPagesPerBlock) fields |= kFieldPpb;
    return fields;
  }
  bool page = false;
  for (std::int32_t v = 0; v < 4; ++v) page = page || pagesize == 1024 << v;
  // Spare size and pages per block are coded relative to the page size, so without a valid one
  // only the bus remains.
  if (!page) return fields;
  fields |= kFieldPagesize;
  const std::int32_t steps = pagesize / 512;
  if (oobsize == 8 * steps || oobsize == 16 * steps) fields |= kFieldOobsize;
  // 128 pages of 2048 bytes make 256 KiB, which has a code; 96 pages make 192 KiB, which has none.
  if (id_block_code(std::int64_t{pagesize} * ppb) >= 0) fields |= kFieldPpb;
  return fields;
}

const char* geometry_source_text(GeometrySource source) {
  switch (source) {
    case GeometrySource::kDefault:
      return "default";
    case GeometrySource::kParameterPage:
      return "parameter page";
    case GeometrySource::kGiven:
      return "given";
    case GeometrySource::kUnknown:
      return "unknown";
  }
  return "unknown";
}

ChipGeometryChoice choose_geometry(const GeometryGiven& given, const OnfiInfo* onfi,
                                   const NandGeometry& defaults) {
  // A null record and one whose status is not kOk are treated alike: the page is ignored.
  const bool page = onfi != nullptr && onfi->status == OnfiStatus::kOk;
  ChipGeometryChoice c{};
  c.geometry = defaults;
  // These two come from given whatever its field mask says, replacing the defaults just copied, so
  // the caller must always fill them in.
  c.geometry.eccpos = given.values.eccpos;
  c.geometry.badblockpos = given.values.badblockpos;
  // Settles one field and records where it came from; the member pointer lets the same rule serve
  // every geometry field.
  auto pick = [&](GeometryField field, std::int32_t NandGeometry::*member, std::int64_t from_page,
                  GeometrySource& source) {
    if (given.fields & field) {
      c.geometry.*member = given.values.*member;
      source = GeometrySource::kGiven;
    } else if (page) {
      // A value past the record's range turns negative, which the geometry checks refuse.
      c.geometry.*member = static_cast<std::int32_t>(from_page);
      source = GeometrySource::kParameterPage;
    } else {
      source = GeometrySource::kDefault;
    }
  };
  // The arguments are evaluated before pick runs, so the test on page is what keeps a null onfi
  // from being read.
  pick(kFieldPagesize, &NandGeometry::pagesize, page ? onfi->pagesize : 0, c.pagesize);
  pick(kFieldOobsize, &NandGeometry::oobsize, page ? onfi->oobsize : 0, c.oobsize);
  pick(kFieldPpb, &NandGeometry::ppb, page ? onfi->ppb : 0, c.ppb);
  pick(kFieldBus, &NandGeometry::bus, page ? onfi->bus : 0, c.bus);
  pick(kFieldRow, &NandGeometry::row, page ? onfi->row_cycles : 0, c.row);
  // The block count is not part of the geometry record and has no default: when neither source
  // gives it, it stays 0 and is marked unknown.
  if (given.fields & kFieldBlocks) {
    c.blocks = given.blocks;
    c.blocks_source = GeometrySource::kGiven;
  } else if (page && onfi->blocks != 0) {
    c.blocks = onfi->blocks;
    c.blocks_source = GeometrySource::kParameterPage;
  } else {
    c.blocks_source = GeometrySource::kUnknown;
  }
  return c;
}
