/*
 * Reads the command line as pairs of option and value into Options, stopping at the first mistake
 * with its message in `error`. Options are stored as they are read, so a failed parse may leave
 * some already changed. What depends on several options, or on one left out, is settled after the
 * loop: the run index range, the worker count and the list of kinds.
 */
#include "tools/campaign_options.h"

#include <unistd.h>

#include "front/units.h"

namespace vc {

namespace {

constexpr const char* kUsage =
    "usage: vandrel-campaign [--runs N] [--first I] [--seed S] [--jobs J] [--kinds K,...]";

bool number(const char* opt, const char* text, std::int64_t lo, std::int64_t hi, std::int64_t& out,
            std::string& error) {
  // The bounds are inclusive, and callers choose them so that their narrowing casts lose nothing.
  if (read_number(text, lo, hi, out)) return true;
  error = std::string(opt) + ": '" + text + "' is not a number from " + std::to_string(lo) +
          " to " + std::to_string(hi);
  return false;
}

}  // namespace

bool parse_campaign_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    std::int64_t n = 0;
    // Only known options get this message; an unknown last word falls through to the usage line.
    // Past this test, every branch that uses `v` has a value.
    if (v == nullptr &&
        (a == "--runs" || a == "--seed" || a == "--jobs" || a == "--first" || a == "--kinds")) {
      error = a + ": needs a value";
      return false;
    }
    if (a == "--runs") {
      if (!number("--runs", v, 1, 100'000'000, n, error)) return false;
      o.runs = static_cast<std::uint32_t>(n);
    } else if (a == "--seed") {
      if (!number("--seed", v, 0, std::int64_t{1} << 62, n, error)) return false;
      o.seed = static_cast<std::uint64_t>(n);
    } else if (a == "--jobs") {
      if (!number("--jobs", v, 1, 1024, n, error)) return false;
      o.jobs = static_cast<int>(n);
    } else if (a == "--first") {
      if (!number("--first", v, 0, UINT32_MAX, n, error)) return false;
      o.first = static_cast<std::uint32_t>(n);
    } else if (a == "--kinds") {
      // The added comma ends the last name like the others: "a,b" becomes "a,b," and gives "a",
      // then "b". A name given twice is kept twice, and a second --kinds adds to the first.
      std::string list = std::string(v) + ",";
      for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos;
           at = comma + 1) {
        const std::string name = list.substr(at, comma - at);
        bool found = false;
        for (int k = 0; k < static_cast<int>(FaultKind::count_); ++k) {
          if (name == kind_name(static_cast<FaultKind>(k))) {
            o.kinds.push_back(static_cast<FaultKind>(k));
            found = true;
          }
        }
        if (!found) {
          error = "unknown kind '" + name + "'";
          return false;
        }
      }
    } else {
      error = kUsage;
      return false;
    }
  }
  // Run indices are 32-bit: a range past the top would wrap onto runs 0, 1, ...
  if (std::uint64_t{o.first} + o.runs > std::uint64_t{UINT32_MAX} + 1) {
    // Index 4294967295 with one run is still accepted; with two it is refused.
    error = "--first " + std::to_string(o.first) + " with --runs " + std::to_string(o.runs) +
            " goes past run index " + std::to_string(UINT32_MAX);
    return false;
  }
  // Zero means --jobs was not given, as the option takes 1 or more. sysconf may return -1, which
  // the next line turns into one worker.
  if (o.jobs <= 0) o.jobs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (o.jobs <= 0) o.jobs = 1;
  if (o.kinds.empty()) {
    // Without --kinds, all kinds run in the order of the enum, with count_ as the end mark.
    for (int k = 0; k < static_cast<int>(FaultKind::count_); ++k)
      o.kinds.push_back(static_cast<FaultKind>(k));
  }
  return true;
}

}  // namespace vc
