/*
 * Turns the JSON text of a capture into a Capture. The strict reader hands its values one by one
 * to build, which grows a tree of Json nodes; parse_capture then checks that tree field by field
 * and copies out what fits. The chip's geometry comes from the parameter page, decoded by
 * take_page, or from the "geometry" object when the page is null. A failure puts one line in
 * `error` and returns false, and the result may then be half filled, so it is to be used only
 * after true.
 */
#include "simtool/capture.h"

#include <utility>

#include "front/json.h"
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

  // The first of two equal keys wins. On anything but an object `keys` is empty, so the answer is
  // nullptr and callers need not test the kind first.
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

// The tree of values the board's strict reader hands over, built as it goes: the open objects
// and arrays, innermost last (a value's parent stays in place while its members are added).
struct Builder {
  Json* root;
  std::vector<Json*> open;
};

// Takes one value, or the end of a container, from the reader. For {"id":[1,2]} the object fills
// the root, the array is added to it under "id", and 1 and 2 go into the array without keys.
bool build(void* context, const front::JsonValue& v, const char** why) {
  Builder& b = *static_cast<Builder*>(context);
  using Kind = front::JsonValue::Kind;
  if (v.kind == Kind::end) {
    b.open.pop_back();
    return true;
  }
  // A cut string still looks like a whole one in the tree, so it has to be refused here.
  if (v.kind == Kind::string && v.text_cut) {
    *why = "a string longer than any of a capture";
    return false;
  }
  Json* into = b.root;
  if (!b.open.empty()) {
    Json& parent = *b.open.back();
    if (parent.kind == Json::Kind::object) parent.keys.emplace_back(v.key);
    // Growing `items` may move the siblings already there, but those are closed: only the
    // innermost open container gets new items, so no pointer in `open` is left dangling.
    parent.items.emplace_back();
    into = &parent.items.back();
  }
  switch (v.kind) {
    case Kind::object:
    case Kind::array:
      into->kind = v.kind == Kind::object ? Json::Kind::object : Json::Kind::array;
      b.open.push_back(into);
      break;
    case Kind::null:
      into->kind = Json::Kind::null;
      break;
    case Kind::boolean:
      into->kind = Json::Kind::boolean;
      into->truth = v.truth;
      break;
    case Kind::number:
      into->kind = Json::Kind::number;
      into->number = v.number;
      break;
    case Kind::string:
      into->kind = Json::Kind::string;
      into->text.assign(v.text, v.text_length);
      break;
    case Kind::end:
      break;
  }
  return true;
}

// One line for a field that does not hold what it should.
bool should_be(std::string& error, const char* key, const char* expected) {
  // The result is false in every case, so that a caller can report and fail in one return
  // statement.
  error = std::string("\"") + key + "\" should be " + expected;
  return false;
}

// The member, when it is of `kind` (or null, with `null_ok`); else nullptr.
const Json* member_of(const Json& from, const char* key, Json::Kind kind, bool null_ok) {
  // A missing member and one of the wrong kind both give nullptr. With `null_ok` the caller still
  // has to look at the kind before using the value.
  const Json* v = from.member(key);
  const bool fits = v != nullptr && (v->kind == kind || (null_ok && v->kind == Json::Kind::null));
  return fits ? v : nullptr;
}

// Leaves `out` as it was on failure, and sets no upper limit.
bool whole(const Json& from, const char* key, std::uint64_t& out, std::string& error) {
  const Json* v = member_of(from, key, Json::Kind::number, false);
  if (v == nullptr || v->number < 0) return should_be(error, key, "a number, not negative");
  out = static_cast<std::uint64_t>(v->number);
  return true;
}

// Reads a little-endian field by going from its last byte to its first: 00 08 00 00 gives 0x800,
// 2048. The caller keeps the field inside `p` and to four bytes at most.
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
  // The length is settled before any digit is read, so the indexes below stay inside `hex`; the
  // loop ends at the first character that is no digit.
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
  // The CRC covers the first 254 bytes and is stored in the last two, low byte first.
  if (page[0] != 'O' || page[1] != 'N' || page[2] != 'F' || page[3] != 'I' ||
      parameter_page_crc(page.data(), 254) != le(page, 254, 2)) {
    error = "\"parameter_page_bytes\" is not a parameter page that checks (signature and CRC)";
    return false;
  }
  // A number is a power of two when it shares no bit with the number below it: 1024 & 1023 is 0,
  // while 1000 & 999 is 992 and is refused if there are several LUNs.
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
  // Widened before the multiplication, which could wrap in 32 bits.
  out.blocks = std::uint64_t{blocks_per_lun} * luns;
  out.bus = (le(page, 6, 2) & 1) != 0 ? 16 : 8;
  // The low four bits count the row address cycles, the high four the column cycles: 0x23 gives 3.
  out.row_cycles = page[101] & 0x0F;
  out.parameter_page = std::move(page);
  return true;
}

}  // namespace

bool parse_capture(const std::string& text, Capture& out, std::string& error) {
  // Clears what an earlier call left, so that has_in_use and in_blocks start from their defaults.
  out = Capture{};
  Json root;
  Builder builder{&root, {}};
  const front::JsonResult read = front::json_read(text.data(), text.size(), build, &builder);
  if (!read.ok) {
    error = std::string("not JSON: ") + read.why + " (at byte " + std::to_string(read.at) + ")";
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

  // nullptr here means missing or of another kind; a JSON null passes and selects the "geometry"
  // object further down.
  const Json* page = member_of(root, "parameter_page_bytes", Json::Kind::string, true);
  if (page == nullptr) {
    return should_be(error, "parameter_page_bytes", "512 hexadecimal digits, or null");
  }
  // Kept even when there is a parameter page, for the caller to compare the two. Its absence is no
  // error yet, but a wrong field in it is.
  const Json* in_use = member_of(root, "geometry", Json::Kind::object, false);
  if (in_use != nullptr) {
    const Json& g = *in_use;
    if (!whole(g, "pagesize", out.in_pagesize, error) ||
        !whole(g, "oobsize", out.in_oobsize, error) || !whole(g, "ppb", out.in_ppb, error) ||
        !whole(g, "bus", out.in_bus, error) || !whole(g, "row", out.in_row, error)) {
      return false;
    }
    // A null count leaves in_blocks at -1.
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
    // Tested ahead of whole(), whose general message would not tell the user how to get a capture
    // with a count.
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
  // A null has no items, so the loop does not run and the list stays empty. The numbers are not
  // held against the block count here.
  for (const Json& b : bad->items) {
    if (b.kind != Json::Kind::number || b.number < 0) return should_be(error, "bad_blocks", list);
    out.bad_blocks.push_back(static_cast<std::uint64_t>(b.number));
  }
  return true;
}

}  // namespace sim
