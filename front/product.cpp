/*
 * Swaps descriptor 1 for a copy of standard error while a product goes out through a duplicate of
 * the real standard output, then puts it back from a second duplicate.
 */
#include "front/product.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "front/standard.h"

namespace front {

bool product_begin(Product& p, char* why, std::size_t size) {
  return product_begin(p, p.out, why, size);
}

bool product_begin(Product& p, Output& out, char* why, std::size_t size) {
  p.restore_fd = -1;
  // Text still buffered in stdout has to leave before descriptor 1 moves, or it would come out on
  // standard error.
  standard_output_flush();
  p.restore_fd = dup(STDOUT_FILENO);
  const int fd = p.restore_fd < 0 ? -1 : dup(STDOUT_FILENO);
  if (fd < 0) std::snprintf(why, size, "standard output: %s", std::strerror(errno));
  if (fd >= 0 && output_open_fd(fd, "standard output", out, why, size)) {
    if (dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) return true;
    std::snprintf(why, size, "standard output: %s", std::strerror(errno));
    output_abandon(out);
  }
  if (p.restore_fd >= 0) close(p.restore_fd);
  p.restore_fd = -1;
  return false;
}

void product_end(Product& p) {
  if (p.restore_fd < 0) return;
  standard_output_flush();
  (void)dup2(p.restore_fd, STDOUT_FILENO);
  close(p.restore_fd);
  p.restore_fd = -1;
}

}  // namespace front
