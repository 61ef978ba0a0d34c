/*
 * Turns operation arguments into byte spans on the chip and decides whether a span may be changed.
 * The partition table is shared by all of it: parts_begin fills it before the geometry is known,
 * parts_check tests it against the chip, and the readers then look names and offsets up in it.
 * range_arg builds on place_arg, and span_writable takes the resulting span to settle its
 * partition and refuse read-only ones. Ends are exclusive throughout; a chip size of 0 and a
 * partition end of UINT64_MAX both mean not known.
 */
#include "nandtool/places.h"

#include <cstdio>
#include <cstring>

#include "nand/geometry.h"

namespace nandtool {

namespace {

// Spans hold pointers into this table, so a new parts_begin makes those taken earlier stale.
front::PartTable table;
// Where the table's text came from, for its refusals: a variable set long ago is easily
// forgotten.
const char* table_source = "partitions";

bool is_whole(const char* text) {
  return std::strcmp(text, "all") == 0;
}

// The smallest partition that holds every byte of [offset, end), or null.
const front::Partition* holding(std::uint64_t offset, std::uint64_t end) {
  const front::Partition* best = nullptr;
  for (std::size_t i = 0; i < table.count; ++i) {
    const front::Partition& p = table.part[i];
    // An end equal to the partition's end still fits, both being exclusive.
    if (offset < p.offset || end > front::parts_end(p)) continue;
    if (best == nullptr || p.size < best->size) best = &p;
  }
  return best;
}

void refuse(const Job& j, const char* why) {
  say("%s: %s", j.op, why);
}

// Without the chip's size the row bytes bound the places: past them a page would be taken cut.
bool addressed(const Job& j, std::uint64_t place) {
  const std::uint64_t limit = page_limit();
  // Compares page numbers: with 2048-byte pages, place 4096 is page 2 and needs a limit of at
  // least 3.
  if (place / chip_sizes(j).page < limit) return true;
  say("%s: %s lies past the pages %d row bytes address (%s)", j.op, offset_text(place).text,
      nand_geometry.row, size_text(limit * chip_sizes(j).page).text);
  return false;
}

}  // namespace

bool parts_begin(const char* text, const char* id, bool from_environment) {
  // Cleared first, so that a run without partitions does not inherit those of an earlier run in
  // the same process.
  table = front::PartTable{};
  table_source = from_environment ? "partitions (VANDREL_PARTS)" : "partitions";
  if (text == nullptr) {
    if (id == nullptr) return true;
    say("--parts-id: there are no partitions (--parts or VANDREL_PARTS)");
    return false;
  }
  char why[256];
  if (front::parts_read(text, id, table, why, sizeof why)) return true;
  say("%s: %s", table_source, why);
  return false;
}

bool parts_check(const Job& j) {
  if (table.count == 0) return true;
  const ChipBytes c = chip_sizes(j);
  char why[256];
  if (front::parts_validate(table, c.block, c.chip, why, sizeof why)) return true;
  say("%s: %s", table_source, why);
  return false;
}

const front::PartTable& parts() {
  return table;
}

ChipBytes chip_sizes(const Job& j) {
  return chip_bytes(j.blocks);
}

bool place_text(const char* text) {
  std::uint64_t bytes = 0;
  // The reason is thrown away, as this test prints nothing.
  char why[8];
  return front::parts_find(table, text) != nullptr || read_bytes(text, bytes, why, sizeof why);
}

bool place_arg(const Job& j, int i, Boundary need, Span& s) {
  const char* text = j.args[i];
  s = Span{};
  // Names are tried before numbers, so a partition whose name also reads as a number wins. `need`
  // is tested only for numbers.
  if ((s.part = front::parts_find(table, text)) != nullptr) {
    s.offset = s.part->offset;
    s.inside = s.part;
    if (front::parts_end(*s.part) != UINT64_MAX) return true;
    say("%s: partition %s runs to the chip's end, and the chip's size is not known (it has no "
        "parameter page that checks): give --blocks N",
        j.op, s.part->name);
    return false;
  }
  char why[256];
  if (!read_bytes(text, s.offset, why, sizeof why)) {
    // With partitions in use the text may be a mistyped name, so the number reader's reason is
    // replaced by one that covers both.
    if (table.count != 0) {
      std::snprintf(why, sizeof why, "%s is neither a number of bytes nor a partition's name",
                    quoted_text(text, std::strlen(text)).text);
    }
    refuse(j, why);
    return false;
  }
  const ChipBytes c = chip_sizes(j);
  if (refuse_place(s.offset, text, need, c, why, sizeof why)) {
    refuse(j, why);
    return false;
  }
  // s.part stays null even if the number is a partition's first byte. That difference lets
  // range_arg and span_writable choose a larger partition for a number, but not for a name.
  s.inside = front::parts_at(table, s.offset);
  return addressed(j, s.offset);
}

bool range_arg(const Job& j, int i, bool length, Boundary need, Boundary end_need, Span& s) {
  const ChipBytes c = chip_sizes(j);
  char why[256];
  if (!length && is_whole(j.args[i])) {
    s = Span{};
    s.whole_chip = true;
    if (c.chip != 0) {
      s.length = c.chip;
      return true;
    }
    say("%s: all: the chip's size is not known (it has no parameter page that checks): give "
        "--blocks N",
        j.op);
    return false;
  }
  // With `length` true the caller must have made sure that argument i + 1 exists, as it is read
  // below.
  if (!place_arg(j, i, need, s)) return false;
  if (!length) {
    if (s.part != nullptr) {
      s.length = s.part->size;
      return true;
    }
    say("%s: %s alone: give LENGTH too, or %sall", j.op, j.args[i],
        table.count != 0 ? "a partition's name, or " : "");
    return false;
  }
  const char* text = j.args[i + 1];
  if (std::strcmp(text, "-") == 0) {
    // From 0x20000 in a partition ending at 0x80000, `-` gives a length of 0x60000. Outside any
    // partition the chip's size is the end.
    const std::uint64_t end = s.inside != nullptr ? front::parts_end(*s.inside) : c.chip;
    if (end == 0 || end == UINT64_MAX) {
      say("%s: LENGTH -: the chip's size is not known (it has no parameter page that checks): "
          "give LENGTH, or --blocks N",
          j.op);
      return false;
    }
    s.length = end - s.offset;
    s.to_end = true;
    return true;
  }
  // The range is tested only once the number has been read; either step leaves its reason in
  // `why`.
  if (!read_bytes(text, s.length, why, sizeof why) ||
      refuse_range(s.offset, s.length, end_need, c, why, sizeof why, text)) {
    say("%s: LENGTH: %s", j.op, why);
    return false;
  }
  // Refused before the next step, where a length of 0 would make the last byte wrap or fall before
  // the place.
  if (s.length == 0) {
    say("%s: LENGTH %s: a range of no bytes, nothing to do", j.op, text);
    return false;
  }
  if (!addressed(j, s.offset + s.length - 1)) return false;
  // A byte place inside a partition is bounded by it, unless a larger one (a whole-chip
  // entry) holds the whole range. What erases, programs or marks says so by its own rules.
  if (s.part == nullptr && s.inside != nullptr && !j.changes_chip) {
    // With partitions 0 to 0x40000 and 0 to 0x100000, place 0 and length 0x80000 overrun the
    // smaller one; the larger holds the range and becomes its bound.
    const front::Partition* all = holding(s.offset, s.offset + s.length);
    if (all != nullptr) {
      s.inside = all;
      return true;
    }
  }
  if (s.inside == nullptr || s.offset + s.length <= front::parts_end(*s.inside)) return true;
  // A range given by number that overruns is let through here for span_writable to judge.
  if (s.part == nullptr && j.changes_chip) return true;
  say("%s: %s from %s runs past partition %s's end at %s", j.op, size_text(s.length).text,
      s.part != nullptr ? s.part->name : offset_text(s.offset).text, s.inside->name,
      offset_text(front::parts_end(*s.inside)).text);
  return false;
}

bool span_writable(const Job& j, Span& s) {
  if (table.count == 0) return true;
  // `all` belongs to no single partition, so it skips this search and meets only the read-only
  // test. It must carry its length, since s.part stays null.
  if (!s.whole_chip && s.part == nullptr) {
    // Length 0 means an extent not known yet, such as a restore from a pipe; one byte is enough to
    // find the partition.
    const std::uint64_t end = s.offset + (s.length != 0 ? s.length : 1);
    s.part = holding(s.offset, end);
    if (s.part == nullptr) {
      if (s.length <= 1 || front::parts_at(table, s.offset) == nullptr) {
        say("%s: %s lies in no partition", j.op, offset_text(s.offset).text);
      } else {
        say("%s: %s from %s does not lie in one partition", j.op, size_text(s.length).text,
            offset_text(s.offset).text);
      }
      return false;
    }
  }
  // A write runs to its partition's end, however far its data reach.
  const std::uint64_t end = s.length != 0 ? s.offset + s.length : front::parts_end(*s.part);
  // The whole table is searched because partitions may overlap, so a read-only one can touch a
  // span whose own partition is writable. A span ending at 0x40000 does not touch a partition that
  // starts there.
  for (std::size_t k = 0; k < table.count; ++k) {
    const front::Partition& p = table.part[k];
    if (!p.ro || s.offset >= front::parts_end(p) || end <= p.offset) continue;
    say("%s: partition %s is read-only (ro)", j.op, p.name);
    return false;
  }
  return true;
}

}  // namespace nandtool
