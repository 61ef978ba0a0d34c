// The standard descriptors of a program, from its start to its exit: 0, 1 and 2 known open
// (a file the program opens must never become standard output and take its lines), and
// standard output flushed, closed and checked at the end (a full disk or a closed pipe is a
// failed run, not a silent loss).
#pragma once

namespace front {

// At a program's start, before it opens anything: each of descriptors 0, 1 and 2 that is
// closed is opened on /dev/null, and remembered as closed. False when /dev/null cannot be
// opened (the program must then stop before it opens anything).
[[nodiscard]] bool standard_fds_begin();

// True when descriptor `fd` (0, 1 or 2) was closed at the start: what goes there is lost, so a
// product to standard output is refused.
[[nodiscard]] bool standard_fd_was_closed(int fd);

// Flushes standard output, keeping the error of the first flush that fails for the close-out's
// line (a failed flush drops what it held, so the close-out may find nothing left to fail).
void standard_output_flush();

// At a program's end: flushes and closes standard output and flushes standard error. A failure
// is one line "PROGRAM: standard output: ERROR" on standard error and makes a status of 0 into
// 1 (a failure on standard error, which cannot be told, does too). Returns the exit status.
[[nodiscard]] int standard_close_out(const char* program, int status);

}  // namespace front
