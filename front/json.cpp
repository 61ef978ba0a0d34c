/*
 * Walks a JSON text once, front to back, and hands each value to the caller's sink as it is met,
 * building no tree. One cursor moves through a set of mutually recursive parsers: a value picks
 * its parser by its first byte, and objects and arrays call back into it one level deeper.
 * Containers reach the sink twice, at their opening and at their end, with their contents between.
 * The first failure, from the grammar or the sink, stops the walk, so the sink may already have
 * received values from a text that is refused in the end.
 */
#include "front/json.h"

#include <cstring>

namespace front {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts the closing NUL, so a longer key reaches the sink as its first 63 bytes; its hash still
// covers the whole.
constexpr std::size_t kKeyBytes = 64;
// FNV-1a over a string's decoded bytes: the keys of one object are kept as hashes, so that no
// key is given twice, however long.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;

// Good for one run: the cursor, the message and the hash are never reset. The text is bounded by
// its size and needs no NUL at the end.
class Walker {
 public:
  Walker(const char* text, std::size_t size, JsonSink sink, void* context)
      : t_(text), n_(size), sink_(sink), context_(context) {}

  JsonResult run() {
    space();
    bool ok = value(0, "", 0);
    if (ok) {
      space();
      // Only blanks may follow the top value: "1 2" fails here with the cursor on the 2.
      ok = at_ == n_ || fail("text after the JSON value");
    }
    return {ok, why_, from_sink_, at_};
  }

 private:
  // Keeps the pointer, not a copy, so a sink's message must outlive the walk. Returns false so
  // that callers can fail in one statement.
  bool fail(const char* what) {
    why_ = what;
    return false;
  }
  bool next_is(char c) const { return at_ < n_ && t_[at_] == c; }
  void space() {
    while (at_ < n_ && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) {
      ++at_;
    }
  }
  // Stops at the first byte that differs, which leaves the cursor on it: "trux" fails at the x.
  bool word(const char* w) {
    for (; *w != '\0'; ++w, ++at_) {
      if (!next_is(*w)) return fail("not a JSON value");
    }
    return true;
  }
  bool hand(JsonValue v) {
    const char* why = "";
    if (sink_(context_, v, &why)) return true;
    from_sink_ = true;
    return fail(why);
  }
  static JsonValue of(JsonValue::Kind kind, int depth, const char* key, std::size_t index) {
    return JsonValue{kind, depth, key, index, false, 0, "", 0, false};
  }

  bool value(int depth, const char* key, std::size_t index) {
    if (at_ >= n_) return fail("the text ends where a value should be");
    JsonValue v = of(JsonValue::Kind::null, depth, key, index);
    switch (t_[at_]) {
      case '{':
      case '[':
        // Only containers are refused at the limit; a plain value may still sit that deep. This
        // bounds the recursion, and with it the stack, as each open object holds its own table of
        // key hashes.
        if (depth >= kJsonMostDepth) return fail("values nested too deep");
        return t_[at_] == '{' ? object(depth, key, index) : array(depth, key, index);
      case '"':
        v.kind = JsonValue::Kind::string;
        if (!string(text_, sizeof text_, v.text_length, v.text_cut)) return false;
        // The one text buffer is reused by the next string value, so the sink must copy what it
        // wants to keep.
        v.text = text_;
        return hand(v);
      case 't':
      case 'f':
        v.kind = JsonValue::Kind::boolean;
        // Read before word() moves the cursor off the first letter.
        v.truth = t_[at_] == 't';
        return word(v.truth ? "true" : "false") && hand(v);
      case 'n':
        return word("null") && hand(v);
      default:
        v.kind = JsonValue::Kind::number;
        return number(v.number) && hand(v);
    }
  }

  bool object(int depth, const char* key, std::size_t index) {
    if (!hand(of(JsonValue::Kind::object, depth, key, index))) return false;
    ++at_;
    space();
    std::uint64_t seen[kJsonMostKeys];
    std::size_t keys = 0;
    if (!next_is('}')) {
      for (;;) {
        space();
        if (!next_is('"')) return fail("a key in quotes should be here");
        // Lives in this frame, so the key stays valid through its value, nested contents and end
        // included, and is overwritten by the next key.
        char name[kKeyBytes];
        std::size_t length = 0;
        bool cut = false;
        if (!string(name, sizeof name, length, cut)) return false;
        // Taken now, because any string inside the value starts the shared hash again.
        const std::uint64_t h = hash_;
        for (std::size_t k = 0; k < keys; ++k) {
          if (seen[k] == h) return fail("a key given twice");
        }
        // Must come before the store, which would otherwise run past the table.
        if (keys == kJsonMostKeys) return fail("an object with too many keys");
        seen[keys++] = h;
        space();
        if (!next_is(':')) return fail("':' should follow the key");
        ++at_;
        space();
        // The index is the key's place in its object, from 0. After a comma the loop asks for a
        // key again, so {"a":1,} is refused.
        if (!value(depth + 1, name, keys - 1)) return false;
        space();
        if (next_is('}')) break;
        if (!next_is(',')) return fail("',' or '}' should be here");
        ++at_;
      }
    }
    ++at_;
    return hand(of(JsonValue::Kind::end, depth, key, index));
  }

  bool array(int depth, const char* key, std::size_t index) {
    if (!hand(of(JsonValue::Kind::array, depth, key, index))) return false;
    ++at_;
    space();
    if (!next_is(']')) {
      for (std::size_t i = 0;; ++i) {
        space();
        if (!value(depth + 1, "", i)) return false;
        space();
        if (next_is(']')) break;
        if (!next_is(',')) return fail("',' or ']' should be here");
        ++at_;
      }
    }
    ++at_;
    return hand(of(JsonValue::Kind::end, depth, key, index));
  }

  // One byte of a decoded string, kept while there is room (and hashed, room or not).
  void put(char* out, std::size_t size, std::size_t& used, bool& cut, char c) {
    hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // One byte is held back for the NUL. Once a byte is dropped, the later ones are too, so what
    // is kept is a plain prefix, though it may end inside a UTF-8 character.
    if (used + 1 < size) {
      out[used++] = c;
    } else {
      cut = true;
    }
  }

  // \uXXXX, after the u: the code point in UTF-8.
  bool unicode(char* out, std::size_t size, std::size_t& used, bool& cut) {
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const int digit = at_ < n_ ? hex_digit(t_[at_]) : -1;
      if (digit < 0) return fail("\\u needs four hexadecimal digits");
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    // The tool escapes control characters only; a surrogate is no capture's.
    if (code >= 0xD800 && code <= 0xDFFF) return fail("a \\u surrogate in a string");
    if (code < 0x80) {
      put(out, size, used, cut, static_cast<char>(code));
    } else if (code < 0x800) {
      put(out, size, used, cut, static_cast<char>(0xC0 | code >> 6));
      put(out, size, used, cut, static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      put(out, size, used, cut, static_cast<char>(0xE0 | code >> 12));
      put(out, size, used, cut, static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      put(out, size, used, cut, static_cast<char>(0x80 | (code & 0x3F)));
    }
    return true;
  }

  bool string(char* out, std::size_t size, std::size_t& used, bool& cut) {
    ++at_;
    hash_ = kHashStart;
    used = 0;
    cut = false;
    out[0] = '\0';
    while (at_ < n_) {
      // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and count as control
      // characters.
      const unsigned char c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') {
        out[used] = '\0';
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        put(out, size, used, cut, static_cast<char>(c));
        continue;
      }
      if (at_ >= n_) break;
      const char e = t_[at_++];
      const char* from = "\"\\/bfnrt";
      const char* to = "\"\\/\b\f\n\r\t";
      // strchr also finds the closing NUL, so without the test a backslash before a zero byte
      // would pass as an escape.
      const char* at = e != '\0' ? std::strchr(from, e) : nullptr;
      if (at != nullptr) {
        put(out, size, used, cut, to[at - from]);
      } else if (e == 'u') {
        if (!unicode(out, size, used, cut)) return false;
      } else {
        return fail("an unknown escape in a string");
      }
    }
    return fail("a string is not closed");
  }

  bool number(std::int64_t& out) {
    const bool negative = next_is('-');
    if (negative) ++at_;
    if (at_ >= n_ || t_[at_] < '0' || t_[at_] > '9') return fail("not a JSON value");
    // Refuses 07 and -07, while a lone 0 goes through.
    if (t_[at_] == '0' && at_ + 1 < n_ && t_[at_ + 1] >= '0' && t_[at_ + 1] <= '9') {
      return fail("a number with a leading zero");
    }
    std::uint64_t v = 0;
    while (at_ < n_ && t_[at_] >= '0' && t_[at_] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(t_[at_++] - '0');
      if (v > std::uint64_t{INT64_MAX}) return fail("a number too large");
    }
    // Goes by the spelling, not the worth: 1.0 and 1e3 are refused too.
    if (next_is('.') || next_is('e') || next_is('E')) return fail("a number that is not whole");
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
  }

  const char* t_;
  std::size_t n_;
  JsonSink sink_;
  void* context_;
  std::size_t at_ = 0;
  const char* why_ = "";
  bool from_sink_ = false;
  std::uint64_t hash_ = kHashStart;
  char text_[kJsonMostText + 1];
};

}  // namespace

JsonResult json_read(const char* text, std::size_t size, JsonSink sink, void* context) {
  Walker w(text, size, sink, context);
  return w.run();
}

}  // namespace front
