// What the users of other NAND tools type by habit (nandwrite's and nanddump's options,
// U-Boot's nand commands), answered with the form that does the same here.
#pragma once

namespace nandtool {

// The operation a command line names: its first argument that is one of ours or one another
// tool has; null when there is none.
const char* named_operation(int argc, char** argv, const char* const* ours, int count);

// After one line saying what does it here, true when `typed` (an option as typed, "--bb=x"
// or "-p", or an operation's name) is another tool's habit, as typed with operation `op`
// (null when none is named); false, saying nothing, for anything else.
bool answer_habit(const char* typed, const char* op);

}  // namespace nandtool
