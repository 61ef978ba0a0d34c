// The fuzzers drive code that prints: its messages go nowhere, while libFuzzer and the
// sanitizers, which write to descriptor 2 through their own handles, still report, and so
// does a harness that finds a broken invariant.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vf {

// Standard output stays on descriptor 1 (a harness may capture it there). glibc's stderr is a
// plain variable: libFuzzer took its own copy before this runs, and sanitizer reports go to
// the descriptor itself.
inline void silence_messages() {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  stderr = null;
}

// A broken invariant: said on descriptor 2, then a crash that libFuzzer records with its input.
[[noreturn]] inline void finding(const char* fuzzer, const std::string& what) {
  const std::string line = std::string(fuzzer) + ": " + what + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace vf
