// A tool's product on standard output, kept apart from every other line: while it is written,
// file descriptor 1 points at standard error, so that the lines of the driver and the tool go
// there, and the product goes to the real standard output through the file layer.
#pragma once

#include <cstddef>

#include "front/files.h"

namespace front {

struct Product {
  int restore_fd = -1;
  Output out;  // to the real standard output, written directly
};
// False with `why` when the descriptors cannot be had; nothing is changed then.
[[nodiscard]] bool product_begin(Product& p, char* why, std::size_t size);
// The same with the product written through `out` instead of p.out: an open Output's stream
// refers to the Output itself, so it is opened where it stays, never copied after.
[[nodiscard]] bool product_begin(Product& p, Output& out, char* why, std::size_t size);
// Gives file descriptor 1 back; after out is committed or abandoned. Safe when not begun.
void product_end(Product& p);

}  // namespace front
