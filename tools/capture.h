// Standard output of a call, captured: the driver reports what it did with <cstdio> messages,
// and the checks of a run read them.
#pragma once

#include <string>

namespace vc {

// Descriptor 1 goes to a scratch file until capture_end, which returns what was printed.
void capture_begin();
std::string capture_end();

template <typename Fn>
std::string captured_stdout(Fn fn) {
  capture_begin();
  fn();
  return capture_end();
}

}  // namespace vc
