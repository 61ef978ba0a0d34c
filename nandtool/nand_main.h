// vandrel-nand, the board operations tool: the driver's operations for a person at the board.
// The same function runs on the board and, through vandrel-sim --nand, on the simulated SoC.
#pragma once

#include <cstddef>

#include "front/files.h"

// Returns the process exit status: 0 done, 1 failed, 2 refused.
int vandrel_nand_main(int argc, char** argv);

// What a command line will do, read from it alone: nothing runs, nothing is printed.
// vandrel-sim asks before it opens its image (a run that does not change the chip takes it
// shared and read-only) and before it lets an output of its own share standard output.
struct VandrelNandPlan {
  bool product_to_stdout = false;  // info, bad, dump, or read to "-"
  bool changes_chip = false;       // an operation that erases, programs or marks; also one
                                   // not known (the tool will refuse it)
  bool quiet = false;              // -q: errors only
};
void vandrel_nand_plan(int argc, char** argv, VandrelNandPlan& plan);

// Files the caller uses while the tool runs (vandrel-sim's image, trace and map), which no FILE
// of an operation may be: the tool refuses such a FILE. None unless set; the caller keeps the
// records alive until it sets none again.
void vandrel_nand_avoid(const front::FileId* files, std::size_t count);

// Called once the tool has made every refusal and before any cycle but the chip's
// identification (vandrel-sim creates its image and applies its settings there): false fails
// the run, status 1, the hook having said why. None unless set.
void vandrel_nand_on_go_ahead(bool (*hook)(void* context), void* context);

// Called as the tool ends a run that went ahead, before its summary line: the caller makes
// its own outputs durable there (vandrel-sim syncs its image), so that a signal meanwhile is
// the run's interruption, never a "done" followed by 128 + the signal. False fails the run,
// the hook having said why. None unless set.
void vandrel_nand_on_finish(bool (*hook)(void* context), void* context);

// The caller's own option names ("--chip-blocks"), which a person may give after the caller's
// switch to the tool by mistake: the tool's unknown-option line then names `note` ("a
// vandrel-sim option: it belongs before --nand"). None unless set; the caller keeps the names
// alive until it sets none again.
void vandrel_nand_caller_options(const char* const* names, std::size_t count, const char* note);
