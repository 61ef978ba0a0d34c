// Knowing the chip: its parameter page, its ID bytes decoded, and the geometry the tools use
// chosen from what was given, what the chip says and the defaults. Nothing here prints (but a
// ready-wait timeout of a line stuck busy): the tools say what they found, where they choose.
#pragma once

#include <cstdint>

#include "../geometry.h"

// The parameter page: 256 bytes a copy, read one byte a cycle on the low data lines.
inline constexpr std::int32_t kOnfiPageBytes = 256;
inline constexpr std::int32_t kOnfiCopies = 3;  // the copies a chip must serve, read in turn

enum class OnfiStatus : std::uint8_t {
  kOk,            // a copy has the signature and its CRC checks: the fields hold it
  kNoPage,        // no copy has the signature: the chip has no parameter page (or ignores 0xEC)
  kNoCopyChecks,  // copies have the signature, but none has a CRC that checks
  kTimedOut       // the ready line stayed busy after 0xEC: whatever the data lines carry is no page
};

// "parameter page", "no parameter page", "no copy of the parameter page checks", "no parameter
// page, the ready line stayed busy".
const char* onfi_status_text(OnfiStatus status);

struct OnfiInfo {
  OnfiStatus status;
  std::int32_t copy;       // the copy the fields come from, 0 to kOnfiCopies - 1; -1 without
  std::uint16_t revision;  // bit field: bit 1 version 1.0, bit 2 2.0, bit 3 2.1, ...
  std::uint16_t features;  // bit 0: 16-bit data bus
  // Bit 0: page cache program (0x80 ... 0x15); bit 1: read cache (0x31, 0x3F).
  std::uint16_t optional_commands;
  std::uint32_t pagesize;  // data bytes a page
  std::uint32_t oobsize;   // spare bytes a page
  std::uint32_t ppb;       // pages a block
  std::uint32_t blocks_per_lun;
  std::uint32_t luns;
  // The chip's blocks, blocks_per_lun x luns, when they follow one another on the row
  // address (one LUN, or a power of two blocks in each); 0 otherwise: the next LUN's blocks
  // then begin past a gap of row addresses, and no one count describes the chip.
  std::uint32_t blocks;
  std::int32_t bus;            // 16 or 8, from the feature bit
  std::int32_t row_cycles;     // low nibble of byte 101
  std::int32_t column_cycles;  // high nibble of byte 101
  std::uint8_t jedec_id;       // the manufacturer's JEDEC code
  std::uint8_t bits_per_cell;
  std::uint8_t programs_per_page;  // partial programs a page takes between erases
  std::uint8_t ecc_bits;           // bits a code must correct per 512 bytes; 0xFF: elsewhere
  std::uint16_t timing_modes;      // bit N: asynchronous timing mode N supported
  std::uint16_t tprog_us;          // maxima of a page program, block erase and page read
  std::uint16_t tbers_us;
  std::uint16_t tr_us;
  std::uint16_t tccs_ns;  // minimum change-column setup time
  // ASCII, trailing padding removed, NUL-terminated; bytes outside printable ASCII read '?'.
  char manufacturer[13];
  char model[21];
  // The copy the fields come from, as read: what a copy of the chip serves again.
  std::uint8_t bytes[kOnfiPageBytes];
};

inline constexpr std::uint16_t kOnfiCacheProgram = 1u << 0;
inline constexpr std::uint16_t kOnfiReadCache = 1u << 1;

// CRC-16 of a parameter page copy: polynomial 0x8005, initial value 0x4F4E, most significant
// bit first, no reflection, no final XOR.
[[nodiscard]] std::uint16_t onfi_crc16(const std::uint8_t* bytes, std::int32_t len);
// Decodes one 256-byte copy: true, with `info`'s fields and status kOk, when it has the
// signature and its CRC checks; false otherwise, `info` untouched.
[[nodiscard]] bool onfi_decode(const std::uint8_t* copy, OnfiInfo& info);
// Command 0xEC, address 0x00, the ready wait (quiet: a chip that ignores 0xEC never goes
// busy), then the copies in turn with 8-bit loads whatever the bus width, until one checks;
// no copy is read when the wait timed out (kTimedOut). Fills `info` (status and, with kOk, the
// fields); 0 with kOk, -1 otherwise. The chip stays selected, as after every operation but the
// ECC page read and program. Prints nothing but a ready-line timeout of a line stuck busy.
int nand_read_onfi(OnfiInfo& info);

// The chip fields of the geometry, as bits.
enum GeometryField : std::uint32_t {
  kFieldPagesize = 1u << 0,
  kFieldOobsize = 1u << 1,
  kFieldPpb = 1u << 2,
  kFieldBus = 1u << 3,
  kFieldRow = 1u << 4,
  kFieldBlocks = 1u << 5,
};

// How far the ID bytes go.
enum class IdDecode : std::uint8_t {
  kFourthByte,      // a large-page chip's fourth byte read by the common convention
  kSmallPage,       // a small-page chip's device byte: the geometry is the device's
  kRepeats,         // the ID repeats within four bytes: no fourth byte of its own
  kFloats,          // the bytes after the device byte all read 0xFF: nothing drove them
  kMultiLevel,      // multi-level cells (third byte): makers code their fourth byte their own way
  kBusContradicts,  // the fourth byte's bus bit contradicts the device table's width
  kNotListed,       // a maker and device whose parts are not known to keep to the convention
};

// "by the common convention of the fourth byte", "a small-page device: no fourth byte",
// "the ID repeats within four bytes: no fourth byte to decode", "the bytes after the device
// byte float: no fourth byte to decode", "multi-level cells, whose fourth byte follows its
// maker's own convention: not decoded", "the fourth byte's bus bit contradicts the device
// table: not decoded", "a maker and device not known to keep to the common convention of the
// fourth byte: not decoded".
const char* id_decode_text(IdDecode decode);

// The five ID bytes decoded: what the ID says of the geometry, and nothing it cannot know.
// What a fourth byte says is the common convention for large-page chips, not a fact the chip
// guarantees: a parameter page that checks says more.
struct IdInfo {
  std::uint8_t bytes[5];  // as read: maker, device, then the extended bytes
  IdDecode decode;
  // No fourth byte of its own to decode: the ID repeats within four bytes (one byte over and
  // over is an absent chip), or its extended bytes float.
  bool short_id;
  // From the device table: the whole chip's size and its bus width; 0 when the byte is not in
  // it (an ID that repeats one byte has no device byte to look up).
  std::uint32_t chip_mib;
  std::int32_t table_bus;
  // GeometryField bits of the fields below that the ID gives; each field not known is 0 (also
  // one whose code the fourth byte carries but its maker's parts do not keep to).
  std::uint32_t known;
  std::int32_t pagesize;
  std::int32_t oobsize;
  std::int32_t ppb;
  std::int32_t bus;      // from the fourth byte, or the device table
  std::uint32_t blocks;  // chip size over block size, when both are known
};

// The five bytes as nand_read_id_bytes (nand/hw/raw.h) reads them.
IdInfo decode_id(const std::uint8_t bytes[5]);

// Which geometry values an ID has a code for: the fourth byte's 1024 << 0..3 page bytes, 8 or
// 16 spare bytes per 512, 64 KiB << 0..3 blocks; and a small-page device's 512 + 16 bytes, 32
// pages a block. A field it cannot express (128 spare bytes on 2048-byte pages) is one where an
// ID cannot agree with the parameter page, rather than one where it disagrees. Bits of
// GeometryField.
std::uint32_t id_expressible(std::int32_t pagesize, std::int32_t oobsize, std::int32_t ppb);

enum class GeometrySource : std::uint8_t { kDefault, kParameterPage, kGiven, kUnknown };

// "default", "parameter page", "given", "unknown".
const char* geometry_source_text(GeometrySource source);

// What a command line set: the fields named in `fields` hold a value given by hand, every
// other field is not looked at (eccpos and badblockpos are taken from `values` as they are).
struct GeometryGiven {
  NandGeometry values;
  std::uint32_t fields;  // GeometryField bits
  std::uint32_t blocks;  // the chip's block count, with kFieldBlocks
};

struct ChipGeometryChoice {
  NandGeometry geometry;  // what the tools set nand_geometry to
  GeometrySource pagesize, oobsize, ppb, bus, row;
  std::uint32_t blocks;  // 0 when unknown
  GeometrySource blocks_source;
};

// Field by field: given wins; else the parameter page when `onfi` checks (status kOk); else
// `defaults`. The block count: given, else the parameter page's, else unknown. The values are
// not checked here: the chosen geometry must pass the same refusals as a given one.
ChipGeometryChoice choose_geometry(const GeometryGiven& given, const OnfiInfo* onfi,
                                   const NandGeometry& defaults);
