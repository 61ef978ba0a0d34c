// Signals while a tool runs: SIGINT, SIGTERM and SIGHUP recorded so that the tool stops at a
// point of its choosing, a second one ending the process at once; SIGPIPE and SIGXFSZ ignored,
// so that a closed pipe or a file size limit is a failed write with its error, not a death
// mid-operation. Named temporaries are listed here so that a signal ending the process removes
// them.
//
// The handlers do nothing but record, unlink from a fixed table and _exit: all
// async-signal-safe. Begin and end nest (a tool run by another tool), and the end gives back
// the dispositions found at the begin, for callers that run the tools in process.
#pragma once

namespace front {

// How the first of SIGINT, SIGTERM and SIGHUP is taken.
enum class FirstSignal {
  record,  // kept for interrupted_by(); the caller stops where it can
  end,     // ends the process as a second one does: for a caller that never asks
};

void signals_begin(FirstSignal first);
void signals_end();

// The first signal since the outermost signals_begin, 0 when none came.
[[nodiscard]] int interrupted_by();

// Lists a named temporary for removal by a signal that ends the process. False when the table
// is full or the path does not fit; the caller then must not create it.
[[nodiscard]] bool temporary_add(const char* path);
// Takes it off the list (before or after it is renamed or removed: both are safe).
void temporary_remove(const char* path);

}  // namespace front
