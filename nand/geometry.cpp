/*
 * Stores the shared geometry, all zeros until a caller fills it.
 */
#include "nand/geometry.h"

NandGeometry nand_geometry{};

void set_default_geometry() {
  // Replaces the whole record, so individual overrides must come after this call.
  nand_geometry = NandGeometry{
      .pagesize = 2048,
      .ppb = 64,
      .oobsize = 128,
      .row = 3,
      .bus = 16,
      .eccpos = 24,
      .badblockpos = 0,
  };
}
