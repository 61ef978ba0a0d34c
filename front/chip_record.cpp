#include "front/chip_record.h"

#include <cstdio>
#include <cstring>

namespace front {

namespace {

// Deeper than any record; a bound so that no input can exhaust the stack.
constexpr int kMostDepth = 16;
// Keys compared are the record's own; a longer key is read and skipped.
constexpr std::size_t kKeyBytes = 32;

class Reader {
 public:
  Reader(const char* text, std::size_t size, ChipRecord& out) : t_(text), n_(size), out_(out) {}

  bool document() {
    space();
    if (!next_is('{')) return fail("not a record: the text is no JSON object");
    if (!value(0, Where::root)) return false;
    space();
    return at_ == n_ || fail("text after the JSON object");
  }
  const char* error() const { return error_; }
  std::size_t at() const { return at_; }
  bool have_id() const { return id_ == 5; }

 private:
  // What a value is to the record.
  enum class Where { root, id, id_byte, geometry, geometry_field, other };

  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  bool next_is(char c) const { return at_ < n_ && t_[at_] == c; }
  void space() {
    while (at_ < n_ && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) {
      ++at_;
    }
  }
  bool word(const char* w) {
    for (; *w != '\0'; ++w, ++at_) {
      if (!next_is(*w)) return fail("not a JSON value");
    }
    return true;
  }

  bool value(int depth, Where where, std::int64_t* field = nullptr) {
    if (at_ >= n_) return fail("the text ends where a value should be");
    switch (t_[at_]) {
      case '{':
      case '[':
        if (where == Where::id_byte) return fail("\"id\" should be five numbers 0 to 255");
        if (depth >= kMostDepth) return fail("values nested too deep");
        return t_[at_] == '{' ? object(depth, where) : array(depth, where);
      case '"':
        return string(nullptr, 0) && plain(where);
      case 't':
        return word("true") && plain(where);
      case 'f':
        return word("false") && plain(where);
      case 'n':
        return word("null") && ((where != Where::id && where != Where::id_byte) ||
                                fail("\"id\" should be five numbers 0 to 255"));
      default: {
        std::int64_t v = 0;
        if (!number(v)) return false;
        if (where == Where::id) return fail("\"id\" should be five numbers 0 to 255");
        if (where == Where::id_byte) {
          if (v < 0 || v > 255 || id_ >= 5) return fail("\"id\" should be five numbers 0 to 255");
          out_.id[id_++] = static_cast<std::uint8_t>(v);
        }
        if (field != nullptr) *field = v;
        return where != Where::root;
      }
    }
  }
  // A string or truth value where the record wants numbers is a fault of the record.
  bool plain(Where where) {
    if (where == Where::id || where == Where::id_byte || where == Where::geometry_field) {
      return fail("a number should be here");
    }
    return true;
  }

  std::int64_t* geometry_field(const char* key) {
    struct Field {
      const char* name;
      std::int64_t* to;
    };
    const Field fields[] = {
        {"pagesize", &out_.pagesize}, {"oobsize", &out_.oobsize},
        {"ppb", &out_.ppb},           {"bus", &out_.bus},
        {"row", &out_.row},           {"blocks", &out_.blocks},
        {"eccpos", &out_.eccpos},     {"badblockpos", &out_.badblockpos},
    };
    for (const Field& f : fields) {
      if (std::strcmp(f.name, key) == 0) return f.to;
    }
    return nullptr;
  }

  bool object(int depth, Where where) {
    ++at_;
    space();
    if (next_is('}')) return ++at_, true;
    // Keys seen in this object, for "a key given twice": a record's objects are small.
    constexpr int kMostKeys = 64;
    char seen[kMostKeys][kKeyBytes];
    int keys = 0;
    for (;;) {
      space();
      if (!next_is('"')) return fail("a key in quotes should be here");
      char key[kKeyBytes];
      if (!string(key, sizeof key)) return false;
      for (int k = 0; k < keys; ++k) {
        if (std::strcmp(seen[k], key) == 0) return fail("a key given twice");
      }
      if (keys < kMostKeys) std::memcpy(seen[keys++], key, sizeof key);
      space();
      if (!next_is(':')) return fail("':' should follow the key");
      ++at_;
      space();
      Where inner = Where::other;
      std::int64_t* field = nullptr;
      if (where == Where::root && std::strcmp(key, "id") == 0) inner = Where::id;
      if (where == Where::root && std::strcmp(key, "geometry") == 0) inner = Where::geometry;
      if (where == Where::geometry) field = geometry_field(key);
      if (field != nullptr) inner = Where::geometry_field;
      if (!value(depth + 1, inner, field)) return false;
      space();
      if (next_is('}')) return ++at_, true;
      if (!next_is(',')) return fail("',' or '}' should be here");
      ++at_;
    }
  }

  bool array(int depth, Where where) {
    if (where == Where::geometry || where == Where::geometry_field) {
      return fail("a number should be here");
    }
    ++at_;
    space();
    if (next_is(']')) return ++at_, true;
    for (;;) {
      space();
      if (!value(depth + 1, where == Where::id ? Where::id_byte : Where::other)) return false;
      space();
      if (next_is(']')) return ++at_, true;
      if (!next_is(',')) return fail("',' or ']' should be here");
      ++at_;
    }
  }

  // Into `out` (cut at its size; escapes kept as read) when given.
  bool string(char* out, std::size_t size) {
    ++at_;
    std::size_t used = 0;
    while (at_ < n_) {
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') {
        if (out != nullptr) out[used] = '\0';
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        if (at_ >= n_) break;
        const char e = t_[at_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++at_) {
            const char h = at_ < n_ ? t_[at_] : '\0';
            const bool hex =
                (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
            if (!hex) return fail("\\u needs four hexadecimal digits");
          }
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
          return fail("an unknown escape in a string");
        }
      }
      if (out != nullptr && used + 1 < size) out[used++] = static_cast<char>(c);
    }
    return fail("a string is not closed");
  }

  bool number(std::int64_t& out) {
    const bool negative = next_is('-');
    if (negative) ++at_;
    if (at_ >= n_ || t_[at_] < '0' || t_[at_] > '9') return fail("not a JSON value");
    if (t_[at_] == '0' && at_ + 1 < n_ && t_[at_ + 1] >= '0' && t_[at_ + 1] <= '9') {
      return fail("a number with a leading zero");
    }
    std::uint64_t v = 0;
    while (at_ < n_ && t_[at_] >= '0' && t_[at_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(t_[at_++] - '0');
      if (v > std::uint64_t{INT64_MAX}) return fail("a number too large");
    }
    if (next_is('.') || next_is('e') || next_is('E')) return fail("a number that is not whole");
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
  }

  const char* t_;
  std::size_t n_;
  std::size_t at_ = 0;
  ChipRecord& out_;
  int id_ = 0;
  const char* error_ = "";
};

}  // namespace

bool read_chip_record(const char* text, std::size_t size, ChipRecord& out, char* why,
                      std::size_t why_size) {
  out = ChipRecord{};
  Reader reader(text, size, out);
  if (!reader.document()) {
    std::snprintf(why, why_size, "%s (at byte %zu)", reader.error(), reader.at());
    return false;
  }
  if (!reader.have_id()) {
    std::snprintf(why, why_size, "\"id\" should be five numbers 0 to 255");
    return false;
  }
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
