// The UBI image the tests' build makes with mtd-utils on its host (tests/support/ubi_image.cmake):
// a small root folder through mkfs.ubifs and ubinize, for the simulated chip's 2 KiB pages and
// 128 KiB blocks. The cross build makes it on its host as well; the tests under qemu read it.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

inline constexpr std::uint64_t kUbiPageBytes = 2048;
inline constexpr std::uint64_t kUbiBlockBytes = 128 * 1024;

struct UbiImage {
  bool made = false;      // the build made it, and it reads
  bool may_skip = false;  // not made on the cross build, whose host may lack mtd-utils
  std::string why;        // when not made
  std::string path;       // ubinize's output
  std::string bytes;      // its contents
  std::string ubifs;      // the file system image it holds (mkfs.ubifs's output)
};

UbiImage ubi_image();
// The same root folder made for a flash of 4 KiB pages and 256 KiB blocks, which the chip's
// tools must refuse.
UbiImage other_flash_ubi_image();

}  // namespace vt

// Declares `image` and ends the test when there is none: skipped on the cross build, failed on
// the host build, where scripts/deps.sh installs mtd-utils.
#define VT_UBI_IMAGE(image)                        \
  const ::vt::UbiImage image = ::vt::ubi_image();  \
  if (!image.made) {                               \
    if (image.may_skip) GTEST_SKIP() << image.why; \
    FAIL() << image.why;                           \
  }
