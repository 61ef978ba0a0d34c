// One run of vandrel-nand: its options and operation, and what it did so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front/files.h"

#include "nandtool/report.h"

namespace nandtool {

struct Job {
  const char* op = nullptr;  // the operation's name
  char** args = nullptr;     // its arguments
  int nargs = 0;
  bool quiet = false;
  bool scrub = false;
  std::int64_t blocks = -1;  // the chip's block count, -1 when not known
  Tally tally;
  Progress progress;
};

// The operations: each reads and checks its arguments, then runs. The geometry is set and
// checked before.
int op_info(Job& j);
int op_bad(Job& j);
int op_erase(Job& j);
int op_write(Job& j);
int op_read(Job& j);
int op_verify(Job& j);
int op_dump(Job& j);
int op_markbad(Job& j);

// The caller's files that no FILE may be (vandrel_nand_avoid).
extern const front::FileId* avoided_files;
extern std::size_t avoided_count;

// vandrel_nand_input_limit's bytes, 0 when not set.
extern std::size_t input_limit;

// The first page number the row bytes cannot carry: the chip would take it cut, as a low page.
std::uint64_t page_limit();

}  // namespace nandtool
