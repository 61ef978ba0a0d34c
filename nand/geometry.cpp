/*
 * Defines the one zero-initialised geometry record that chip operations share.
 */
#include "nand/geometry.h"

NandGeometry nand_geometry{};
