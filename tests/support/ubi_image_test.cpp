#include "tests/support/ubi_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint32_t big_endian32(const std::string& bytes, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// ubinize took the chip's page as its minimum I/O and subpage size and its block as the
// eraseblock: whole blocks, two for the volume table and one for each of the file system's
// logical eraseblocks, each starting with its erase-counter header, whose header offsets say a
// page each, and its volume header one page in.
TEST(UbiImage, MadeForTheChipsPagesAndBlocks) {
  VT_UBI_IMAGE(image);
  const std::uint64_t leb = vt::kUbiBlockBytes - 2 * vt::kUbiPageBytes;
  ASSERT_GT(image.ubifs.size(), 0u);
  ASSERT_EQ(image.ubifs.size() % leb, 0u);
  const std::uint64_t blocks = 2 + image.ubifs.size() / leb;
  ASSERT_EQ(image.bytes.size(), blocks * vt::kUbiBlockBytes);

  for (std::uint64_t b = 0; b < blocks; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const std::uint64_t at = b * vt::kUbiBlockBytes;
    EXPECT_EQ(image.bytes.substr(at, 4), "UBI#");
    EXPECT_EQ(big_endian32(image.bytes, at + 16), vt::kUbiPageBytes);      // volume header
    EXPECT_EQ(big_endian32(image.bytes, at + 20), 2 * vt::kUbiPageBytes);  // data
    EXPECT_EQ(image.bytes.substr(at + vt::kUbiPageBytes, 4), "UBI!");
  }
}

// What a writer must leave unprogrammed: whole pages of 0xFF, beside pages of data.
TEST(UbiImage, HoldsErasedPagesBesideData) {
  VT_UBI_IMAGE(image);
  const std::string erased(vt::kUbiPageBytes, '\xff');
  std::uint64_t erased_pages = 0;
  const std::uint64_t pages = image.bytes.size() / vt::kUbiPageBytes;
  for (std::uint64_t p = 0; p < pages; ++p) {
    if (image.bytes.compare(p * vt::kUbiPageBytes, vt::kUbiPageBytes, erased) == 0) ++erased_pages;
  }
  EXPECT_GT(erased_pages, 0u);
  EXPECT_LT(erased_pages, pages);
}

}  // namespace
