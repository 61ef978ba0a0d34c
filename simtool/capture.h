// A chip captured on the board (vandrel-nand info --json), read back to build its simulated
// copy: its ID, its parameter page as read, the geometry, the blocks that tested bad.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Capture {
  std::array<std::uint8_t, 5> id{};
  // The copy that checked, 256 bytes; empty when the chip had none that checked.
  std::vector<std::uint8_t> parameter_page;
  // From the parameter page when there is one, else the geometry the capture was made with.
  // Unchecked: the caller holds them against the simulated chip's limits.
  std::uint64_t pagesize = 0, oobsize = 0, ppb = 0, blocks = 0;
  std::uint64_t bus = 0, row_cycles = 0;
  std::vector<std::uint64_t> bad_blocks;  // empty also when the capture did not test them
  // The geometry the board ran with when it made the capture ("geometry"), when it has one:
  // held against the capture's own parameter page and ID, which a wrong option contradicts.
  bool has_in_use = false;
  std::uint64_t in_pagesize = 0, in_oobsize = 0, in_ppb = 0, in_bus = 0, in_row = 0;
  std::int64_t in_blocks = -1;  // -1: the capture knew no block count
};

// The largest capture read: one of a chip of 65536 blocks, every one listed bad, fits.
inline constexpr std::size_t kMaxCaptureBytes = 1u << 20;

// Reads the JSON text of a capture; false with `error` set to one line (what it could not read,
// and where) for anything it does not take: it is strict, as the file is the tool's own output.
bool parse_capture(const std::string& text, Capture& out, std::string& error);

}  // namespace sim
