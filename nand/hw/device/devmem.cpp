// Device backend of the mapping seam. Built for the board only: on a PC, as root, these calls
// would map the PC's own physical memory.
#include "nand/hw/devmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int devmem_open() {
  return open("/dev/mem", O_RDWR);
}

Window devmem_map(int fd, std::uint32_t phys) {
  void* p =
      mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
  return p == MAP_FAILED ? nullptr : static_cast<Window>(p);
}

void devmem_close(int fd) {
  close(fd);
}
