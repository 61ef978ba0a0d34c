// A chip's record, as vandrel-nand info --json writes it and a backup carries it beside itself:
// read for the ID bytes and the geometry in use, with no heap, on the board as on a PC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace front {

// The largest record taken: a capture of a chip of 65536 blocks, every one listed bad, fits.
inline constexpr std::size_t kMostRecordBytes = 1u << 20;

struct ChipRecord {
  std::uint8_t id[5] = {};
  // The geometry in use when the record was made; -1 for a field it does not give (null or
  // missing).
  std::int64_t pagesize = -1, oobsize = -1, ppb = -1, bus = -1, row = -1, blocks = -1;
  std::int64_t eccpos = -1, badblockpos = -1;
};

// Reads a record's text (one JSON object: strict, whole numbers only, no key twice within an
// object, nesting bounded); false with `why` set to one line (what it could not read, and at
// which byte).
bool read_chip_record(const char* text, std::size_t size, ChipRecord& out, char* why,
                      std::size_t why_size);

}  // namespace front
