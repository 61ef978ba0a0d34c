/*
 * Scores each name against the typed word, 0 for a shared beginning and otherwise the count of
 * edits, and keeps the name with the lowest score. Dashes are stripped first, so lengths and edits
 * count only the rest.
 */
#include "front/suggest.h"

#include <cstring>

namespace front {

namespace {

constexpr std::size_t kLongest = 32;  // longer words get no suggestion
// Above any real distance: two texts of at most 32 characters are at most 32 edits apart.
constexpr unsigned kFar = 1000;

const char* undashed(const char* s, std::size_t& length) {
  while (length > 0 && *s == '-') {
    ++s;
    --length;
  }
  return s;
}

// Edits turning a into b: insertions, deletions, changes and swaps of neighbours.
unsigned distance(const char* a, std::size_t n, const char* b, std::size_t m) {
  // The table is fixed, so both lengths must be checked against kLongest before the call.
  unsigned d[kLongest + 1][kLongest + 1];
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<unsigned>(i);
  for (std::size_t k = 0; k <= m; ++k) d[0][k] = static_cast<unsigned>(k);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t k = 1; k <= m; ++k) {
      unsigned best = d[i - 1][k - 1] + (a[i - 1] == b[k - 1] ? 0u : 1u);
      if (d[i - 1][k] + 1 < best) best = d[i - 1][k] + 1;
      if (d[i][k - 1] + 1 < best) best = d[i][k - 1] + 1;
      // A swap costs one edit, where two changes would cost two: "ab" to "ba" is 1.
      if (i > 1 && k > 1 && a[i - 1] == b[k - 2] && a[i - 2] == b[k - 1] &&
          d[i - 2][k - 2] + 1 < best) {
        best = d[i - 2][k - 2] + 1;
      }
      d[i][k] = best;
    }
  }
  return d[n][m];
}

unsigned closeness(const char* word, std::size_t n, const char* name) {
  std::size_t m = std::strlen(name);
  name = undashed(name, m);
  if (m > kLongest || m < 2) return kFar;
  const std::size_t shorter = n < m ? n : m;
  // The word need not end at n, so the comparison stops at the shorter length.
  if (shorter >= 2 && std::strncmp(word, name, shorter) == 0) return 0;
  const unsigned d = distance(word, n, name, m);
  return d <= (m <= 5 ? 1u : 2u) ? d : kFar;
}

}  // namespace

const char* closest_name(const char* word, std::size_t length, const char* const* names,
                         std::size_t count) {
  word = undashed(word, length);
  if (length == 0 || length > kLongest) return nullptr;
  const char* best = nullptr;
  unsigned best_score = kFar;
  bool tie = false;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned score = closeness(word, length, names[i]);
    // A better score also clears a tie between worse ones.
    if (score < best_score) {
      best = names[i];
      best_score = score;
      tie = false;
    } else if (score == best_score && score != kFar) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

}  // namespace front
