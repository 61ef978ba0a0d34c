#include "front/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace front {

namespace {

// MemAvailable counts the page cache the kernel gives back; free pages alone miss it.
std::uint64_t system_available() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[128];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    std::fclose(f);
    if (found) return std::uint64_t{kib} * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
}

// What the address-space limit leaves above the mappings the process has.
std::uint64_t address_space_left() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  unsigned long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t used = page > 0 ? std::uint64_t{pages} * std::uint64_t(page) : 0;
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
