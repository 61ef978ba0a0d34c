#include "front/memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace front {

namespace {

// The start of a /proc file, NUL-terminated (no stdio scanning on the board: it costs more
// than this whole module).
bool read_start(const char* path, char* buf, std::size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got + 1 < size) {
    const ssize_t n = read(fd, buf + got, size - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  buf[got] = '\0';
  return got > 0;
}

// The decimal number after `key` (and blanks) in `text`; false when there is none.
bool number_after(const char* text, const char* key, std::uint64_t& value) {
  const char* at = key[0] == '\0' ? text : std::strstr(text, key);
  if (at == nullptr) return false;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  if (*at < '0' || *at > '9') return false;
  value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uint64_t>(*at - '0');
  return true;
}

// MemAvailable counts the page cache the kernel gives back; free pages alone miss it.
std::uint64_t system_available() {
  char text[4096];
  std::uint64_t kib = 0;
  if (read_start("/proc/meminfo", text, sizeof text) &&
      number_after(text, "\nMemAvailable:", kib)) {
    return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
}

// What the address-space limit leaves above the mappings the process has.
std::uint64_t address_space_left() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  char text[128];
  std::uint64_t pages = 0;
  if (!read_start("/proc/self/statm", text, sizeof text) || !number_after(text, "", pages)) {
    pages = 0;
  }
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t used = page > 0 ? pages * std::uint64_t(page) : 0;
  const std::uint64_t cap = limit.rlim_cur;
  return cap > used ? cap - used : 0;
}

}  // namespace

std::uint64_t memory_free() {
  const std::uint64_t system = system_available();
  const std::uint64_t left = address_space_left();
  if (system == 0) return left == UINT64_MAX ? 0 : left;
  return system < left ? system : left;
}

}  // namespace front
