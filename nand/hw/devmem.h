// Physical-memory seam: open /dev/mem, map one 4 KiB register window, close.
#pragma once

#include <cstdint>

#include "regs.h"

inline constexpr std::uint32_t kWindowSize = 4096;

// A descriptor, or a negative value when /dev/mem cannot be opened.
[[nodiscard]] int devmem_open();
// The window at physical address phys, or nullptr when it cannot be mapped.
[[nodiscard]] Window devmem_map(int fd, std::uint32_t phys);
void devmem_close(int fd);
