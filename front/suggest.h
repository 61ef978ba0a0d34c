// The real name a person most likely meant by a mistyped one: for "did you mean" in the
// front ends' unknown-option lines.
#pragma once

#include <cstddef>

namespace front {

// The one of `names` closest to the first `length` characters of `word`, leading dashes
// ignored on both: a name that begins with the word or that the word begins with (a cut or
// lengthened name), else one within a small edit distance (a letter missing, extra, changed,
// or two neighbours swapped: one such edit for names up to five letters, two for longer ones).
// Null when none is close, or when two are equally close.
const char* closest_name(const char* word, std::size_t length, const char* const* names,
                         std::size_t count);

}  // namespace front
