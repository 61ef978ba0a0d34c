// vandrel-nand's options: the table getopt_long reads, the geometry and job fields they set,
// and the line for an option that is not ours (another tool's habit answered).
#pragma once

#include <getopt.h>

#include <cstddef>

#include "nandtool/job.h"

namespace nandtool {

enum Option {
  kScrub = 256,
  kYes,
  kRaw,
  kMarkBad,
  kNoMarkBad,
  kRecord,
  kMark,
  kSave,
  kFrom,
  kForce,
  kJson,
  kBlocks,
  kPagesize,
  kPpb,
  kOobsize,
  kRow,
  kBus,
  kEccpos,
  kBadblockpos,
  kVersion,
  kParts,
  kPartsId,
  kSkipFf,
  kNoCache,
};

inline const option kOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"scrub", no_argument, nullptr, kScrub},
    {"yes", no_argument, nullptr, kYes},
    {"raw", no_argument, nullptr, kRaw},
    {"mark-bad", no_argument, nullptr, kMarkBad},
    {"no-mark-bad", no_argument, nullptr, kNoMarkBad},
    {"record", required_argument, nullptr, kRecord},
    {"mark", no_argument, nullptr, kMark},
    {"save", required_argument, nullptr, kSave},
    {"from", required_argument, nullptr, kFrom},
    {"force-geometry", no_argument, nullptr, kForce},
    {"json", no_argument, nullptr, kJson},
    {"blocks", required_argument, nullptr, kBlocks},
    {"pagesize", required_argument, nullptr, kPagesize},
    {"ppb", required_argument, nullptr, kPpb},
    {"oobsize", required_argument, nullptr, kOobsize},
    {"row", required_argument, nullptr, kRow},
    {"bus", required_argument, nullptr, kBus},
    {"eccpos", required_argument, nullptr, kEccpos},
    {"badblockpos", required_argument, nullptr, kBadblockpos},
    {"version", no_argument, nullptr, kVersion},
    {"parts", required_argument, nullptr, kParts},
    {"parts-id", required_argument, nullptr, kPartsId},
    {"skip-ff", no_argument, nullptr, kSkipFf},
    {"no-cache", no_argument, nullptr, kNoCache},
    {nullptr, 0, nullptr, 0},
};
inline constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0] - 1;

// Options into the job and the geometry; false after a refusal's line, true for the help and
// version texts with `exit` set. `operations`: the operation names, for another tool's habit
// typed with its operation.
bool read_options(int argc, char** argv, Job& j, bool& exit, const char* const* operations,
                  int count);

}  // namespace nandtool
