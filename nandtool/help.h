// vandrel-nand --help.
#pragma once

namespace nandtool {

extern const char kNandHelp[];

}  // namespace nandtool
