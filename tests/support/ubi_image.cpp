/*
 * Loads the UBI image and the file system inside it from the folder the build wrote them to, one
 * folder for each flash layout. Failures are not thrown: they come back as made false with the
 * reason in why.
 */
#include "tests/support/ubi_image.h"

#include <fstream>
#include <iterator>

namespace vt {
namespace {

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

UbiImage image_in(const std::string& dir) {
  UbiImage image;
  // Set before the early returns, so a caller can choose between skip and failure whichever step
  // went wrong.
  image.may_skip = VANDREL_CROSS_BUILD != 0;
  if (VANDREL_UBI_MADE == 0) {
    image.why =
        "the build found no mkfs.ubifs and ubinize (Debian's mtd-utils, which "
        "scripts/deps.sh installs) to make the UBI image";
    return image;
  }
  image.path = dir + "/rootfs.ubi";
  if (!read_file(image.path, image.bytes) || !read_file(dir + "/ubifs.img", image.ubifs)) {
    image.why = "cannot read the UBI image the build made in " + dir;
    return image;
  }
  image.made = true;
  return image;
}

}  // namespace

UbiImage ubi_image() {
  return image_in(VANDREL_UBI_DIR);
}

UbiImage other_flash_ubi_image() {
  return image_in(std::string(VANDREL_UBI_DIR) + "-other");
}

}  // namespace vt
