/*
 * Turns a chip record's JSON text into a ChipRecord without building a tree: json_read passes
 * values to take, which uses their depth and key to pick out the ID bytes and geometry fields.
 * Taking carries the state between those calls. What no single value can show, such as a short ID
 * or a missing field, is checked once the parse has ended.
 */
#include "front/chip_record.h"

#include <cstdio>
#include <cstring>

#include "front/json.h"

namespace front {

namespace {

// id_bytes is both the count stored and the next index into id; the flags tell which depth-1
// container the depth-2 values belong to.
struct Taking {
  ChipRecord* out;
  int id_bytes = 0;
  bool in_id = false, in_geometry = false;
};

std::int64_t* geometry_field(ChipRecord& r, const char* key) {
  struct Field {
    const char* name;
    std::int64_t* to;
  };
  const Field fields[] = {
      {"pagesize", &r.pagesize}, {"oobsize", &r.oobsize},
      {"ppb", &r.ppb},           {"bus", &r.bus},
      {"row", &r.row},           {"blocks", &r.blocks},
      {"eccpos", &r.eccpos},     {"badblockpos", &r.badblockpos},
  };
  for (const Field& f : fields) {
    if (std::strcmp(f.name, key) == 0) return f.to;
  }
  return nullptr;
}

// The members of the record's object: "id" and "geometry"; the rest read and passed by.
bool take(void* context, const JsonValue& v, const char** why) {
  Taking& t = *static_cast<Taking*>(context);
  using Kind = JsonValue::Kind;
  if (v.depth == 0) {
    if (v.kind != Kind::object && v.kind != Kind::end) {
      *why = "not a record: the text is no JSON object";
      return false;
    }
    return true;
  }
  if (v.depth == 1 && v.kind == Kind::end) {
    t.in_id = t.in_geometry = false;
    return true;
  }
  if (v.depth == 1) {
    t.in_id = std::strcmp(v.key, "id") == 0 && v.kind == Kind::array;
    t.in_geometry = std::strcmp(v.key, "geometry") == 0 && v.kind == Kind::object;
    if (std::strcmp(v.key, "id") == 0 && v.kind != Kind::array) {
      *why = "\"id\" should be five numbers from 0 to 255";
      return false;
    }
    return true;
  }
  // Values nested deeper are passed by, so an unknown geometry member may itself hold an object.
  if (v.depth != 2 || v.kind == Kind::end) return true;
  if (t.in_id) {
    // The count is tested before the store, so a sixth number is refused rather than written past
    // id[4].
    if (v.kind != Kind::number || v.number < 0 || v.number > 255 || t.id_bytes == 5) {
      *why = "\"id\" should be five numbers from 0 to 255";
      return false;
    }
    t.out->id[t.id_bytes++] = static_cast<std::uint8_t>(v.number);
    return true;
  }
  if (!t.in_geometry) return true;
  std::int64_t* field = geometry_field(*t.out, v.key);
  // A null leaves the field at -1, the same as a missing key.
  if (field == nullptr || v.kind == Kind::null) return true;
  if (v.kind != Kind::number || v.number < 0) {
    *why = "\"geometry\" should hold whole numbers, not negative, or null";
    return false;
  }
  *field = v.number;
  return true;
}

}  // namespace

bool read_chip_record(const char* text, std::size_t size, ChipRecord& out, char* why,
                      std::size_t why_size) {
  // On failure, out may hold the fields taken before the error.
  out = ChipRecord{};
  Taking t{&out};
  const JsonResult r = json_read(text, size, take, &t);
  if (!r.ok) {
    if (r.from_sink) {
      std::snprintf(why, why_size, "%s", r.why);
    } else {
      std::snprintf(why, why_size, "not JSON: %s (at byte %zu)", r.why, r.at);
    }
    return false;
  }
  if (t.id_bytes != 5) {
    std::snprintf(why, why_size, "\"id\" should be five numbers from 0 to 255");
    return false;
  }
  // The -1 default fails here along with a given 0; row, blocks, eccpos and badblockpos may stay
  // -1.
  const std::int64_t needed[] = {out.pagesize, out.oobsize, out.ppb, out.bus};
  for (const std::int64_t v : needed) {
    if (v <= 0) {
      std::snprintf(why, why_size,
                    "\"geometry\" should give pagesize, oobsize, ppb and bus, each above 0");
      return false;
    }
  }
  return true;
}

}  // namespace front
