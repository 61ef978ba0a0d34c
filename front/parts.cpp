/*
 * Parses a kernel partition string in a single left-to-right pass, then answers lookups on the
 * resulting table. parts_read goes through read_devices, which splits the text at each `;`, has
 * read_definition fill a scratch table for every definition, and copies the one that matches the
 * requested ID. The parsing position is a pointer handed from one step to the next, so each step
 * must stop exactly on the delimiter its caller tests. Refusals write one line into the caller's
 * buffer and return false. Call parts_validate before relying on the end of a `-` entry, whose
 * size stays 0 until the chip size is applied.
 */
#include "front/parts.h"

#include <cstdio>
#include <cstring>

#include "front/units.h"

namespace front {
namespace {

constexpr char kPrefix[] = "mtdparts=";
constexpr std::size_t kReasonSize = 320;

// Where an entry's text lies, for the message that names it.
struct Entry {
  // Both pointers refer to the caller's argument string and are not NUL-terminated there, hence
  // the separate lengths.
  const char* text = nullptr;
  std::size_t length = 0;
  std::size_t number = 0;  // from 1 in its definition
  const char* device = nullptr;
  std::size_t device_length = 0;
};

// An entry runs to the first ',' or ';' outside its name's parentheses (a name may hold both).
std::size_t entry_length(const char* p) {
  const char* q = p;
  while (*q != '\0' && *q != ',' && *q != ';' && *q != '(') ++q;
  // Jumping to the first `)` keeps a `,` or `;` inside a name from ending the entry:
  // `0x1000(a,b)ro,...` yields `0x1000(a,b)ro`. With no `)` at all, the rest of the text counts as
  // the entry, which is then what the message quotes.
  if (*q == '(') {
    const char* close = std::strchr(q, ')');
    if (close == nullptr) return std::strlen(p);
    q = close + 1;
    while (*q != '\0' && *q != ',' && *q != ';') ++q;
  }
  return static_cast<std::size_t>(q - p);
}

// The text from p up to the first of `stops` or the end.
const char* token_end(const char* p, const char* stops) {
  while (*p != '\0' && std::strchr(stops, *p) == nullptr) ++p;
  return p;
}

// Returns false every time, so a caller can write the reason and fail in one return statement. The
// device part is left out when the definition has no ID.
bool refuse(const Entry& e, const char* reason, char* why, std::size_t size) {
  char device[sizeof(QuotedText) + 8] = "";
  if (e.device_length != 0) {
    std::snprintf(device, sizeof device, " of %s", quoted_text(e.device, e.device_length).text);
  }
  std::snprintf(why, size, "entry %zu%s %s: %s", e.number, device,
                quoted_text(e.text, e.length).text, reason);
  return false;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A size or an offset: the one byte rule, less the leading zero the kernel would read as octal.
bool read_amount(const char* p, const char* end, std::uint64_t& out, char* reason) {
  const auto length = static_cast<std::size_t>(end - p);
  // `0` alone and `0x...` pass, since the rule needs a digit right after the zero; `010` is
  // refused because the kernel would take it as 8.
  if (length >= 2 && p[0] == '0' && is_digit(p[1])) {
    std::snprintf(reason, kReasonSize,
                  "%s has a leading zero, which the kernel reads as octal: write it in decimal "
                  "or 0x hex",
                  quoted_text(p, length).text);
    return false;
  }
  return read_bytes(p, length, out, reason, kReasonSize);
}

// A name that a place argument would read otherwise, or that cannot stay on one line.
bool name_refused(const char* name, std::size_t length, char* reason) {
  const QuotedText q = quoted_text(name, length);
  std::uint64_t number = 0;
  char ignored[kReasonSize];
  if (length == 0) {
    std::snprintf(reason, kReasonSize, "an empty name");
  } else if (length > kPartNameMax) {
    std::snprintf(reason, kReasonSize, "a name longer than %zu bytes", kPartNameMax);
  } else if (length == 3 && std::memcmp(name, "all", 3) == 0) {
    std::snprintf(reason, kReasonSize, "the name %s would read as the whole chip", q.text);
  } else if (length == 1 && name[0] == '-') {
    std::snprintf(reason, kReasonSize, "the name %s would read as the rest of the chip", q.text);
  } else if (read_bytes(name, length, number, ignored, sizeof ignored)) {
    // Success of read_bytes is the failure here: a name that parses as an amount could not be told
    // from an offset. Its own message is thrown away.
    std::snprintf(reason, kReasonSize, "the name %s would read as a number of bytes", q.text);
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(reason, kReasonSize, "the name %s has a control character", q.text);
        return true;
      }
      // A name goes into lines and JSON as it stands: bytes of other encodings would not read.
      if (c >= 0x80) {
        std::snprintf(reason, kReasonSize,
                      "the name %s has the byte 0x%02x at %zu: names are printable ASCII", q.text,
                      c, i + 1);
        return true;
      }
    }
    return false;
  }
  return true;
}

// One device definition's entries, from p to its ';' or the end; p is left there.
bool read_definition(const char*& p, const char* device, std::size_t device_length, PartTable& t,
                     char* why, std::size_t size) {
  // The caller reuses one table for every definition. Zeroing it also supplies the NUL after each
  // name, which is copied without one.
  t = PartTable{};
  char reason[kReasonSize];
  std::uint64_t next = 0;  // where an entry without @OFFSET starts
  Entry previous;
  for (std::size_t number = 1;; ++number) {
    const Entry e{p, entry_length(p), number, device, device_length};
    if (e.length == 0) return refuse(e, "an empty entry", why, size);
    // Checked on reaching a further entry, since only then is the `-` known not to be last; the
    // message names the earlier entry, not this one.
    if (t.count > 0 && t.part[t.count - 1].to_end) {
      return refuse(previous, "\"-\" (the rest of the chip) is not the last entry", why, size);
    }
    if (t.count == kMaxParts) {
      std::snprintf(reason, sizeof reason, "more than %zu entries", kMaxParts);
      return refuse(e, reason, why, size);
    }
    // Filled in place but not counted until every check has passed, so a refused entry is never
    // part of the count.
    Partition& part = t.part[t.count];

    const char* end = token_end(p, "@(,;");
    if (end == p) return refuse(e, "no size", why, size);
    if (end - p == 1 && *p == '-') {
      part.to_end = true;
    } else if (!read_amount(p, end, part.size, reason)) {
      return refuse(e, reason, why, size);
    } else if (part.size == 0) {
      return refuse(e, "a size of 0", why, size);
    }
    p = end;

    if (*p == '@') {
      end = token_end(++p, "(,;");
      if (end == p) return refuse(e, "no offset after \"@\"", why, size);
      if (!read_amount(p, end, part.offset, reason)) return refuse(e, reason, why, size);
      p = end;
    } else {
      // An explicit offset moves the chain too: after `0x1000@0x8000(a)`, an entry `0x1000(b)`
      // starts at 0x9000.
      part.offset = next;
    }
    // Compared by subtraction because the sum could wrap: offset 0xFFFFFFFFFFFFF000 with size
    // 0x1000 would end at 0. This is what lets parts_end add the two without a check.
    if (!part.to_end && part.size > UINT64_MAX - part.offset) {
      return refuse(e, "ends past 64 bits", why, size);
    }
    if (!part.to_end) next = part.offset + part.size;

    if (*p != '(') return refuse(e, "no name: each entry needs one, as (NAME)", why, size);
    const char* close = std::strchr(p + 1, ')');
    if (close == nullptr) return refuse(e, "no \")\" after the name", why, size);
    const auto length = static_cast<std::size_t>(close - (p + 1));
    if (name_refused(p + 1, length, reason)) return refuse(e, reason, why, size);
    std::memcpy(part.name, p + 1, length);
    // The current entry is not counted yet, so it is never compared with itself.
    for (std::size_t i = 0; i < t.count; ++i) {
      if (std::strcmp(t.part[i].name, part.name) == 0) {
        std::snprintf(reason, sizeof reason, "the name %s is also entry %zu's",
                      quoted_text(part.name, length).text, i + 1);
        return refuse(e, reason, why, size);
      }
    }
    p = close + 1;

    // The order is fixed: `ro` must come before `lk`. `lk` is skipped without being recorded.
    if (std::strncmp(p, "ro", 2) == 0) {
      part.ro = true;
      p += 2;
    }
    if (std::strncmp(p, "lk", 2) == 0) p += 2;
    if (*p != ',' && *p != ';' && *p != '\0') {
      const char* rest = token_end(p, ",;");
      std::snprintf(reason, sizeof reason, "%s follows the name: only ro and lk may",
                    quoted_text(p, static_cast<std::size_t>(rest - p)).text);
      return refuse(e, reason, why, size);
    }
    ++t.count;
    previous = e;
    // Leaves p on the `;` or the terminator, which read_devices tests next. After a comma the loop
    // goes round again, so a trailing comma is refused as an empty entry.
    if (*p != ',') return true;
    ++p;
  }
}

struct Device {
  const char* id = nullptr;  // null: the definition has no ID
  std::size_t length = 0;
};

// ", " between the devices' IDs, quoted, as far as `out` holds them.
void list_devices(const Device* devices, std::size_t count, char* out, std::size_t size) {
  out[0] = '\0';
  for (std::size_t i = 0; i < count; ++i) {
    // Once the list is full, one byte remains and each further call writes just the terminator.
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%s", i == 0 ? "" : ", ",
                  quoted_text(devices[i].id, devices[i].length).text);
  }
}

// parts_read, leaving the table as far as it got on a refusal.
bool read_devices(const char* text, const char* id, PartTable& table, char* why, std::size_t size) {
  const char* p = text;
  if (std::strncmp(p, kPrefix, sizeof kPrefix - 1) == 0) p += sizeof kPrefix - 1;
  if (*p == '\0') {
    std::snprintf(why, size, "no partitions");
    return false;
  }
  Device devices[kMaxPartDevices];
  std::size_t count = 0;
  PartTable scratch;
  bool chosen = false;
  for (;;) {
    if (count == kMaxPartDevices) {
      std::snprintf(why, size, "more than %zu device definitions", kMaxPartDevices);
      return false;
    }
    Device d;
    // The other stops keep a `:` inside a partition name from being taken for the end of an ID: in
    // `0x1000(a:b)` the scan halts at `(`.
    const char* colon = token_end(p, ":(,;@");
    if (*colon == ':') {
      d.id = p;
      d.length = static_cast<std::size_t>(colon - p);
      if (d.length == 0 || d.length > kPartNameMax) {
        std::snprintf(why, size, "device definition %zu: %s", count + 1,
                      d.length == 0 ? "an empty device ID" : "a device ID longer than 63 bytes");
        return false;
      }
      p = colon + 1;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (d.id != nullptr && devices[i].id != nullptr && devices[i].length == d.length &&
          std::memcmp(devices[i].id, d.id, d.length) == 0) {
        std::snprintf(why, size, "the device %s is defined twice",
                      quoted_text(d.id, d.length).text);
        return false;
      }
    }
    // Definitions that are not wanted are parsed as well, so an error in any of them refuses the
    // whole text.
    if (!read_definition(p, d.id, d.length, scratch, why, size)) return false;
    devices[count++] = d;
    const bool wanted = id == nullptr || d.id == nullptr ||
                        (std::strlen(id) == d.length && std::memcmp(id, d.id, d.length) == 0);
    // The first match is kept. A definition without an ID matches any request, which holds only
    // when it stands alone; the check after the loop refuses it among several.
    if (wanted && !chosen) {
      table = scratch;
      // Must follow the table copy, which would otherwise overwrite the ID with the scratch
      // table's empty one.
      if (d.id != nullptr) std::memcpy(table.id, d.id, d.length);
      chosen = true;
    }
    if (*p == '\0') break;
    if (*++p == '\0') {
      std::snprintf(why, size, "an empty device definition after the last \";\"");
      return false;
    }
  }

  char list[kReasonSize];
  // Runs before either use of list_devices, which quotes every ID and so needs them all non-null.
  for (std::size_t i = 0; count > 1 && i < count; ++i) {
    if (devices[i].id != nullptr) continue;
    std::snprintf(why, size, "device definition %zu has no ID: with several, each needs one",
                  i + 1);
    return false;
  }
  if (count > 1 && id == nullptr) {
    list_devices(devices, count, list, sizeof list);
    std::snprintf(why, size,
                  "the partitions are for several devices (%s): choose one with --parts-id", list);
    return false;
  }
  // Reached only with a non-null `id`, as a null one accepts the first definition.
  if (!chosen) {
    list_devices(devices, count, list, sizeof list);
    std::snprintf(why, size, "no device %s in the partitions (they are for %s)",
                  quoted_text(id, std::strlen(id)).text, list);
    return false;
  }
  return true;
}

}  // namespace

bool parts_read(const char* text, const char* id, PartTable& table, char* why, std::size_t size) {
  table = PartTable{};
  if (read_devices(text, id, table, why, size)) return true;
  // A good definition may already have been copied when a later one is refused, so the table is
  // cleared again.
  table = PartTable{};
  return false;
}

bool parts_validate(PartTable& table, std::uint64_t block_bytes, std::uint64_t chip_bytes,
                    char* why, std::size_t size) {
  ChipBytes chip;
  chip.block = block_bytes;
  chip.chip = chip_bytes;
  char reason[kReasonSize];
  for (std::size_t i = 0; i < table.count; ++i) {
    Partition& p = table.part[i];
    bool refused = refuse_place(p.offset, nullptr, Boundary::block, chip, reason, sizeof reason);
    if (!refused && p.to_end) {
      // Recomputed from the chip size on every call. The offset must not exceed chip_bytes or the
      // subtraction wraps, so the place check comes first. For a chip of 0x8000000 bytes and an
      // offset of 0x100000, the size becomes 0x7F00000. A refusal at a later entry leaves sizes
      // already set here.
      p.size = chip_bytes != 0 ? chip_bytes - p.offset : 0;
    } else if (!refused) {
      refused = refuse_range(p.offset, p.size, Boundary::block, chip, reason, sizeof reason);
    }
    if (refused) {
      std::snprintf(why, size, "entry %zu (%s): %s", i + 1, p.name, reason);
      return false;
    }
  }
  return true;
}

std::uint64_t parts_end(const Partition& p) {
  if (p.to_end && p.size == 0) return UINT64_MAX;
  return p.offset + p.size;
}

// The pointer refers into the caller's table. parts_read refuses repeated names, so at most one
// entry of its tables matches.
const Partition* parts_find(const PartTable& table, const char* name) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (std::strcmp(table.part[i].name, name) == 0) return &table.part[i];
  }
  return nullptr;
}

const Partition* parts_at(const PartTable& table, std::uint64_t place) {
  const Partition* best = nullptr;
  for (std::size_t i = 0; i < table.count; ++i) {
    const Partition& p = table.part[i];
    if (place < p.offset || place >= parts_end(p)) continue;
    // Lengths come from parts_end, not size: an unsized `-` entry has size 0 and would otherwise
    // win as the smallest. The strict comparison keeps the earlier of two equals.
    if (best == nullptr || parts_end(p) - p.offset < parts_end(*best) - best->offset) best = &p;
  }
  return best;
}

// Ends are exclusive, so neighbours do not overlap: 0 to 0x1000 and 0x1000 to 0x2000 share no
// byte.
bool parts_overlap(const Partition& a, const Partition& b) {
  return a.offset < parts_end(b) && b.offset < parts_end(a);
}

}  // namespace front
