// Where on the chip an operation acts, read from its arguments: a place is a number of bytes
// or a partition's name; a range is a place and a LENGTH (bytes, or `-` for the rest of the
// chip or of the partition), or a partition alone, or `all`. The partitions come from --parts
// or VANDREL_PARTS. Each reader refuses with one line naming the argument.
#pragma once

#include <cstdint>

#include "front/parts.h"
#include "front/units.h"
#include "nandtool/job.h"

namespace nandtool {

// Reads the partitions' text, before the chip is opened (null: none); false after the line,
// which names VANDREL_PARTS when the text came from it.
bool parts_begin(const char* text, const char* id, bool from_environment);
// Checks them against the chip once its geometry is known; false after the line.
bool parts_check(const Job& j);
// The table in use; count 0 without --parts.
const front::PartTable& parts();

// The sizes places are checked against: the geometry in use and the chip's size when known.
ChipBytes chip_sizes(const Job& j);

// A part of the chip in bytes, and the partition it was named by (null for a number).
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  const front::Partition* part = nullptr;
  // The partition that bounds it: the one named, or the smallest holding the byte place (or,
  // for a range, the whole range); null outside every partition.
  const front::Partition* inside = nullptr;
  bool whole_chip = false;  // `all`, or `bad` alone
  bool to_end = false;      // LENGTH `-`: to the end of the chip or of `inside`
};

// The argument's text could be a place: a number of bytes or a partition's name. Nothing said.
[[nodiscard]] bool place_text(const char* text);

// Argument i as a place on the boundary `need` asks for (a partition: its first byte).
bool place_arg(const Job& j, int i, Boundary need, Span& s);

// Arguments i and i + 1 as PLACE LENGTH, the place on `need`, the range's end on `end_need`;
// with `length` false, argument i alone as a partition or `all` (the whole chip, its size
// needed). A named partition bounds the range.
bool range_arg(const Job& j, int i, bool length, Boundary need, Boundary end_need, Span& s);

// For an operation that erases, programs or marks: with partitions, the span lies in one
// (for a number, the smallest holding it, which then bounds it: `s.part`) and touches no
// read-only one. A write's span runs to that partition's end. False after the line.
bool span_writable(const Job& j, Span& s);

}  // namespace nandtool
