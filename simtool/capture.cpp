#include "simtool/capture.h"

#include <set>
#include <utility>

#include "sim/nand_chip.h"

namespace sim {

namespace {

// A JSON value: what a capture holds needs whole numbers only.
struct Json {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool truth = false;
  std::int64_t number = 0;
  std::string text;
  std::vector<Json> items;        // of an array; of an object, its members' values
  std::vector<std::string> keys;  // of an object, in step with items

  const Json* member(const std::string& key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &items[i];
    }
    return nullptr;
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deeper than any capture; a bound so that no input can exhaust the stack.
constexpr int kMaxDepth = 16;

// A strict reader (RFC 8259, whole numbers only, no key twice): the first fault ends it.
class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}

  bool document(Json& out) {
    space();
    if (!value(out, 0)) return false;
    space();
    return at_ == t_.size() || fail("text after the JSON value");
  }
  std::string error() const { return error_ + " (at byte " + std::to_string(at_) + ")"; }

 private:
  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  bool next_is(char c) const { return at_ < t_.size() && t_[at_] == c; }
  void space() {
    while (at_ < t_.size() &&
           (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) {
      ++at_;
    }
  }
  bool word(const char* w) {
    for (; *w != '\0'; ++w, ++at_) {
      if (!next_is(*w)) return fail("not a JSON value");
    }
    return true;
  }

  bool value(Json& out, int depth) {
    if (at_ >= t_.size()) return fail("the text ends where a value should be");
    switch (t_[at_]) {
      case '{':
      case '[':
        if (depth >= kMaxDepth) return fail("values nested too deep");
        return t_[at_] == '{' ? object(out, depth) : array(out, depth);
      case '"':
        out.kind = Json::Kind::string;
        return string(out.text);
      case 't':
      case 'f':
        out.kind = Json::Kind::boolean;
        out.truth = t_[at_] == 't';
        return word(out.truth ? "true" : "false");
      case 'n':
        return word("null");
      default:
        out.kind = Json::Kind::number;
        return number(out.number);
    }
  }

  bool object(Json& out, int depth) {
    out.kind = Json::Kind::object;
    std::set<std::string> seen;
    ++at_;
    space();
    if (next_is('}')) return ++at_, true;
    for (;;) {
      space();
      if (!next_is('"')) return fail("a key in quotes should be here");
      std::string key;
      if (!string(key)) return false;
      if (!seen.insert(key).second) return fail("a key given twice");
      space();
      if (!next_is(':')) return fail("':' should follow the key");
      ++at_;
      space();
      Json v;
      if (!value(v, depth + 1)) return false;
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(v));
      space();
      if (next_is('}')) return ++at_, true;
      if (!next_is(',')) return fail("',' or '}' should be here");
      ++at_;
    }
  }

  bool array(Json& out, int depth) {
    out.kind = Json::Kind::array;
    ++at_;
    space();
    if (next_is(']')) return ++at_, true;
    for (;;) {
      space();
      Json v;
      if (!value(v, depth + 1)) return false;
      out.items.push_back(std::move(v));
      space();
      if (next_is(']')) return ++at_, true;
      if (!next_is(',')) return fail("',' or ']' should be here");
      ++at_;
    }
  }

  // \uXXXX, after the u: the code point in UTF-8.
  bool unicode(std::string& out) {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const int digit = at_ < t_.size() ? hex_digit(t_[at_]) : -1;
      if (digit < 0) return fail("\\u needs four hexadecimal digits");
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    // The tool escapes control characters only; a surrogate is no capture's.
    if (code >= 0xD800 && code <= 0xDFFF) return fail("a \\u surrogate in a string");
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;
    while (at_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= t_.size()) break;
      switch (const char e = t_[at_++]) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!unicode(out)) return false;
          break;
        default:
          return fail("an unknown escape in a string");
      }
    }
    return fail("a string is not closed");
  }

  bool number(std::int64_t& out) {
    const bool negative = next_is('-');
    if (negative) ++at_;
    if (at_ >= t_.size() || t_[at_] < '0' || t_[at_] > '9') return fail("not a JSON value");
    if (t_[at_] == '0' && at_ + 1 < t_.size() && t_[at_ + 1] >= '0' && t_[at_ + 1] <= '9') {
      return fail("a number with a leading zero");
    }
    std::uint64_t v = 0;
    while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(t_[at_++] - '0');
      if (v > std::uint64_t{INT64_MAX}) return fail("a number too large");
    }
    if (next_is('.') || next_is('e') || next_is('E')) return fail("a number that is not whole");
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
  }

  const std::string& t_;
  std::size_t at_ = 0;
  std::string error_;
};

// One line for a field that does not hold what it should.
bool should_be(std::string& error, const char* key, const char* expected) {
  error = std::string("\"") + key + "\" should be " + expected;
  return false;
}

// The member, when it is of `kind` (or null, with `null_ok`); else nullptr.
const Json* member_of(const Json& from, const char* key, Json::Kind kind, bool null_ok) {
  const Json* v = from.member(key);
  const bool fits = v != nullptr && (v->kind == kind || (null_ok && v->kind == Json::Kind::null));
  return fits ? v : nullptr;
}

bool whole(const Json& from, const char* key, std::uint64_t& out, std::string& error) {
  const Json* v = member_of(from, key, Json::Kind::number, false);
  if (v == nullptr || v->number < 0) return should_be(error, key, "a number, not negative");
  out = static_cast<std::uint64_t>(v->number);
  return true;
}

std::uint32_t le(const std::vector<std::uint8_t>& p, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
  return v;
}

// The simulator's own reading of a copy, apart from the driver's: the fields its chip model
// needs, at the offsets sim::parameter_page writes them.
bool take_page(const std::string& hex, Capture& out, std::string& error) {
  constexpr std::size_t kBytes = 256;
  std::vector<std::uint8_t> page(kBytes);
  bool digits = hex.size() == 2 * kBytes;
  for (std::size_t i = 0; digits && i < kBytes; ++i) {
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    digits = hi >= 0 && lo >= 0;
    page[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
  }
  if (!digits) {
    error = "\"parameter_page_bytes\" should be 512 hexadecimal digits, or null";
    return false;
  }
  if (page[0] != 'O' || page[1] != 'N' || page[2] != 'F' || page[3] != 'I' ||
      parameter_page_crc(page.data(), 254) != le(page, 254, 2)) {
    error = "\"parameter_page_bytes\" is not a parameter page that checks (signature and CRC)";
    return false;
  }
  const std::uint32_t blocks_per_lun = le(page, 96, 4), luns = page[100];
  // More than one LUN follows on in the row address only with a power of two blocks in each.
  if (luns == 0 || (luns > 1 && (blocks_per_lun & (blocks_per_lun - 1)) != 0)) {
    error = "the parameter page's " + std::to_string(luns) + " LUNs of " +
            std::to_string(blocks_per_lun) +
            " blocks are not one run of row addresses, as the simulated chip's blocks are";
    return false;
  }
  out.pagesize = le(page, 80, 4);
  out.oobsize = le(page, 84, 2);
  out.ppb = le(page, 92, 4);
  out.blocks = std::uint64_t{blocks_per_lun} * luns;
  out.bus = (le(page, 6, 2) & 1) != 0 ? 16 : 8;
  out.row_cycles = page[101] & 0x0F;
  out.parameter_page = std::move(page);
  return true;
}

}  // namespace

bool parse_capture(const std::string& text, Capture& out, std::string& error) {
  out = Capture{};
  Json root;
  Reader reader(text);
  if (!reader.document(root)) {
    error = "not JSON: " + reader.error();
    return false;
  }
  if (root.kind != Json::Kind::object) {
    error = "not a capture: the JSON is not an object (vandrel-nand info --json writes one)";
    return false;
  }
  const char* five = "five numbers from 0 to 255";
  const Json* id = member_of(root, "id", Json::Kind::array, false);
  if (id == nullptr || id->items.size() != out.id.size()) return should_be(error, "id", five);
  for (std::size_t i = 0; i < out.id.size(); ++i) {
    const Json& b = id->items[i];
    if (b.kind != Json::Kind::number || b.number < 0 || b.number > 255) {
      return should_be(error, "id", five);
    }
    out.id[i] = static_cast<std::uint8_t>(b.number);
  }

  const Json* page = member_of(root, "parameter_page_bytes", Json::Kind::string, true);
  if (page == nullptr) {
    return should_be(error, "parameter_page_bytes", "512 hexadecimal digits, or null");
  }
  const Json* in_use = member_of(root, "geometry", Json::Kind::object, false);
  if (in_use != nullptr) {
    const Json& g = *in_use;
    if (!whole(g, "pagesize", out.in_pagesize, error) ||
        !whole(g, "oobsize", out.in_oobsize, error) || !whole(g, "ppb", out.in_ppb, error) ||
        !whole(g, "bus", out.in_bus, error) || !whole(g, "row", out.in_row, error)) {
      return false;
    }
    const Json* blocks = member_of(g, "blocks", Json::Kind::number, true);
    if (blocks != nullptr && blocks->kind == Json::Kind::number) {
      if (blocks->number < 0) return should_be(error, "blocks", "a number, not negative");
      out.in_blocks = blocks->number;
    }
    out.has_in_use = true;
  }
  if (page->kind == Json::Kind::string) {
    if (!take_page(page->text, out, error)) return false;
  } else {
    // No parameter page: the geometry the capture was made with.
    const Json* g = member_of(root, "geometry", Json::Kind::object, false);
    if (g == nullptr) return should_be(error, "geometry", "an object");
    if (!whole(*g, "pagesize", out.pagesize, error) || !whole(*g, "oobsize", out.oobsize, error) ||
        !whole(*g, "ppb", out.ppb, error) || !whole(*g, "bus", out.bus, error) ||
        !whole(*g, "row", out.row_cycles, error)) {
      return false;
    }
    const Json* blocks = member_of(*g, "blocks", Json::Kind::number, true);
    if (blocks != nullptr && blocks->kind == Json::Kind::null) {
      error =
          "the capture knows no block count (no parameter page checked): capture it with "
          "vandrel-nand --blocks N info --json";
      return false;
    }
    if (!whole(*g, "blocks", out.blocks, error)) return false;
  }

  const char* list = "an array of block numbers, or null";
  const Json* bad = member_of(root, "bad_blocks", Json::Kind::array, true);
  if (bad == nullptr) return should_be(error, "bad_blocks", list);
  for (const Json& b : bad->items) {
    if (b.kind != Json::Kind::number || b.number < 0) return should_be(error, "bad_blocks", list);
    out.bad_blocks.push_back(static_cast<std::uint64_t>(b.number));
  }
  return true;
}

}  // namespace sim
