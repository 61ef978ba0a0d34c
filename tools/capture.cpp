/*
 * Standard output is diverted by swapping descriptor 1 for a temporary file that later captures
 * reuse, then put back from a duplicate. One saved descriptor serves both calls, so they must
 * alternate and cannot nest.
 */
#include "tools/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vc {

namespace {

std::FILE* scratch = nullptr;
int saved = -1;

}  // namespace

void capture_begin() {
  if (scratch == nullptr) scratch = std::tmpfile();
  if (scratch == nullptr) {
    std::perror("capture: tmpfile");
    std::abort();
  }
  // Text already buffered must reach the old output first, or it would turn up in the capture.
  std::fflush(stdout);
  // Descriptor 1 will share the file's offset: back to the start of an empty file.
  if (ftruncate(fileno(scratch), 0) != 0 || lseek(fileno(scratch), 0, SEEK_SET) != 0) std::abort();
  saved = dup(STDOUT_FILENO);
  dup2(fileno(scratch), STDOUT_FILENO);
}

std::string capture_end() {
  // Buffered text still belongs to the scratch file, so it is flushed before descriptor 1 is
  // restored.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  saved = -1;
  const off_t size = lseek(fileno(scratch), 0, SEEK_END);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        pread(fileno(scratch), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace vc
