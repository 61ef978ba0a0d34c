#include "front/product.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace front {

bool product_begin(Product& p, char* why, std::size_t size) {
  p = Product{};
  std::fflush(stdout);
  p.restore_fd = dup(STDOUT_FILENO);
  const int fd = p.restore_fd < 0 ? -1 : dup(STDOUT_FILENO);
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::snprintf(why, size, "standard output: %s", std::strerror(errno));
    if (file != nullptr) {
      std::fclose(file);
    } else if (fd >= 0) {
      close(fd);
    }
    if (p.restore_fd >= 0) close(p.restore_fd);
    p.restore_fd = -1;
    return false;
  }
  p.out.file = file;
  p.out.direct = true;
  std::snprintf(p.out.path, sizeof p.out.path, "standard output");
  return true;
}

void product_end(Product& p) {
  if (p.restore_fd < 0) return;
  std::fflush(stdout);
  (void)dup2(p.restore_fd, STDOUT_FILENO);
  close(p.restore_fd);
  p.restore_fd = -1;
}

}  // namespace front
