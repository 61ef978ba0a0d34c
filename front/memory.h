// How much memory a tool may still take, for the inputs it holds whole.
#pragma once

#include <cstdint>

namespace front {

// Bytes of memory free for this process: what the system has available (or, where it does not
// say, its free pages), less where the process's address-space limit leaves less. 0 when
// neither is known.
[[nodiscard]] std::uint64_t memory_free();

}  // namespace front
