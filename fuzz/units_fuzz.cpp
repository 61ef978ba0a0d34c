// The byte rule, the place checks and the mtdparts reader on any text. The first input byte
// picks a geometry (page and block size, the chip's size or none); the rest is up to four
// NUL-separated pieces: two numbers, a mtdparts text, a device ID.
//
// read_bytes agrees with a reference written from the rule alone (character tables, 128-bit
// arithmetic) and writes back what offset_text and size_text give; refuse_place and
// refuse_range refuse exactly what a model of the boundaries refuses; every reason is one
// line. An accepted partition table keeps the reader's promises (names, sizes, one `-` last),
// reads back the same from its own text, is checked against the chip exactly as the model
// says, and its lookups find each partition.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/parts.h"
#include "front/units.h"

namespace {

using front::Partition;
using front::PartTable;

// Marks a character that is no digit. It has to lie outside 0 to 15, because 0 is itself a digit's
// value, so the element type is signed.
constexpr std::int8_t kNone = -1;

// Indexed by the character as unsigned char, so bytes from 0x80 up also land inside the 256
// entries. The one instance is const and built before the fuzz entry runs, so the inputs share no
// changing state.
struct Tables {
  std::array<std::int8_t, 256> decimal;
  std::array<std::int8_t, 256> hex;     // lowercase only
  std::array<std::uint8_t, 256> shift;  // the suffix's power of two, 0 for none
  Tables() {
    decimal.fill(kNone);
    hex.fill(kNone);
    shift.fill(0);
    const char* digits = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
      const auto c = static_cast<unsigned char>(digits[v]);
      hex[c] = static_cast<std::int8_t>(v);
      if (v < 10) decimal[c] = static_cast<std::int8_t>(v);
    }
    shift['k'] = shift['K'] = 10;
    shift['m'] = shift['M'] = 20;
    shift['g'] = shift['G'] = 30;
  }
};

const Tables kTables;

// Writes each byte of the text as an escape, since fuzz input may hold control characters or
// broken UTF-8, then aborts so that the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: \"", what);
  for (unsigned char c : text) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

// An empty reason fails too. That only catches a function that refuses without writing if the
// caller emptied the buffer first, so callers clear why before the call.
void check_line(const char* why, const std::string& text) {
  if (why[0] == '\0' || std::strchr(why, '\n') != nullptr) fail("reason not one line", text);
}

enum class Read { ok, not_bytes, beyond };

// The rule, again: digits, or 0x and lowercase hex digits, then one optional suffix.
Read reference_bytes(const std::string& text, std::uint64_t& value) {
  std::size_t i = 0;
  // A bare "0x" is too short to count as hex: the decimal table reads its 0, stops at the x, and
  // the text ends up not_bytes. "0xk" is hex but has no digit, which gives not_bytes as well.
  const bool hex = text.size() > 2 && text[0] == '0' && text[1] == 'x';
  if (hex) i = 2;
  const auto& table = hex ? kTables.hex : kTables.decimal;
  const std::size_t first = i;
  unsigned __int128 v = 0;
  bool beyond = false;
  // Goes on through the digits after an overflow, because a bad character further on still makes
  // the text not_bytes instead of beyond.
  for (; i < text.size() && table[static_cast<unsigned char>(text[i])] != kNone; ++i) {
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(table[static_cast<unsigned char>(text[i])]);
    if (v > UINT64_MAX) beyond = true;
    // Pins v at 2^64 once it is too large, so a digit string of any length cannot wrap the 128-bit
    // sum and come back looking small.
    if (beyond) v = UINT64_MAX + static_cast<unsigned __int128>(1);
  }
  if (i == first) return Read::not_bytes;
  unsigned shift = 0;
  if (i < text.size() && kTables.shift[static_cast<unsigned char>(text[i])] != 0) {
    shift = kTables.shift[static_cast<unsigned char>(text[i++])];
  }
  // Tested before the overflow: twenty nines followed by an x are not_bytes, not beyond, and the
  // two have different reasons in check_bytes.
  if (i != text.size()) return Read::not_bytes;
  // v is at most 2^64 and the shift at most 30, so the product fits 128 bits and the comparison is
  // exact: 17179869183g is accepted, 17179869184g is 2^64 and beyond.
  if (beyond || (v << shift) > UINT64_MAX) return Read::beyond;
  value = static_cast<std::uint64_t>(v << shift);
  return Read::ok;
}

// Returns true and sets value only when reader and reference both accept the text. A text that
// both refuse is a normal outcome, and the caller then skips the place checks that need the
// number.
bool check_bytes(const std::string& text, std::uint64_t& value) {
  std::uint64_t want = 0;
  const Read expected = reference_bytes(text, want);
  char why[400] = "";
  // A marker value, so that a refused read which still writes its output is noticed below.
  std::uint64_t got = 12345;
  const bool ok = read_bytes(text.data(), text.size(), got, why, sizeof why);
  if (ok != (expected == Read::ok)) fail("read_bytes accepts otherwise than the rule", text);
  if (!ok) {
    check_line(why, text);
    if (got != 12345) fail("read_bytes wrote a refused value", text);
    // The reason is compared word for word, so a change to the reader's wording has to be made
    // here as well.
    const std::string reason =
        std::string(quoted_text(text.data(), text.size()).text) +
        (expected == Read::beyond
             ? " is beyond 64 bits"
             : " is not a number of bytes: decimal or 0x hex, with an optional k, m or g");
    if (why != reason) fail("read_bytes gives the wrong reason", text);
    return false;
  }
  if (got != want) fail("read_bytes reads another value than the rule", text);
  // Both written forms must give back the exact value, so a writer that rounds to a suffix fails
  // here.
  for (const ByteText& t : {offset_text(got), size_text(got)}) {
    std::uint64_t back = 0;
    if (!read_bytes(t.text, back, why, sizeof why) || back != got) {
      fail("a written byte count does not read back", text);
    }
  }
  value = got;
  return true;
}

// A byte boundary gives 1, so the remainder tests in the models are then always 0 and only the
// chip's size can refuse.
std::uint64_t unit_of(Boundary need, const ChipBytes& chip) {
  return need == Boundary::block ? chip.block : need == Boundary::page ? chip.page : 1;
}

void check_places(std::uint64_t a, const std::string& a_text, bool b_read, std::uint64_t b,
                  const ChipBytes& chip) {
  for (Boundary need : {Boundary::byte, Boundary::page, Boundary::block}) {
    const std::uint64_t unit = unit_of(need, chip);
    char why[400] = "";
    // A chip size of 0 means unknown and drops the upper bound. With a known size the place must
    // lie before the end: on a 16384-byte chip, place 16384 is refused, while a range of 16384
    // bytes from 0 just fits.
    const bool place_model = a % unit != 0 || (chip.chip != 0 && a >= chip.chip);
    if (refuse_place(a, a_text.c_str(), need, chip, why, sizeof why) != place_model) {
      fail("refuse_place refuses otherwise than the model", a_text);
    }
    if (place_model) check_line(why, a_text);
    if (!b_read) continue;
    // Compares by subtraction, which cannot wrap. When it is true, the range model stops there and
    // never uses the wrapped sum a + b.
    const bool wraps = b > UINT64_MAX - a;
    // Only the end of the range is held to the boundary, not its start: with 512-byte pages, 100
    // plus 412 ends at 512 and passes. The start is judged by refuse_place.
    const bool range_model = wraps || (chip.chip != 0 && a + b > chip.chip) || (a + b) % unit != 0;
    // Cleared so that a line left by refuse_place cannot pass for this call's reason.
    why[0] = '\0';
    if (refuse_range(a, b, need, chip, why, sizeof why) != range_model) {
      fail("refuse_range refuses otherwise than the model", a_text);
    }
    if (range_model) check_line(why, a_text);
  }
}

// The table's own text: every entry with its offset, so it reads back whatever the order. The
// prefix always, so that an ID that itself begins "mtdparts=" stays the ID.
std::string table_text(const PartTable& t) {
  std::string s = "mtdparts=";
  if (t.id[0] != '\0') s += std::string(t.id) + ":";
  for (std::size_t i = 0; i < t.count; ++i) {
    const Partition& p = t.part[i];
    if (i != 0) s += ",";
    s += p.to_end ? "-" : offset_text(p.size).text;
    s += std::string("@") + offset_text(p.offset).text + "(" + p.name + ")";
    if (p.ro) s += "ro";
  }
  return s;
}

// Has to run before the rest of check_parts, which indexes part by count and adds offset and size
// without testing for a wrap.
void check_table(const PartTable& t, const std::string& text) {
  if (t.count == 0 || t.count > front::kMaxParts) fail("a table of no or too many entries", text);
  for (std::size_t i = 0; i < t.count; ++i) {
    const Partition& p = t.part[i];
    const std::size_t n = std::strlen(p.name);
    std::uint64_t number = 0;
    char why[400];
    // A name that reads as a byte count, such as "64k", must have been refused, just like "all"
    // and "-".
    if (n == 0 || n > front::kPartNameMax || std::strcmp(p.name, "all") == 0 ||
        std::strcmp(p.name, "-") == 0 || read_bytes(p.name, number, why, sizeof why)) {
      fail("a name the reader refuses", text);
    }
    for (const char* c = p.name; *c != '\0'; ++c) {
      // The cast keeps bytes from 0x80 up from comparing as negative, and so as control
      // characters, where char is signed. A ')' would end the name early in table_text.
      if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F || *c == ')') {
        fail("a name with a character the reader refuses", text);
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (std::strcmp(p.name, t.part[j].name) == 0) fail("a name twice", text);
    }
    // An open-ended entry must come last and hold size 0; every other entry needs a size above 0.
    if (p.to_end ? (i + 1 != t.count || p.size != 0) : p.size == 0) fail("a size wrong", text);
    if (!p.to_end && p.size > UINT64_MAX - p.offset) fail("an entry past 64 bits", text);
  }
}

void check_parts(const std::string& text, const char* id, const ChipBytes& chip) {
  PartTable t;
  char why[400] = "";
  if (!front::parts_read(text.c_str(), id, t, why, sizeof why)) {
    check_line(why, text);
    if (t.count != 0) fail("a refused table keeps entries", text);
    return;
  }
  check_table(t, text);

  PartTable again;
  const std::string own = table_text(t);
  // No ID is passed this time, so the ID has to come back from the text alone.
  if (!front::parts_read(own.c_str(), nullptr, again, why, sizeof why) ||
      table_text(again) != own || std::strcmp(again.id, t.id) != 0) {
    fail("a table does not read back from its own text", text);
  }

  bool violates = false;
  for (std::size_t i = 0; i < t.count; ++i) {
    const Partition& p = t.part[i];
    const std::uint64_t end = p.offset + p.size;
    // The model of a fit: the offset starts a block inside the chip, and a sized entry ends on a
    // block boundary no later than the chip's end. An open-ended entry has no end to judge here.
    violates = violates || p.offset % chip.block != 0 ||
               (chip.chip != 0 && p.offset >= chip.chip) ||
               (!p.to_end && ((chip.chip != 0 && end > chip.chip) || end % chip.block != 0));
  }
  why[0] = '\0';
  const bool fits = front::parts_validate(t, chip.block, chip.chip, why, sizeof why);
  // The two flags should be opposites, so equal values mean a disagreement.
  if (fits == violates) fail("parts_validate refuses otherwise than the model", text);
  if (!fits) {
    check_line(why, text);
    return;
  }
  for (std::size_t i = 0; i < t.count; ++i) {
    const Partition& p = t.part[i];
    if (p.to_end && chip.chip != 0 && front::parts_end(p) != chip.chip) {
      fail("the rest of the chip does not end at its end", text);
    }
    if (front::parts_find(t, p.name) != &p) fail("parts_find misses a partition", text);
    const Partition* at = front::parts_at(t, p.offset);
    // Partitions may overlap, so the answer need not be p. It must contain p's offset and reach no
    // further than p in length: if 4-block and 16-block entries both start at 0, the 16-block one
    // is a wrong answer.
    if (at == nullptr || at->offset > p.offset || front::parts_end(*at) <= p.offset ||
        front::parts_end(*at) - at->offset > front::parts_end(p) - p.offset) {
      fail("parts_at gives no partition or a larger one", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::uint64_t kPages[] = {512, 2048, 4096, 8192};
  constexpr std::uint64_t kPagesPerBlock[] = {32, 64, 128, 256};
  constexpr std::uint64_t kBlocks[] = {0, 1, 2, 1024, 2048, 4096, 65536, 1 << 20};
  ChipBytes chip;
  // Bits 0-1 pick the page, 2-3 the pages per block, 4-6 the chip's blocks, and bit 7 whether the
  // fourth piece is passed as ID. 0x25 gives 2048-byte pages, 64 per block (131072 bytes) and a
  // chip of 2 blocks.
  chip.page = kPages[data[0] & 3];
  chip.block = chip.page * kPagesPerBlock[(data[0] >> 2) & 3];
  chip.chip = chip.block * kBlocks[(data[0] >> 4) & 7];

  std::vector<std::string> pieces(1);
  // The fourth NUL opens a fifth piece and ends the loop; the resize below drops that piece, or
  // adds empty ones when the input held fewer than four.
  for (std::size_t i = 1; i < size && pieces.size() <= 4; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(4);

  std::uint64_t a = 0;
  std::uint64_t b = 0;
  const bool a_read = check_bytes(pieces[0], a);
  const bool b_read = check_bytes(pieces[1], b);
  if (a_read) check_places(a, pieces[0], b_read, b, chip);
  check_parts(pieces[2], data[0] & 0x80 ? pieces[3].c_str() : nullptr, chip);
  return 0;
}
