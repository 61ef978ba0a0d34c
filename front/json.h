// A strict JSON reader (RFC 8259, whole numbers only, no key twice within an object, nesting
// bounded) that hands each value to its caller as it meets it, with no heap: the board reads a
// backup's record with it, the simulator a chip's capture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace front {

// Deeper than any capture or record; a bound so that no input can exhaust the stack.
inline constexpr int kJsonMostDepth = 16;
// A string's bytes as decoded (UTF-8); a longer one is handed over cut, and says so.
inline constexpr std::size_t kJsonMostText = 1024;
// Keys an object may hold: more than any capture's.
inline constexpr int kJsonMostKeys = 256;

struct JsonValue {
  enum class Kind { object, array, end, null, boolean, number, string };
  Kind kind;
  int depth;            // 0 for the document itself; `end` closes the object or array
  const char* key;      // the member's key (decoded, cut at 63 bytes), "" outside an object
  std::size_t index;    // the item's place in its array or object
  bool truth;           // of a boolean
  std::int64_t number;  // of a number
  const char* text;     // of a string, decoded; NUL-terminated
  std::size_t text_length;
  bool text_cut;  // longer than kJsonMostText
};

// Returns false to stop the reading, with `why` set to the caller's own line.
using JsonSink = bool (*)(void* context, const JsonValue& value, const char** why);

struct JsonResult {
  bool ok;
  const char* why;  // the fault: the reader's, or the sink's
  bool from_sink;   // the sink stopped it
  std::size_t at;   // the byte the reader had reached
};

JsonResult json_read(const char* text, std::size_t size, JsonSink sink, void* context);

}  // namespace front
