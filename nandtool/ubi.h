// UBI's on-flash headers as vandrel-nand reads and writes them, the figures info shows for a
// partition that holds UBI, and ubiformat, which flashes an image the way UBI expects: each
// block's erase counter kept, the rest of the partition formatted, the image's geometry
// checked before anything is erased.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nandtool/job.h"

namespace nandtool {

// Both headers are 64 bytes, big-endian, their CRC over the first 60.
inline constexpr std::size_t kUbiHeaderBytes = 64;
// The largest erase counter UBI takes.
inline constexpr std::uint64_t kUbiMaxCounter = 0x7FFFFFFF;
// The most volumes a UBI device holds (the volume table's records).
inline constexpr std::uint32_t kUbiMaxVolumes = 128;

// An erase-counter header's fields.
struct EcHeader {
  std::uint64_t ec = 0;
  std::uint32_t vid_hdr_offset = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t image_seq = 0;
};

// What the first bytes of an eraseblock hold.
enum class EcState {
  valid,      // an erase-counter header: magic, version, CRC and counter hold
  erased,     // all 0xFF
  corrupted,  // UBI's magic, but a header that does not hold
  other,      // something else: old data
};

// The CRC of UBI's headers: CRC-32, reflected, initial value all ones, no final inversion.
[[nodiscard]] std::uint32_t ubi_crc(const std::uint8_t* p, std::size_t n);
// Reads the header at p (kUbiHeaderBytes); `h` is set when it is valid.
[[nodiscard]] EcState ec_read(const std::uint8_t* p, EcHeader& h);
// Writes a whole header at p.
void ec_write(std::uint8_t* p, const EcHeader& h);
// Sets a header's counter and its CRC, the rest as it stands.
void ec_set_counter(std::uint8_t* p, std::uint64_t ec);
// A volume-identifier header at p: magic, version and CRC hold.
[[nodiscard]] bool vid_valid(const std::uint8_t* p);

// This chip's figures for UBI: no sub-page programs, so the VID header a page in and the data
// two pages in.
std::uint32_t ubi_vid_offset();
std::uint32_t ubi_data_offset();
std::uint32_t ubi_leb_size();

// What the blocks of a span hold for UBI: their valid erase-counter headers, the least, mean
// and largest counter among them, and those with a VID header too. Reads page 0 of each good
// block, and the VID header's page where a valid header says; counts in no tally.
struct UbiFigures {
  std::uint32_t good = 0;
  std::uint32_t valid = 0;
  std::uint32_t vid = 0;
  std::uint64_t least = 0, mean = 0, most = 0;
};
void ubi_figures(std::uint64_t first_block, std::uint64_t blocks, UbiFigures& f);

// write's FILE that begins with a valid erase-counter header: one warning line, to use
// ubiformat, which keeps the erase counters and formats the rest.
void warn_if_ubi(const Job& j, const char* path, const std::uint8_t* data, std::size_t size);

// How many of ubiformat's arguments are places: 1 for PART [FILE], 2 for PLACE LENGTH [FILE];
// -1 for a count that fits neither.
int ubiformat_places(const Job& j);
int op_ubiformat(Job& j);

}  // namespace nandtool
