// vandrel-nand info and dump, which only read: what the chip says of itself (its ID, its
// parameter page), the geometry each gives and the one in use, side by side, the chip's size
// and the boot area, for a person or as one JSON object for a script; and one page as stored.
#include <cstdint>
#include <cstdio>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "nandtool/job.h"
#include "nandtool/places.h"
#include "nandtool/ubi.h"

namespace nandtool {

namespace {

// One row of the table: a field's value from the parameter page, from the ID (0: none) and
// in use, where the one in use came from, and whether the ID could say it at all.
struct Row {
  const char* name;
  long long page;  // -1: no parameter page
  long long id;    // 0: the ID does not say
  long long used;  // -1: not known
  GeometrySource source;
  bool id_can_say;
};

// The rows stand in the order both outputs print them. Text and JSON are built from the same rows,
// so a field added here appears in both.
struct Table {
  Row rows[6];
};

// Gathers the three views of the geometry for the printing code. It reads the global nand_geometry
// for the values in use, so it must run after that has been set for this chip.
Table table_of(const Job& j) {
  const bool page = j.onfi.status == OnfiStatus::kOk;
  const OnfiInfo& p = j.onfi;
  const IdInfo& id = j.id;
  const ChipGeometryChoice& c = j.choice;
  const NandGeometry& g = nand_geometry;
  // Asks which of the sizes in use an ID could state at all. A cleared bit later turns the note on
  // a mismatch from "disagrees" into "cannot express it".
  const std::uint32_t can = id_expressible(g.pagesize, g.oobsize, g.ppb);
  // Without a checked parameter page its fields mean nothing, so -1 stands in their place and is
  // printed as a dash.
  auto from_page = [&](long long v) { return page ? v : -1; };
  // Two rows differ from the rest: "row" has no value in the ID, so its ID column is fixed at 0,
  // and "blocks" treats a count of 0 in the parameter page as no value, giving -1 just as a
  // missing page does.
  return Table{{
      {"pagesize", from_page(p.pagesize), id.pagesize, g.pagesize, c.pagesize,
       (can & kFieldPagesize) != 0},
      {"oobsize", from_page(p.oobsize), id.oobsize, g.oobsize, c.oobsize,
       (can & kFieldOobsize) != 0},
      {"ppb", from_page(p.ppb), id.ppb, g.ppb, c.ppb, (can & kFieldPpb) != 0},
      {"bus", from_page(p.bus), id.bus, g.bus, c.bus, true},
      {"row", from_page(p.row_cycles), 0, g.row, c.row, false},
      {"blocks", page && p.blocks != 0 ? static_cast<long long>(p.blocks) : -1, id.blocks, j.blocks,
       c.blocks_source, true},
  }};
}

// What a person should notice about a row: the option over the page, the ID against the value
// in use.
void row_note(const Row& r, char* out, std::size_t size) {
  // An empty string means there is nothing to note; the callers test the first character to drop
  // the column padding or the JSON key.
  out[0] = '\0';
  std::size_t used = 0;
  auto add = [&](const char* text) {
    if (used >= size) return;
    // snprintf returns the length it wanted, not what it wrote, so `used` can pass `size` when
    // text is cut; the test above then stops the next call before size - used wraps round. The
    // longest pair of notes here takes 55 characters, and both callers give 96 bytes.
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, "%s%s", used > 0 ? "; " : "", text));
  };
  // A page value of -1 is no disagreement, so it is ruled out first. With 2048 in the page and
  // 4096 given by option, the note is "given over the parameter page".
  if (r.source == GeometrySource::kGiven && r.page >= 0 && r.page != r.used) {
    add("given over the parameter page");
  }
  // Both sides must be known: 0 from the ID and -1 in use are marks, not values, and comparing
  // them would give a false note.
  if (r.id != 0 && r.used >= 0 && r.id != r.used) {
    add(r.id_can_say ? "the ID disagrees" : "the ID cannot express it");
  }
}

// `known` is passed apart from the value because the columns mark a missing value differently:
// below 0 for the page and the value in use, 0 for the ID.
void cell(char* out, std::size_t size, long long v, bool known, const char* none) {
  if (!known) {
    std::snprintf(out, size, "%s", none);
  } else {
    std::snprintf(out, size, "%lld", v);
  }
}

// "2.1" for the highest version bit the revision field sets; null for none known.
const char* onfi_version(std::uint16_t revision) {
  // The index is the bit number. Bit 0 names no version, so the loop ends at bit 1, and bits above
  // 9 are ignored. A revision of 0x003E has bits 1 to 5 set and gives "2.3".
  const char* names[] = {nullptr, "1.0", "2.0", "2.1", "2.2", "2.3", "3.0", "3.1", "3.2", "4.0"};
  for (int bit = 9; bit >= 1; --bit) {
    if (revision & (1u << bit)) return names[bit];
  }
  return nullptr;
}

// "0, 1, 2": the asynchronous timing modes a page's bit field names.
void timing_modes_text(std::uint16_t modes, char* out, std::size_t size) {
  std::size_t used = 0;
  out[0] = '\0';
  // The test on `used` keeps size - used from wrapping once text has been cut. A field of 0x001F
  // gives "0, 1, 2, 3, 4"; all sixteen modes take 52 characters, which fit the caller's 64 bytes.
  for (int mode = 0; mode < 16 && used < size; ++mode) {
    if ((modes & (1u << mode)) == 0) continue;
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, "%s%d", used > 0 ? ", " : "", mode));
  }
  if (used == 0) std::snprintf(out, size, "none");
}

// The page's ECC needs, said on standard error when a normal page's step falls short.
constexpr std::uint8_t kEccBitsElsewhere = 0xFF;  // in the extended parameter page
void warn_ecc_bits(const Job& j) {
  // 0xFF must be ruled out before the comparison below, or it would be read as a need for 255
  // bits.
  if (j.onfi.status != OnfiStatus::kOk || j.onfi.ecc_bits == kEccBitsElsewhere) return;
  if (j.onfi.ecc_bits <= kNormalStepStrength) return;
  say("warning: the chip needs %u ECC bits per 512 bytes; a normal page's step corrects %d",
      j.onfi.ecc_bits, kNormalStepStrength);
}

// Call it only with a known block count, or drop the result: a negative j.blocks turns into a huge
// unsigned number. Each factor is widened before multiplying, so chips of 4 GiB and more do not
// overflow. 1024 blocks of 64 pages of 2048 bytes give 134217728.
std::uint64_t chip_bytes(const Job& j) {
  return static_cast<std::uint64_t>(j.blocks) * static_cast<std::uint64_t>(nand_geometry.ppb) *
         static_cast<std::uint64_t>(nand_geometry.pagesize);
}

std::uint32_t boot_pages() {
  // Data pages alternate with parity pages, so the area takes twice the number of data pages.
  return 2 * static_cast<std::uint32_t>(boot_data_pages());
}

void text_info(const Job& j, std::FILE* out) {
  const bool page = j.onfi.status == OnfiStatus::kOk;
  const IdInfo& id = j.id;
  const NandGeometry& g = nand_geometry;
  std::fprintf(out, "manufacturer: %s\n",
               page ? j.onfi.manufacturer : "not known (no parameter page)");
  std::fprintf(out, "model: %s\n", page ? j.onfi.model : "not known (no parameter page)");
  std::fprintf(out, "id: %02x %02x %02x %02x %02x (maker 0x%02x, device 0x%02x", id.bytes[0],
               id.bytes[1], id.bytes[2], id.bytes[3], id.bytes[4], id.bytes[0], id.bytes[1]);
  if (id.chip_mib != 0) {
    std::fprintf(out, ": %u MiB, %d-bit, by the device table", id.chip_mib, id.table_bus);
  } else {
    std::fprintf(out, ": not in the device table, size unknown");
  }
  if (id.decode != IdDecode::kFourthByte) std::fprintf(out, "; %s", id_decode_text(id.decode));
  std::fprintf(out, ")\n");
  if (page) {
    const char* version = onfi_version(j.onfi.revision);
    std::fprintf(out,
                 "parameter page: copy %d of %d checks; ONFI %s; JEDEC maker 0x%02x; LUNs %u of "
                 "%u blocks; address cycles %d column, %d row; bits per cell %u\n",
                 j.onfi.copy + 1, kOnfiCopies, version != nullptr ? version : "unknown",
                 j.onfi.jedec_id, j.onfi.luns, j.onfi.blocks_per_lun, j.onfi.column_cycles,
                 j.onfi.row_cycles, j.onfi.bits_per_cell);
    char modes[64], ecc[48];
    timing_modes_text(j.onfi.timing_modes, modes, sizeof modes);
    if (j.onfi.ecc_bits == kEccBitsElsewhere) {
      std::snprintf(ecc, sizeof ecc, "in the extended parameter page");
    } else {
      std::snprintf(ecc, sizeof ecc, "%u bits per 512 bytes", j.onfi.ecc_bits);
    }
    std::fprintf(out,
                 "timings: modes %s; tPROG %u us, tBERS %u us, tR %u us at most; tCCS %u ns at "
                 "least; programs per page %u; ECC %s\n",
                 modes, j.onfi.tprog_us, j.onfi.tbers_us, j.onfi.tr_us, j.onfi.tccs_ns,
                 j.onfi.programs_per_page, ecc);
  } else {
    std::fprintf(out, "parameter page: %s\n", onfi_status_text(j.onfi.status));
  }
  std::fprintf(out, "%-12s%-16s%-10s%-10s%-16s%s\n", "geometry", "parameter page", "ID", "in use",
               "from", "note");
  const Table t = table_of(j);
  for (const Row& r : t.rows) {
    char p[24], i[24], u[24], note[96];
    cell(p, sizeof p, r.page, r.page >= 0, "-");
    // Only the name "row" begins with 'r'. The ID has no such field, so a dash stands there, where
    // another row with 0 says "unknown". A new row whose name begins with 'r' would be caught by
    // this test too, and by the one in json_info.
    cell(i, sizeof i, r.id, r.id != 0, r.name[0] == 'r' ? "-" : "unknown");
    cell(u, sizeof u, r.used, r.used >= 0, "unknown");
    row_note(r, note, sizeof note);
    // The source column is padded to 16 only when a note follows, so that a line without one does
    // not end in spaces.
    std::fprintf(out, "%-12s%-16s%-10s%-10s%-*s%s\n", r.name, p, i, u, note[0] != '\0' ? 16 : 0,
                 geometry_source_text(r.source), note);
  }
  std::fprintf(out, "layout: eccpos %d, badblockpos %d\n", g.eccpos, g.badblockpos);
  // A negative block count means the size is not known; chip_bytes may be used only on this side
  // of the test.
  if (j.blocks >= 0) {
    char bytes[32];
    format_size(chip_bytes(j), bytes, sizeof bytes);
    std::fprintf(out, "size: %lld blocks of %d pages of %d+%d bytes: %llu pages, %s of data\n",
                 static_cast<long long>(j.blocks), g.ppb, g.pagesize, g.oobsize,
                 static_cast<unsigned long long>(j.blocks) * static_cast<unsigned>(g.ppb), bytes);
  } else {
    std::fprintf(out,
                 "size: not known (no parameter page, no --blocks N): pages are checked against "
                 "what %d row bytes address, %llu pages\n",
                 g.row, static_cast<unsigned long long>(page_limit()));
  }
  // The last page decides the wording: with 64 pages a block and 64 data pages, the area ends at
  // page 127, 127 / 64 is 1, and the line says "blocks 0 to 1". With 32 data pages it ends at 63
  // and lies in block 0 alone.
  const std::uint32_t last = boot_pages() - 1;
  std::fprintf(out,
               "boot area: pages 0 to %u (data the even ones, parity the odd), in block%s 0%s; a "
               "run from 0 goes on at page %u (%s)\n",
               last, last / g.ppb > 0 ? "s" : "", last / g.ppb > 0 ? " to 1" : "", 2 * g.ppb,
               offset_text(2 * std::uint64_t{static_cast<std::uint32_t>(g.ppb)} *
                           static_cast<std::uint32_t>(g.pagesize))
                   .text);
  char leb[32];
  format_size(ubi_leb_size(), leb, sizeof leb);
  std::fprintf(out,
               "UBI: VID header offset %u, data offset %u, LEB size %u bytes (%s), at most %u "
               "volumes\n",
               ubi_vid_offset(), ubi_data_offset(), ubi_leb_size(), leb, kUbiMaxVolumes);
}

// A partition's blocks for UBI; none for one without a known end, nor under a geometry in
// doubt, whose whole-page reads could run past the chip's pages.
UbiFigures part_ubi(const Job& j, const front::Partition& p) {
  // The leading :: is needed: the chip_bytes above, which takes a Job, hides the global function
  // of that name. Its `block` is the divisor that turns byte offsets into block numbers.
  const std::uint64_t block = ::chip_bytes(-1).block;
  UbiFigures f;
  // Returning here skips the chip reads altogether. The callers take `valid` of 0 as no UBI to
  // report, so the text leaves its line out and the JSON prints null.
  if (front::parts_end(p) == UINT64_MAX || j.doubt[0] != '\0') return f;
  // The arguments are the first block and the number of blocks. With blocks of 0x20000 bytes, a
  // partition from 0x40000 to 0x140000 gives 2 and 8.
  ubi_figures(p.offset / block, (front::parts_end(p) - p.offset) / block, f);
  return f;
}

// Each partition's bad blocks: their offsets, as many as the line holds, and the count.
struct PartBad {
  char text[160];
  std::uint32_t count;
  bool known;
};
// Without the chip's size no partition is tested: a block past the chip's unknown end would
// be taken at the low address bits, and a low block's marker said to be its own. The test
// stops at a signal too (`known` false then).
PartBad part_bad(const Job& j, const front::Partition& p, bool json) {
  // The zeroed text matters: with no bad block nothing is written to it, and the JSON puts it
  // between brackets as it is, giving an empty list.
  PartBad b{};
  const std::uint64_t block = ::chip_bytes(-1).block;
  std::size_t used = 0;
  b.known = j.blocks >= 0 && front::parts_end(p) != UINT64_MAX;
  for (std::uint64_t at = p.offset; b.known && at < front::parts_end(p); at += block) {
    if (stop_signal() != 0) {
      // A count from a test cut short is not used: with `known` false the text says the blocks
      // were not tested, and the JSON gives null for count and offsets alike.
      b.known = false;
      break;
    }
    if (nand_is_bad_block(static_cast<std::int32_t>(at / block)) == 0) continue;
    // The 24 bytes are room for one more entry; a 64-bit decimal number with its comma and the
    // closing zero takes 22 at most. Once fewer remain, `used` no longer changes, so the list
    // holds the lowest offsets without a gap.
    if (used + 24 < sizeof b.text) {
      // JSON wants plain decimal offsets parted by commas, the text readable ones parted by
      // spaces. Two bad blocks at 131072 and 262144 give "131072,262144".
      const int n = json
                        ? std::snprintf(b.text + used, sizeof b.text - used, "%s%llu",
                                        b.count > 0 ? "," : "", static_cast<unsigned long long>(at))
                        : std::snprintf(b.text + used, sizeof b.text - used, "%s%s",
                                        b.count > 0 ? " " : "", offset_text(at).text);
      used += static_cast<std::size_t>(n);
    }
    // This stands outside the room test, so the count includes bad blocks whose offsets no longer
    // fit; it can be larger than the number of offsets listed.
    ++b.count;
  }
  return b;
}

// The partitions --parts gave: where each lies, its blocks, its bad blocks, and which others
// share bytes with it.
void text_partitions(const Job& j, std::FILE* out) {
  const front::PartTable& t = parts();
  const std::uint64_t block = ::chip_bytes(-1).block;
  for (std::size_t i = 0; i < t.count; ++i) {
    const front::Partition& p = t.part[i];
    // The markers are tested before anything is printed for this partition, so its line starts
    // only when the answer is there.
    const PartBad bad = part_bad(j, p, false);
    // An end of UINT64_MAX marks a partition that runs to the end of a chip of unknown size;
    // dividing it would print a last block that means nothing. In the other branch the end is
    // exclusive, hence the 1 taken off: 0x40000 to 0x140000 with blocks of 0x20000 bytes prints
    // "blocks 2 to 9".
    if (front::parts_end(p) == UINT64_MAX) {
      std::fprintf(out,
                   "partition %s: the rest of the chip from %s, blocks %llu to the chip's end "
                   "(its size is not known: --blocks N)%s; ",
                   p.name, offset_text(p.offset).text,
                   static_cast<unsigned long long>(p.offset / block), p.ro ? ", read-only" : "");
    } else {
      std::fprintf(out, "partition %s: %s at %s, blocks %llu to %llu%s; ", p.name,
                   size_text(p.size).text, offset_text(p.offset).text,
                   static_cast<unsigned long long>(p.offset / block),
                   static_cast<unsigned long long>(front::parts_end(p) / block - 1),
                   p.ro ? ", read-only" : "");
    }
    if (!bad.known) {
      // The reason is given only for a partition with a known end. One without an end has already
      // said above that the size is not known, and a test stopped by a signal gets the short form.
      std::fputs(j.blocks < 0 && front::parts_end(p) != UINT64_MAX
                     ? "bad blocks not tested (the chip's size is not known: --blocks N)"
                     : "bad blocks not tested",
                 out);
    } else if (bad.count == 0) {
      std::fputs("no bad blocks", out);
    } else {
      std::fprintf(out, "%u bad block%s at %s", bad.count, bad.count > 1 ? "s" : "", bad.text);
    }
    for (std::size_t k = 0; k < t.count; ++k) {
      if (k != i && front::parts_overlap(p, t.part[k])) {
        std::fprintf(out, "; overlaps %s", t.part[k].name);
      }
    }
    std::fputc('\n', out);
    const UbiFigures u = part_ubi(j, p);
    if (u.valid == 0) continue;
    std::fprintf(out,
                 "partition %s: UBI: %u of its %u good blocks with a valid erase-counter header, "
                 "erase counters least %llu, mean %llu, largest %llu; %u with a VID header (the "
                 "volume table's included)\n",
                 p.name, u.valid, u.good, static_cast<unsigned long long>(u.least),
                 static_cast<unsigned long long>(u.mean), static_cast<unsigned long long>(u.most),
                 u.vid);
  }
}

// A JSON string: quotes, backslashes and control characters escaped.
void json_string(std::FILE* out, const char* s) {
  std::fputc('"', out);
  for (; *s != '\0'; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      std::fprintf(out, "\\%c", c);
    } else if (c < 0x20 || c == 0x7F) {
      std::fprintf(out, "\\u%04x", c);
    } else {
      std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

void json_number_or_null(std::FILE* out, long long v, bool known) {
  if (known) {
    std::fprintf(out, "%lld", v);
  } else {
    std::fputs("null", out);
  }
}

// What a copy of the chip needs beyond its ID: the parameter page as read, and the blocks that
// test bad (read from the chip, when its size is known and the row bytes reach all of it).
void json_capture(const Job& j, std::FILE* out) {
  // The text begins with a comma, so this must follow another member of the open object, and it
  // leaves that object open for the partitions.
  std::fputs(",\"parameter_page_bytes\":", out);
  if (j.onfi.status == OnfiStatus::kOk) {
    std::fputc('"', out);
    for (const std::uint8_t b : j.onfi.bytes) std::fprintf(out, "%02x", b);
    std::fputc('"', out);
  } else {
    std::fputs("null", out);
  }
  std::fputs(",\"bad_blocks\":", out);
  const std::uint64_t blocks = j.blocks >= 0 ? static_cast<std::uint64_t>(j.blocks) : 0;
  // Null means the blocks were not tested, which differs from an empty list, where no block tested
  // bad.
  if (j.blocks < 0 || blocks * static_cast<std::uint64_t>(nand_geometry.ppb) > page_limit()) {
    std::fputs("null", out);
    return;
  }
  const char* separator = "";
  std::fputc('[', out);
  // After a signal the list is still closed, so the JSON stays well formed though it may be short;
  // produce_info then returns false.
  for (std::uint64_t b = 0; b < blocks && stop_signal() == 0; ++b) {
    if (nand_is_bad_block(static_cast<std::int32_t>(b)) == 0) continue;
    std::fprintf(out, "%s%llu", separator, static_cast<unsigned long long>(b));
    separator = ",";
  }
  std::fputc(']', out);
}

void json_info(const Job& j, std::FILE* out) {
  const bool page = j.onfi.status == OnfiStatus::kOk;
  const OnfiInfo& p = j.onfi;
  const IdInfo& id = j.id;
  const NandGeometry& g = nand_geometry;
  std::fputs("{\"manufacturer\":", out);
  // Both arms of ?: must have the same type here: json_string returns void, so the int from fputs
  // is cast to void.
  page ? json_string(out, p.manufacturer) : (void)std::fputs("null", out);
  std::fputs(",\"model\":", out);
  page ? json_string(out, p.model) : (void)std::fputs("null", out);
  std::fprintf(out, ",\"id\":[%u,%u,%u,%u,%u]", id.bytes[0], id.bytes[1], id.bytes[2], id.bytes[3],
               id.bytes[4]);
  std::fputs(",\"parameter_page\":{\"status\":", out);
  json_string(out, onfi_status_text(p.status));
  if (page) {
    const char* version = onfi_version(p.revision);
    std::fprintf(out, ",\"copy\":%d,\"revision\":%u,\"version\":", p.copy, p.revision);
    version != nullptr ? json_string(out, version) : (void)std::fputs("null", out);
    std::fprintf(out,
                 ",\"features\":%u,\"jedec_id\":%u,\"pagesize\":%u,\"oobsize\":%u,\"ppb\":%u,"
                 "\"blocks_per_lun\":%u,\"luns\":%u,\"blocks\":",
                 p.features, p.jedec_id, p.pagesize, p.oobsize, p.ppb, p.blocks_per_lun, p.luns);
    json_number_or_null(out, p.blocks, p.blocks != 0);
    std::fprintf(out, ",\"bus\":%d,\"row_cycles\":%d,\"column_cycles\":%d,\"bits_per_cell\":%u",
                 p.bus, p.row_cycles, p.column_cycles, p.bits_per_cell);
    std::fprintf(out,
                 ",\"timing_modes\":%u,\"tprog_us\":%u,\"tbers_us\":%u,\"tr_us\":%u,"
                 "\"tccs_ns\":%u,\"programs_per_page\":%u,\"ecc_bits\":%u",
                 p.timing_modes, p.tprog_us, p.tbers_us, p.tr_us, p.tccs_ns, p.programs_per_page,
                 p.ecc_bits);
  }
  std::fputs("}", out);
  std::fprintf(out, ",\"id_decoded\":{\"short\":%s,\"chip_mib\":", id.short_id ? "true" : "false");
  json_number_or_null(out, id.chip_mib, id.chip_mib != 0);
  const Table t = table_of(j);
  for (const Row& r : t.rows) {
    // This loop puts a comma before each name, because "chip_mib" always stands ahead of it. The
    // loops below open their own objects and need the `first` flag instead.
    if (r.name[0] == 'r') continue;  // the ID has no row cycles
    std::fprintf(out, ",\"%s\":", r.name);
    json_number_or_null(out, r.id, r.id != 0);
  }
  std::fputs("},\"geometry\":{", out);
  bool first = true;
  for (const Row& r : t.rows) {
    std::fprintf(out, "%s\"%s\":", first ? "" : ",", r.name);
    json_number_or_null(out, r.used, r.used >= 0);
    first = false;
  }
  std::fprintf(out, ",\"eccpos\":%d,\"badblockpos\":%d},\"sources\":{", g.eccpos, g.badblockpos);
  first = true;
  for (const Row& r : t.rows) {
    std::fprintf(out, "%s\"%s\":", first ? "" : ",", r.name);
    json_string(out, geometry_source_text(r.source));
    first = false;
  }
  std::fputs("},\"notes\":{", out);
  first = true;
  // Only rows with something to note get a key, so the object is empty when nothing stands out.
  for (const Row& r : t.rows) {
    char note[96];
    row_note(r, note, sizeof note);
    if (note[0] == '\0') continue;
    std::fprintf(out, "%s\"%s\":", first ? "" : ",", r.name);
    json_string(out, note);
    first = false;
  }
  std::fputs("},\"size_bytes\":", out);
  // The product is computed even when the block count is negative; the last argument then discards
  // it and prints null.
  json_number_or_null(out, static_cast<long long>(chip_bytes(j)), j.blocks >= 0);
  std::fprintf(out, ",\"pages\":");
  json_number_or_null(out, j.blocks * g.ppb, j.blocks >= 0);
  std::fprintf(out,
               ",\"row_pages\":%llu,\"boot_area\":{\"first_page\":0,\"last_page\":%u,"
               "\"data_pages\":%d,\"run_goes_on_at\":%d}",
               static_cast<unsigned long long>(page_limit()), boot_pages() - 1, boot_data_pages(),
               2 * g.ppb);
  std::fprintf(out,
               ",\"ubi\":{\"vid_hdr_offset\":%u,\"data_offset\":%u,\"leb_size\":%u,"
               "\"max_volumes\":%u}",
               ubi_vid_offset(), ubi_data_offset(), ubi_leb_size(), kUbiMaxVolumes);
  json_capture(j, out);
  std::fputs(",\"partitions\":[", out);
  const front::PartTable& pt = parts();
  for (std::size_t i = 0; i < pt.count; ++i) {
    const front::Partition& p = pt.part[i];
    std::fputs(i > 0 ? ",{\"name\":" : "{\"name\":", out);
    json_string(out, p.name);
    // Here too the chip is read before the bad-block figures are printed; the name is already
    // written by then.
    const PartBad bad = part_bad(j, p, true);
    std::fprintf(out, ",\"offset\":%llu,\"size\":", static_cast<unsigned long long>(p.offset));
    json_number_or_null(out, static_cast<long long>(p.size), front::parts_end(p) != UINT64_MAX);
    std::fprintf(out, ",\"ro\":%s,\"bad_blocks\":", p.ro ? "true" : "false");
    json_number_or_null(out, bad.count, bad.known);
    // The brackets go with a known result only, so an untested partition has a bare null where a
    // tested one has a list.
    std::fprintf(out, ",\"bad_offsets\":%s%s%s,\"overlaps\":[", bad.known ? "[" : "",
                 bad.known ? bad.text : "null", bad.known ? "]" : "");
    bool first = true;
    for (std::size_t k = 0; k < pt.count; ++k) {
      if (k == i || !front::parts_overlap(p, pt.part[k])) continue;
      if (!first) std::fputc(',', out);
      json_string(out, pt.part[k].name);
      first = false;
    }
    const UbiFigures u = part_ubi(j, p);
    // Both ways out first close the "overlaps" list and in the end the partition's object; a
    // change to one must be made to the other.
    if (u.valid == 0) {
      std::fputs("],\"ubi\":null}", out);
      continue;
    }
    std::fprintf(out,
                 "],\"ubi\":{\"good_blocks\":%u,\"valid_headers\":%u,\"ec_least\":%llu,"
                 "\"ec_mean\":%llu,\"ec_largest\":%llu,\"vid_headers\":%u}}",
                 u.good, u.valid, static_cast<unsigned long long>(u.least),
                 static_cast<unsigned long long>(u.mean), static_cast<unsigned long long>(u.most),
                 u.vid);
  }
  std::fputs("]}\n", out);
}

// The spare bytes a transfer moves: a 16-bit bus carries no odd last byte.
std::uint32_t moved_spare() {
  const std::uint32_t oob = static_cast<std::uint32_t>(nand_geometry.oobsize);
  // Clearing the lowest bit rounds down to whole 16-bit words: 27 spare bytes become 26, and 64
  // stay 64.
  return nand_geometry.bus == 8 ? oob : oob & ~1u;
}

void dump_bytes(std::FILE* out, const char* area, const std::uint8_t* bytes, std::uint32_t n,
                std::uint32_t offset) {
  // Sixteen bytes go on a line, the last one shorter when n is no multiple of 16. `offset` shifts
  // only the printed column, not the bytes read, so after 2048 main bytes the spare lines start at
  // 0800.
  for (std::uint32_t i = 0; i < n; i += 16) {
    std::fprintf(out, "%-5s %04x ", area, offset + i);
    for (std::uint32_t k = i; k < n && k < i + 16; ++k) std::fprintf(out, " %02x", bytes[k]);
    std::fputc('\n', out);
  }
}

}  // namespace

// Carries the page number from op_dump to produce_dump, which is handed only the job and the
// stream; it must be set before text_product is called.
std::uint64_t dump_page = 0;

bool produce_dump(Job& j, std::FILE* out) {
  // Main area and spare area as stored, in the image layout: 8192 + 512 bytes at the most.
  std::uint8_t main[8192];
  std::uint8_t spare[kSpareBufferSize];
  const std::uint32_t page = static_cast<std::uint32_t>(dump_page);
  const std::uint32_t size = static_cast<std::uint32_t>(nand_geometry.pagesize);
  (void)nand_read_page_raw(main, page);
  (void)nand_read_spare(spare, static_cast<std::int32_t>(moved_spare()), page);
  // The page is widened before multiplying: page 2097152 of 2048 bytes lies at 4 GiB, which 32
  // bits cannot hold.
  std::fprintf(out, "page %u at %s: %u main bytes, %u spare bytes, as stored (no ECC)\n", page,
               offset_text(std::uint64_t{page} * size).text, size, moved_spare());
  dump_bytes(out, "main", main, size, 0);
  dump_bytes(out, "spare", spare, moved_spare(), size);
  j.tally.pages = 1;
  // The results of the two reads are dropped above, so the return value rests on the timeout check
  // alone.
  return no_timeouts(j);
}

int op_info(Job& j) {
  return text_product(j, produce_info, SummaryKind::kNone, identified_in_time);
}

int op_dump(Job& j) {
  Span s;
  // A place that is refused returns before dump_page is touched. The offset is then divided into a
  // page number: 0x1000 with pages of 2048 bytes is page 2.
  if (!place_arg(j, 0, Boundary::page, s)) return kUsage;
  dump_page = s.offset / static_cast<std::uint64_t>(nand_geometry.pagesize);
  return text_product(j, produce_dump, SummaryKind::kRun);
}

bool produce_info(Job& j, std::FILE* out) {
  warn_ecc_bits(j);
  // json_info writes the partitions itself, inside its one object, while the text form needs the
  // second call for them.
  if (j.json) {
    json_info(j, out);
  } else {
    text_info(j, out);
    text_partitions(j, out);
  }
  // The markers' tests stop at the first signal: what they found so far is no whole answer.
  if (stop_signal() == 0) return true;
  say("info: interrupted while it tested the blocks' markers: what it printed is cut short");
  return false;
}

// What a chip said while its line stayed busy is not what it is: shown, and not passed.
bool identified_in_time(Job& j) {
  if (j.identify_timeouts == 0) return true;
  say("info: the chip's ready line stayed busy while it was identified (%u waits gave up): what "
      "it said may not be what it is",
      j.identify_timeouts);
  return false;
}

}  // namespace nandtool
