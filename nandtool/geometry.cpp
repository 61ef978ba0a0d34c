// vandrel-nand's geometry: what the chip says of itself, what the command line gave, the one
// taken from both, and the checks that keep an operation from erasing, programming or marking
// by a geometry the chip does not agree with. Touches no register but the identification's.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/ident.h"
#include "nand/hw/raw.h"
#include "nand/run/run.h"
#include "nandtool/job.h"

namespace nandtool {

namespace {

// How a refusal names a geometry value: by its option, or as the parameter page's when it
// came from there (an option given would have taken its place).
Labels labels_of(const ChipGeometryChoice& c) {
  Labels l;
  const GeometrySource page = GeometrySource::kParameterPage;
  if (c.pagesize == page) l.pagesize = "the parameter page's pagesize";
  if (c.ppb == page) l.ppb = "the parameter page's ppb";
  if (c.oobsize == page) l.oobsize = "the parameter page's oobsize";
  if (c.row == page) l.row = "the parameter page's row cycles";
  if (c.bus == page) l.bus = "the parameter page's bus";
  return l;
}

// What the ID says of a field, 0 when it says nothing.
std::int64_t id_field(const IdInfo& id, std::uint32_t field, std::int64_t value) {
  return (id.known & field) != 0 ? value : 0;
}

// The row cycles a chip of the ID's size takes: the fewest bytes that address its every page,
// at least two. 0 when the ID gives no size or page size.
std::int64_t id_row_cycles(const IdInfo& id) {
  if (id.chip_mib == 0 || id_field(id, kFieldPagesize, id.pagesize) <= 0) return 0;
  const std::uint64_t pages = (std::uint64_t{id.chip_mib} << 20) / std::uint64_t(id.pagesize);
  std::int64_t bytes = 2;
  while (bytes < 4 && (pages - 1) >> (8 * bytes) != 0) ++bytes;
  return bytes;
}

// One field of the geometry as each source has it, in the order the messages name them.
struct Field {
  const char* name;
  std::uint32_t bit;
  std::int64_t used;  // in use
  std::int64_t page;  // the parameter page's; -1 when it has none
  std::int64_t id;    // what the ID decodes to; 0 when it says nothing
  bool id_can_say;    // the ID's convention has a code for the value in use
};

struct Fields {
  Field f[6];
};

Fields fields_of(const Job& j) {
  const NandGeometry& g = nand_geometry;
  const OnfiInfo& p = j.onfi;
  const IdInfo& id = j.id;
  // A small-page chip's ID names its device, whose geometry is one; a fourth byte has codes for
  // some values only.
  const std::uint32_t can = id.decode == IdDecode::kSmallPage
                                ? kChipFields
                                : id_expressible(g.pagesize, g.oobsize, g.ppb);
  return Fields{{
      {"pagesize", kFieldPagesize, g.pagesize, p.pagesize,
       id_field(id, kFieldPagesize, id.pagesize), (can & kFieldPagesize) != 0},
      {"ppb", kFieldPpb, g.ppb, p.ppb, id_field(id, kFieldPpb, id.ppb), (can & kFieldPpb) != 0},
      {"bus", kFieldBus, g.bus, p.bus, id_field(id, kFieldBus, id.bus), true},
      {"oobsize", kFieldOobsize, g.oobsize, p.oobsize, id_field(id, kFieldOobsize, id.oobsize),
       (can & kFieldOobsize) != 0},
      {"row", kFieldRow, g.row, p.row_cycles, id_row_cycles(id), true},
      {"blocks", kFieldBlocks, j.given.blocks, p.blocks != 0 ? p.blocks : -1,
       id_field(id, kFieldBlocks, id.blocks), true},
  }};
}

// Text gathered into a fixed buffer, cut at its end.
struct Text {
  char s[400];
  std::size_t used = 0;
  [[gnu::format(printf, 2, 3)]] void add(const char* format, ...);
};

void Text::add(const char* format, ...) {
  if (used >= sizeof s) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(s + used, sizeof s - used, format, args);
  va_end(args);
  if (n > 0) used += static_cast<std::size_t>(n);
}

const char* sep(const Text& t) {
  return t.used > 0 ? ", " : "";
}

// With a parameter page that checks: the given fields it contradicts. Refused for an
// operation that changes the chip unless --force-geometry; warned of for one that reads.
int check_against_page(Job& j) {
  Text list;
  list.s[0] = '\0';
  const Fields all = fields_of(j);
  for (const Field& f : all.f) {
    const bool relied = (f.bit & (j.relies | kFieldBlocks)) != 0;
    if (!relied || (j.given.fields & f.bit) == 0 || f.page < 0 || f.page == f.used) continue;
    list.add("%s--%s %lld (the page: %lld)", sep(list), f.name, static_cast<long long>(f.used),
             static_cast<long long>(f.page));
  }
  if (list.used == 0 || j.force_geometry) return kDone;
  // A backup by another geometry than the chip's would be of another layout.
  if (j.changes_chip || j.raw) {
    say("%s: the options contradict the parameter page: %s; --force-geometry goes ahead by the "
        "options",
        j.op, list.s);
    return kUsage;
  }
  std::snprintf(j.doubt, sizeof j.doubt, "the options contradict the parameter page: %s", list.s);
  return kDone;
}

// Without a parameter page: each field relied on given, or confirmed by the ID's decode. A
// field the ID does not confirm refuses an operation that changes the chip, naming what to
// give, and is warned of for one that reads; a given value the ID contradicts is warned of.
int check_against_id(Job& j) {
  Text says, nothing, give, doubt, contradicts;
  says.s[0] = nothing.s[0] = give.s[0] = doubt.s[0] = contradicts.s[0] = '\0';
  const Fields all = fields_of(j);
  for (const Field& f : all.f) {
    const long long used = f.used, id = f.id;
    if ((j.given.fields & f.bit) != 0) {
      if (f.id != 0 && f.id_can_say && f.id != f.used) {
        contradicts.add("%s--%s %lld (the ID: %lld)", sep(contradicts), f.name, used, id);
      }
      continue;
    }
    if ((f.bit & j.relies) == 0 || (f.id != 0 && f.id == f.used)) continue;
    give.add("%s--%s ", give.used > 0 ? " " : "", f.name);
    if (f.id != 0) {
      says.add("%s%s %lld", sep(says), f.name, id);
      give.add("%lld", id);
      doubt.add("%s%s %lld (the ID: %lld)", sep(doubt), f.name, used, id);
    } else {
      nothing.add("%s%s", sep(nothing), f.name);
      give.add("N");
      doubt.add("%s%s %lld (the ID: nothing)", sep(doubt), f.name, used);
    }
  }
  const char* lead = onfi_status_text(j.onfi.status);
  if (give.used > 0 && j.changes_chip) {
    Text what;
    what.s[0] = '\0';
    if (says.used > 0) what.add("the ID says %s", says.s);
    if (nothing.used > 0) {
      what.add("%snothing of %s", says.used > 0 ? " and " : "the ID says ", nothing.s);
    }
    say("%s: %s; %s; give %s", j.op, lead, what.s, give.s);
    return kUsage;
  }
  if (contradicts.used > 0 && j.raw && !j.force_geometry) {
    say("%s: the options contradict the ID: %s; --force-geometry goes ahead by the options", j.op,
        contradicts.s);
    return kUsage;
  }
  Text line;
  line.s[0] = '\0';
  if (doubt.used > 0) line.add("%s; the ID does not confirm %s", lead, doubt.s);
  if (contradicts.used > 0) {
    line.add("%sthe options contradict the ID: %s", line.used > 0 ? "; " : "", contradicts.s);
  }
  std::snprintf(j.doubt, sizeof j.doubt, "%s", line.s);
  return kDone;
}

// Without a parameter page: a given block count whose blocks hold more than the chip's size
// by its device byte would reach past the chip's end, where a real chip takes the low address
// bits and so the first blocks. Refused for an operation that changes the chip unless
// --force-geometry; warned of otherwise.
int check_against_device(Job& j) {
  if (j.choice.blocks_source != GeometrySource::kGiven || j.id.chip_mib == 0) return kDone;
  const NandGeometry& g = nand_geometry;
  const std::uint64_t block_bytes = std::uint64_t(g.ppb) * std::uint64_t(g.pagesize);
  const std::uint64_t chip_bytes = std::uint64_t{j.id.chip_mib} << 20;
  if (std::uint64_t{j.choice.blocks} * block_bytes <= chip_bytes) return kDone;
  char given[32], chip[32];
  format_size(std::uint64_t{j.choice.blocks} * block_bytes, given, sizeof given);
  format_size(chip_bytes, chip, sizeof chip);
  Text what;
  what.s[0] = '\0';
  what.add(
      "--blocks %u of %d pages of %d bytes (%s) is more than the chip holds by its ID "
      "(device 0x%02x: %s, %llu such blocks)",
      j.choice.blocks, g.ppb, g.pagesize, given, j.id.bytes[1], chip,
      static_cast<unsigned long long>(chip_bytes / block_bytes));
  if (j.changes_chip && !j.force_geometry) {
    say("%s: %s; --force-geometry goes ahead by the options", j.op, what.s);
    return kUsage;
  }
  // The ID's own count, in blocks of the size in use, has been named among the contradictions.
  if ((j.id.known & kFieldBlocks) != 0 && j.id.ppb == g.ppb) return kDone;
  const std::size_t used = std::strlen(j.doubt);
  std::snprintf(j.doubt + used, sizeof j.doubt - used, "%s%s", used > 0 ? "; " : "", what.s);
  return kDone;
}

// "pagesize 2048, ppb 64" for the fields of the choice that came from `source`; a given value
// that the parameter page contradicts shows the page's beside it.
void fields_from(const Job& j, GeometrySource source, char* out, std::size_t size) {
  const ChipGeometryChoice& c = j.choice;
  const NandGeometry& g = nand_geometry;
  const OnfiInfo& p = j.onfi;
  struct Shown {
    const char* name;
    GeometrySource from;
    long long value;
    long long page;
  };
  const Shown fields[] = {
      {"pagesize", c.pagesize, g.pagesize, p.pagesize},
      {"ppb", c.ppb, g.ppb, p.ppb},
      {"oobsize", c.oobsize, g.oobsize, p.oobsize},
      {"row", c.row, g.row, p.row_cycles},
      {"bus", c.bus, g.bus, p.bus},
      {"blocks", c.blocks_source, j.blocks, p.blocks != 0 ? p.blocks : -1},
  };
  const bool page = p.status == OnfiStatus::kOk;
  std::size_t used = 0;
  out[0] = '\0';
  for (const Shown& f : fields) {
    if (f.from != source || used >= size) continue;
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, "%s%s %lld", used > 0 ? ", " : "", f.name, f.value));
    if (source != GeometrySource::kGiven || !page || f.page < 0 || f.page == f.value) continue;
    if (used >= size) continue;
    used += static_cast<std::size_t>(
        std::snprintf(out + used, size - used, " (the parameter page: %lld)", f.page));
  }
}

// One line: which source each part of the geometry came from.
void say_geometry(const Job& j) {
  struct Group {
    GeometrySource source;
    const char* phrase;
  };
  const Group groups[] = {{GeometrySource::kGiven, "given"},
                          {GeometrySource::kParameterPage, "from the parameter page"},
                          {GeometrySource::kDefault, "by default"}};
  char line[512];
  std::size_t used = 0;
  line[0] = '\0';
  for (const Group& g : groups) {
    char fields[320];
    fields_from(j, g.source, fields, sizeof fields);
    if (fields[0] == '\0' || used >= sizeof line) continue;
    used += static_cast<std::size_t>(std::snprintf(line + used, sizeof line - used, "%s%s %s",
                                                   used > 0 ? "; " : "", fields, g.phrase));
  }
  const char* page = j.onfi.status == OnfiStatus::kOk ? "" : onfi_status_text(j.onfi.status);
  const bool no_page = *page != '\0';
  note("geometry: %s%s%s%s%s", line, j.blocks < 0 ? "; blocks not known (--blocks N)" : "",
       no_page ? " (" : "", page, no_page ? ")" : "");
}

}  // namespace

bool geometry_is_safe(const Labels& l) {
  const NandGeometry& g = nand_geometry;
  if (g.pagesize < 512 || g.pagesize > 8192 || g.pagesize % 512 != 0) {
    say("%s %d must be a multiple of 512 from 512 to 8192", l.pagesize, g.pagesize);
    return false;
  }
  // The runs go on at page 2 x ppb after the boot area: it must lie beyond the boot area.
  const std::int32_t least_ppb = boot_data_pages();
  if (g.ppb < least_ppb || g.ppb > 65536) {
    say("%s %d must be from %d (the boot area's data pages) to 65536", l.ppb, g.ppb, least_ppb);
    return false;
  }
  // The bad-block test reads marker bytes 0 and 1: with fewer, every block would test bad.
  if (g.oobsize < 2 || g.oobsize > kSpareBufferSize) {
    say("%s %d must be from 2 (the bad-block marker's bytes) to %d", l.oobsize, g.oobsize,
        kSpareBufferSize);
    return false;
  }
  if (g.row < 1 || g.row > 4) {
    say("%s %d must be from 1 to 4", l.row, g.row);
    return false;
  }
  if (g.bus != 8 && g.bus != 16) {
    say("%s %d must be 8 or 16", l.bus, g.bus);
    return false;
  }
  if (g.badblockpos < 0) {
    say("--badblockpos %d must not be negative", g.badblockpos);
    return false;
  }
  return true;
}

int identify(Job& j) {
  if (nand_open() != 0) {
    say("%s: the NAND controller's registers cannot be mapped", j.op);
    return kFailed;
  }
  std::uint8_t id[kIdBytes];
  nand_read_id_bytes(id, kIdBytes);
  j.id = decode_id(id);
  (void)nand_read_onfi(j.onfi);
  j.identify_timeouts = nand_wait_stats.timeouts;
  set_default_geometry();
  const NandGeometry defaults = nand_geometry;
  j.choice = choose_geometry(j.given, &j.onfi, defaults);
  // The transfer routines stay those of the bus set up at the open until go_ahead.
  nand_geometry = j.choice.geometry;
  if (!geometry_is_safe(labels_of(j.choice))) return kUsage;
  const int agreed = j.onfi.status == OnfiStatus::kOk ? check_against_page(j) : check_against_id(j);
  if (agreed != kDone) return agreed;
  if (j.onfi.status != OnfiStatus::kOk) {
    const int sized = check_against_device(j);
    if (sized != kDone) return sized;
  }
  const std::uint64_t addressed = page_limit() / static_cast<std::uint64_t>(nand_geometry.ppb);
  if (j.choice.blocks_source == GeometrySource::kGiven && j.choice.blocks > addressed) {
    say("--blocks %u is more than %d row bytes address with %d pages a block (%llu)",
        j.choice.blocks, nand_geometry.row, nand_geometry.ppb,
        static_cast<unsigned long long>(addressed));
    return kUsage;
  }
  if (j.choice.blocks == 0) return kDone;
  // The page counts its blocks in its own pages a block: with another --ppb, the chip's pages
  // are what stays, in the blocks the tool now counts.
  std::uint64_t pages = std::uint64_t{j.choice.blocks} * nand_geometry.ppb;
  if (j.choice.blocks_source == GeometrySource::kParameterPage) {
    pages = std::uint64_t{j.onfi.blocks} * j.onfi.ppb;
  }
  j.blocks = static_cast<std::int64_t>(pages / static_cast<std::uint64_t>(nand_geometry.ppb));
  nand_run_chip_pages = pages;
  return kDone;
}

bool (*go_ahead_hook)(void*) = nullptr;
void* go_ahead_context = nullptr;
bool (*finish_hook)(void*) = nullptr;
void* finish_context = nullptr;

bool go_ahead(Job& j) {
  if (stop_signal() != 0) {
    say("%s: interrupted before it began", j.op);
    return false;
  }
  nand_ecc_stats = {};
  nand_run_stats = {};
  nand_wait_stats = {};
  if (go_ahead_hook != nullptr && !go_ahead_hook(go_ahead_context)) return false;
  j.went_ahead = true;
  if (std::strcmp(j.op, "info") != 0) say_geometry(j);
  if (j.doubt[0] != '\0') warning("%s", j.doubt);
  (void)nand_set_bus(nand_geometry.bus);
  return true;
}

std::uint64_t page_limit() {
  return std::uint64_t{1} << (8 * nand_geometry.row);
}

std::uint64_t end_page() {
  const std::uint64_t limit = page_limit();
  return chip_bounds() ? nand_run_chip_pages : limit;
}

bool chip_bounds() {
  return nand_run_chip_pages != 0 && nand_run_chip_pages < page_limit();
}

void chip_size_text(const Job& j, char* out, std::size_t size) {
  char bytes[32];
  format_size(static_cast<std::uint64_t>(j.blocks) * static_cast<std::uint64_t>(nand_geometry.ppb) *
                  static_cast<std::uint64_t>(nand_geometry.pagesize),
              bytes, sizeof bytes);
  std::snprintf(out, size, "it has %lld blocks of %d pages of %d bytes (%s)",
                static_cast<long long>(j.blocks), nand_geometry.ppb, nand_geometry.pagesize, bytes);
}

}  // namespace nandtool
