/*
 * Turns number texts into checked values and builds the one-line reasons for refusing a place or a
 * range on the chip. A text is scanned character by character into a 64-bit value, which is then
 * judged against the sizes chip_bytes takes from nand_geometry, so the geometry must be set before
 * that call. A refusal grows in the caller's buffer in stages: one snprintf writes the main
 * reason, then the append helpers continue from its end. Nothing is kept between calls.
 */
#include "front/units.h"

#include <cstring>

#include "nand/geometry.h"

namespace {

// An empty text is fine here: the second character is read only when the first is '0'.
bool has_hex_prefix(const char* text) {
  return text[0] == '0' && text[1] == 'x';
}

bool is_space(char c) {
  // The range from \t to \r also takes in \n, \v and \f, whatever the locale.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f');
}

// Holds only for characters is_hex_digit accepts; 'c' gives 12. The decimal loop of read_bytes
// uses it too.
unsigned hex_value(char c) {
  return is_decimal_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
}

// The escaped form of one byte of a quoted text, into out (room for 5 bytes).
void escape(unsigned char c, char* out) {
  if (c == '"' || c == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    out[2] = '\0';
  } else if (c < 0x20 || c >= 0x7F) {
    // Four characters and the terminator fill the 5 bytes exactly. The unsigned parameter keeps
    // bytes from 0x80 up at two hex digits instead of a sign-extended value.
    std::snprintf(out, 5, "\\x%02x", c);
  } else {
    out[0] = static_cast<char>(c);
    out[1] = '\0';
  }
}

// Zero means "not a suffix", which callers also use to tell a bare number from a scaled one. No
// suffix letter is a hex digit, so 0x10k reads as 16 KiB without ambiguity.
std::uint64_t suffix_bytes(char c) {
  switch (c) {
    case 'k':
    case 'K':
      return kKiB;
    case 'm':
    case 'M':
      return kMiB;
    case 'g':
    case 'G':
      return kGiB;
    default:
      return 0;
  }
}

unsigned long long ull(std::uint64_t v) {
  return static_cast<unsigned long long>(v);
}

// The count of the largest of GiB, MiB and KiB that divides `bytes` exactly, or of bytes, and
// that unit's name from `names` (in that order, bytes last).
ByteText scaled(std::uint64_t bytes, const char* const (&names)[4]) {
  constexpr std::uint64_t kUnits[] = {kGiB, kMiB, kKiB, 1};
  // Zero is divisible by every unit, so it is sent down to plain bytes to give "0" and not "0g".
  // 1572864 fails GiB and MiB and stops at KiB, as "1536k".
  std::size_t u = 0;
  while (kUnits[u] != 1 && (bytes == 0 || bytes % kUnits[u] != 0)) ++u;
  ByteText t{};
  std::snprintf(t.text, sizeof t.text, "%llu%s", ull(bytes / kUnits[u]), names[u]);
  return t;
}

// "128 KiB", "512 bytes": a unit's size in a sentence.
ByteText unit_text(std::uint64_t bytes) {
  return scaled(bytes, {" GiB", " MiB", " KiB", " bytes"});
}

// A byte boundary has unit 1, which the callers take as nothing to check.
std::uint64_t unit_of(Boundary need, const ChipBytes& chip) {
  switch (need) {
    case Boundary::page:
      return chip.page;
    case Boundary::block:
      return chip.block;
    case Boundary::byte:
      break;
  }
  return 1;
}

const char* unit_name(Boundary need) {
  return need == Boundary::block ? "block" : "page";
}

// For a start, the chip's size itself is already past the end; a size of 0 means unknown and
// refuses nothing.
bool past_end(std::uint64_t place, const ChipBytes& chip) {
  return chip.chip != 0 && place >= chip.chip;
}

// " (blocks are 128 KiB; nearest 0x0 and 0x20000)" for a place off its boundary: the boundary
// above left out where the chip ends first, or where it would be past 64 bits.
void append_nearest(char* out, std::size_t size, std::uint64_t place, Boundary need,
                    const ChipBytes& chip) {
  const std::uint64_t unit = unit_of(need, chip);
  const std::uint64_t below = place - place % unit;
  // The wrap test must come first, since below + unit is computed only once it is known to fit.
  const bool above_fits = below <= UINT64_MAX - unit && !past_end(below + unit, chip);
  char above[40] = "";
  if (above_fits) std::snprintf(above, sizeof above, " and %s", offset_text(below + unit).text);
  std::snprintf(out, size, " (%ss are %s; nearest %s%s)", unit_name(need), unit_text(unit).text,
                offset_text(below).text, above);
}

// A bare number (no suffix) that, read as a page or a block number, starts a place on the chip
// that meets `need`: "; page 2048 is at 0x400000 (4m)", both when both are.
void append_meant(char* out, std::size_t size, std::uint64_t number, const char* text,
                  Boundary need, const ChipBytes& chip) {
  const std::size_t n = std::strlen(text);
  // An empty text has no last character to look at, and a buffer of size 0 holds no terminated
  // string for strlen.
  if (size == 0 || n == 0 || suffix_bytes(text[n - 1]) != 0) return;
  struct Reading {
    const char* what;
    std::uint64_t unit;
  };
  // With 2 KiB pages and 128 KiB blocks, 64 gives "; page 64 is at 0x20000 (128k), block 64 at
  // 0x800000 (8m)" if the chip reaches that far.
  const Reading readings[] = {{"page", chip.page}, {"block", chip.block}};
  const char* lead = "; ";
  const char* verb = "is at";
  for (const Reading& r : readings) {
    // The unit test also guards the division after it against zero.
    if (r.unit <= 1 || number > UINT64_MAX / r.unit) continue;
    const std::uint64_t at = number * r.unit;
    // When a block start is needed, a page reading counts only if that page opens a block: page
    // 2048 does with 64 pages per block, page 2049 does not.
    if (past_end(at, chip) || (need == Boundary::block && at % chip.block != 0)) continue;
    const std::size_t used = std::strlen(out);
    if (used >= size) return;
    std::snprintf(out + used, size - used, "%s%s %llu %s %s (%s)", lead, r.what, ull(number), verb,
                  offset_text(at).text, size_text(at).text);
    lead = ", ";
    verb = "at";
  }
}

// A bare number that, read as a count of blocks from `offset`, stays on the chip: "; 4
// blocks are 512k".
void append_count(char* out, std::size_t size, std::uint64_t offset, std::uint64_t count,
                  const char* text, const ChipBytes& chip) {
  const std::size_t n = std::strlen(text);
  if (n == 0 || suffix_bytes(text[n - 1]) != 0 || chip.block == 0) return;
  // Dividing the room left above offset bounds the count, so neither the product nor offset +
  // bytes below can wrap.
  if (count == 0 || count > (UINT64_MAX - offset) / chip.block) return;
  const std::uint64_t bytes = count * chip.block;
  // Ending exactly at the chip's end is allowed.
  if (chip.chip != 0 && offset + bytes > chip.chip) return;
  const std::size_t used = std::strlen(out);
  if (used >= size) return;
  std::snprintf(out + used, size - used, "; %llu block%s %s %s", ull(count), count == 1 ? "" : "s",
                count == 1 ? "is" : "are", size_text(bytes).text);
}

}  // namespace

bool number_text(const char* text) {
  if (has_hex_prefix(text)) {
    int digits = 0;
    for (const char* c = text + 2; *c != '\0'; ++c, ++digits) {
      // Eight digits already counted means this is a ninth.
      if (!is_hex_digit(*c) || digits == 8) return false;
    }
    return digits > 0;
  }
  while (is_space(*text)) ++text;
  if (*text == '+' || *text == '-') ++text;
  // Refuses an empty text, bare white space and a lone sign.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (!is_decimal_digit(*text)) return false;
  }
  return true;
}

bool read_number(const char* text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (!number_text(text)) return false;
  std::int64_t value = 0;
  if (has_hex_prefix(text)) {
    // number_text allows at most eight digits: an unsigned 32-bit value.
    for (const char* c = text + 2; *c != '\0'; ++c) value = value * 16 + hex_value(*c);
  } else {
    while (is_space(*text)) ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    // Past 2^62 no range a caller can ask for holds the value; the test comes before the
    // multiplication, which would overflow past 2^63 / 10.
    constexpr std::int64_t kCeiling = std::int64_t{1} << 62;
    // Up to kCeiling / 10, multiplying and adding a digit exceeds 2^62 by at most 5, so it cannot
    // overflow; the second test refuses that small excess.
    for (; *text != '\0'; ++text) {
      if (value > kCeiling / 10) return false;
      value = value * 10 + (*text - '0');
      if (value > kCeiling) return false;
    }
    if (negative) value = -value;
  }
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

void print_quoted(std::FILE* to, const char* text) {
  std::fputc('"', to);
  for (const char* c = text; *c != '\0'; ++c) {
    char e[5];
    escape(static_cast<unsigned char>(*c), e);
    std::fputs(e, to);
  }
  std::fputc('"', to);
}

QuotedText quoted_text(const char* text, std::size_t length) {
  QuotedText q{};
  std::size_t n = 0;
  q.text[n++] = '"';
  // The limit counts source bytes, not escaped characters, so an escape is never split. Forty
  // bytes of four characters, two quotes, the dots and the terminator fill the buffer exactly.
  for (std::size_t i = 0; i < length && i < kQuotedBytes; ++i) {
    char e[5];
    escape(static_cast<unsigned char>(text[i]), e);
    for (const char* c = e; *c != '\0'; ++c) q.text[n++] = *c;
  }
  q.text[n++] = '"';
  if (length > kQuotedBytes) {
    for (const char* c = "..."; *c != '\0'; ++c) q.text[n++] = *c;
  }
  q.text[n] = '\0';
  return q;
}

bool read_bytes(const char* text, std::uint64_t& out, char* why, std::size_t size) {
  return read_bytes(text, std::strlen(text), out, why, size);
}

bool read_bytes(const char* text, std::size_t length, std::uint64_t& out, char* why,
                std::size_t size) {
  const char* p = text;
  const char* const end = text + length;
  // A bare "0x" is too short for hex, so it is read as decimal 0 followed by a stray x and
  // refused.
  const bool hex = length > 2 && p[0] == '0' && p[1] == 'x';
  if (hex) p += 2;
  const unsigned base = hex ? 16 : 10;
  const char* const digits = p;
  std::uint64_t value = 0;
  bool too_large = false;
  for (; p != end && (hex ? is_hex_digit(*p) : is_decimal_digit(*p)); ++p) {
    const unsigned d = hex_value(*p);
    // Only noted, not returned: the scan goes on so that a malformed text is reported as such,
    // however large its digits. The wrapped value is never used.
    if (value > (UINT64_MAX - d) / base) too_large = true;
    value = value * base + d;
  }
  std::uint64_t scale = 1;
  if (p != digits && p != end && suffix_bytes(*p) != 0) scale = suffix_bytes(*p++);
  if (p == digits || p != end) {
    std::snprintf(why, size,
                  "%s is not a number of bytes: decimal or 0x hex, with an optional k, m or g",
                  quoted_text(text, length).text);
    return false;
  }
  // 17179869183g still fits; 17179869184g is 2^64 and is refused here.
  if (too_large || value > UINT64_MAX / scale) {
    std::snprintf(why, size, "%s is beyond 64 bits", quoted_text(text, length).text);
    return false;
  }
  out = value * scale;
  return true;
}

ByteText offset_text(std::uint64_t bytes) {
  ByteText t{};
  std::snprintf(t.text, sizeof t.text, "0x%llx", ull(bytes));
  return t;
}

ByteText size_text(std::uint64_t bytes) {
  return scaled(bytes, {"g", "m", "k", ""});
}

ChipBytes chip_bytes(std::int64_t blocks) {
  ChipBytes c;
  c.page = static_cast<std::uint64_t>(nand_geometry.pagesize);
  c.block = c.page * static_cast<std::uint64_t>(nand_geometry.ppb);
  if (blocks > 0 && c.block != 0) {
    const auto n = static_cast<std::uint64_t>(blocks);
    // A product beyond 64 bits becomes the largest whole number of blocks that fits, so the chip's
    // end stays on a block boundary.
    c.chip = n <= UINT64_MAX / c.block ? n * c.block : UINT64_MAX / c.block * c.block;
  }
  return c;
}

bool refuse_place(std::uint64_t offset, const char* text, Boundary need, const ChipBytes& chip,
                  char* why, std::size_t size) {
  const std::uint64_t unit = unit_of(need, chip);
  const bool off_boundary = unit > 1 && offset % unit != 0;
  if (!off_boundary && !past_end(offset, chip)) return false;
  const ByteText place = offset_text(offset);
  // shown may point into place, a named copy that outlives the statements using it.
  const char* shown = text != nullptr ? text : place.text;
  int n = 0;
  if (past_end(offset, chip)) {
    n = std::snprintf(why, size, "%s is past the chip's end at %s (%s)", shown,
                      offset_text(chip.chip).text, size_text(chip.chip).text);
  } else {
    n = std::snprintf(why, size, "%s is not on a %s boundary", shown, unit_name(need));
    // snprintf returns the length it wanted, so n can reach or pass size when the text was cut;
    // why + n would then lie outside the buffer.
    if (n >= 0 && static_cast<std::size_t>(n) < size) {
      append_nearest(why + n, size - static_cast<std::size_t>(n), offset, need, chip);
    }
  }
  // Adds nothing after a past-the-end reason: the number times a page or block size lies farther
  // out still.
  if (text != nullptr) append_meant(why, size, offset, text, need, chip);
  return true;
}

bool refuse_range(std::uint64_t offset, std::uint64_t length, Boundary need, const ChipBytes& chip,
                  char* why, std::size_t size, const char* text) {
  const ByteText from = offset_text(offset);
  const ByteText amount = size_text(length);
  // Tested before the sum, which would otherwise wrap to a small end and pass the checks below.
  if (length > UINT64_MAX - offset) {
    std::snprintf(why, size, "%s from %s runs past 64 bits", amount.text, from.text);
    return true;
  }
  const std::uint64_t end = offset + length;
  if (chip.chip != 0 && end > chip.chip) {
    std::snprintf(why, size, "%s from %s runs past the chip's end at %s (%s)", amount.text,
                  from.text, offset_text(chip.chip).text, size_text(chip.chip).text);
    return true;
  }
  const std::uint64_t unit = unit_of(need, chip);
  // With the start on a boundary, testing the end is the same as testing the length; a zero length
  // passes.
  if (unit <= 1 || end % unit == 0) return false;
  const int n = std::snprintf(why, size, "%s from %s ends at %s, not on a %s boundary", amount.text,
                              from.text, offset_text(end).text, unit_name(need));
  if (n >= 0 && static_cast<std::size_t>(n) < size) {
    append_nearest(why + n, size - static_cast<std::size_t>(n), end, need, chip);
  }
  // Without a suffix the byte length is the number typed, so it can serve as the block count.
  if (text != nullptr && need == Boundary::block)
    append_count(why, size, offset, length, text, chip);
  return true;
}
