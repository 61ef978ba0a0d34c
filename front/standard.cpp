#include "front/standard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace front {

namespace {

bool was_closed[3] = {};
int output_error = 0;  // of the first failed flush of standard output

}  // namespace

bool standard_fds_begin() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the lower ones are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      close(opened);
      if (!moved) return false;
    }
    was_closed[fd] = true;
  }
  return true;
}

bool standard_fd_was_closed(int fd) {
  return fd >= 0 && fd < 3 && was_closed[fd];
}

void standard_output_flush() {
  errno = 0;
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

int standard_close_out(const char* program, int status) {
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  const bool close_failed = std::fclose(stdout) != 0;
  const int error = output_error != 0 ? output_error : close_failed ? errno : 0;
  if (failed_before || close_failed) {
    // An earlier failure whose buffer was dropped leaves no error to tell.
    std::fprintf(stderr, "%s: standard output: %s\n", program,
                 error != 0 ? std::strerror(error) : "write error");
    if (status == 0) status = 1;
  }
  if ((std::fflush(stderr) != 0 || std::ferror(stderr) != 0) && status == 0) status = 1;
  return status;
}

}  // namespace front
