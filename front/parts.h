// The partition table, read from the kernel's mtdparts syntax as it stands in a board's boot
// arguments:
//
//   [mtdparts=][ID:]SIZE[@OFFSET](NAME)[ro][lk],...[;ID:...]
//
// SIZE and OFFSET in bytes by read_bytes (front/units.h), except that a leading zero, which the
// kernel reads as octal, is refused rather than read another way (0 alone is zero); SIZE `-`
// is the rest of the chip and only the last entry's. An entry without @OFFSET starts where the
// previous one ends (the first at 0). `ro` makes the partition read-only; `lk` (lock at power
// up) is taken and has no effect on NAND. Several device definitions are separated by `;`, each
// with its ID. Entries may overlap, as the kernel allows (a whole-chip entry is common).
//
// Fixed-size, no heap. Each call that can refuse prints nothing and returns false with a
// one-line reason (no program prefix, no newline) in `why`, cut to `size` bytes, naming the
// entry: its number and its text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace front {

inline constexpr std::size_t kMaxParts = 32;
inline constexpr std::size_t kPartNameMax = 63;  // bytes of a name or a device ID
inline constexpr std::size_t kMaxPartDevices = 8;

struct Partition {
  char name[kPartNameMax + 1] = {};
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // for `-`: 0 until parts_validate knows the chip's end
  bool to_end = false;     // SIZE `-`: to the chip's end
  bool ro = false;
};

struct PartTable {
  Partition part[kMaxParts];
  std::size_t count = 0;
  char id[kPartNameMax + 1] = {};  // the chosen definition's device ID; empty when it has none
};

// Reads `text` into `table`. With several device definitions, `id` chooses one (null: there
// must be only one); a single definition without an ID is taken for any `id`. Every definition
// is checked, the chosen one kept. Refused: a malformed number or entry, an empty name or one
// without its `)`, a name that read_bytes would read as a number, `all` or `-`, a name with a
// control character or a byte above 0x7f, a name twice, a `-` before the last entry, an entry
// ending past 64 bits, anything after `ro`/`lk` but `,` or `;`, more than kMaxParts entries, an ID
// missing, repeated or not found. False leaves the table empty.
[[nodiscard]] bool parts_read(const char* text, const char* id, PartTable& table, char* why,
                              std::size_t size);

// Checks the table against the chip: offsets and ends on block boundaries, nothing past the
// chip's end, and sizes the `-` entry. `chip_bytes` 0 (not known): the boundaries are checked,
// the ends are not, and a `-` entry stays unsized (parts_end is then the end of 64 bits).
// `block_bytes` must not be 0. Naming the partition and its entry number in `why`.
[[nodiscard]] bool parts_validate(PartTable& table, std::uint64_t block_bytes,
                                  std::uint64_t chip_bytes, char* why, std::size_t size);

// The first byte past the partition.
[[nodiscard]] std::uint64_t parts_end(const Partition& p);

// The partition named `name`, or null.
[[nodiscard]] const Partition* parts_find(const PartTable& table, const char* name);

// The smallest partition holding byte `place` (a whole-chip entry only when no other holds
// it; among equal sizes the first), or null.
[[nodiscard]] const Partition* parts_at(const PartTable& table, std::uint64_t place);

// Two partitions share at least one byte.
[[nodiscard]] bool parts_overlap(const Partition& a, const Partition& b);

}  // namespace front
