// One run of vandrel-nand: its options and operation, and what it did so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "front/files.h"
#include "nand/hw/ident.h"

#include "nandtool/report.h"

namespace nandtool {

struct Job {
  const char* op = nullptr;  // the operation's name
  char** args = nullptr;     // its arguments
  int nargs = 0;
  bool quiet = false;
  bool scrub = false;
  bool json = false;         // info as one JSON object
  std::int64_t blocks = -1;  // the chip's block count, -1 when not known
  GeometryGiven given{};     // what the command line set
  IdInfo id{};               // what the chip said
  OnfiInfo onfi{};
  ChipGeometryChoice choice{};    // and the geometry taken from both
  bool standard_product = false;  // the product goes to standard output
  Product product;                // begun before the chip is opened, when it does
  Tally tally;
  Progress progress;
};

// The operation goes ahead, every refusal made: the counts start from zero, the caller's
// set-up runs (vandrel_nand_on_go_ahead), the geometry's source is said (but for info, which
// shows it), and the bus is set up again when the chip turned out to have the other width.
// False when the caller's set-up failed (it said why).
bool go_ahead(Job& j);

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

// info's text, or its JSON object with --json.
bool produce_info(Job& j, std::FILE* out);

// The caller's files that no FILE may be (vandrel_nand_avoid).
extern const front::FileId* avoided_files;
extern std::size_t avoided_count;

// vandrel_nand_on_go_ahead's hook and its context.
extern bool (*go_ahead_hook)(void*);
extern void* go_ahead_context;

// vandrel_nand_input_limit's bytes, 0 when not set.
extern std::size_t input_limit;

// vandrel_nand_standard_output_taken's output, null when none.
extern const char* standard_output_taken;

// The first page number the row bytes cannot carry: the chip would take it cut, as a low page.
std::uint64_t page_limit();
// The first page past the chip: its end when its size is known and comes first, else
// page_limit().
std::uint64_t end_page();
// True when the chip's end, not the row bytes, bounds the pages.
bool chip_bounds();
// "it has 1024 blocks of 64 pages of 2048 bytes (128 MiB)", for the lines of a refusal.
void chip_size_text(const Job& j, char* out, std::size_t size);

}  // namespace nandtool
