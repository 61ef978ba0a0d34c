// The record beside a backup, FILE.geometry: the chip's ID bytes, its parameter page and the
// geometry in use, blocks included, as info --json gives them (vandrel-sim --chip-from reads
// it too). read --raw writes it; write --raw holds FILE against it.
#pragma once

#include <cstddef>

#include "nandtool/job.h"

namespace nandtool {

inline constexpr char kRecordSuffix[] = ".geometry";
// A record's line: 512 digits of the parameter page and the rest.
inline constexpr std::size_t kRecordLine = 1024;

// FILE.geometry into `out`; false when it does not fit.
bool record_path(const char* path, char* out, std::size_t size);
// The chip's record, one line; its length.
std::size_t record_text(const Job& j, char* out, std::size_t size);
// The record of FILE's geometry (`file`, said as `name`), from --record or beside a regular
// FILE, against the geometry in use. kDone, or the exit status after the line.
int check_record(Job& j, const char* file, const char* name, bool regular);

}  // namespace nandtool
