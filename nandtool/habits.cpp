/*
 * Matches words from other NAND tools against a constant table and answers a match with one line
 * naming the form used here. An entry pairs an option or operation name with that line and may be
 * bound to one operation. One function picks the operation out of the argument list, taking the
 * program's own names from its caller and the foreign ones from the table; the other looks up a
 * typed word together with such an operation. Nothing is kept between calls.
 */
#include "nandtool/habits.h"

#include <cstring>

#include "nandtool/report.h"

namespace nandtool {

namespace {

struct Habit {
  const char* typed;  // an option's name (up to '=') or an operation's
  const char* op;     // as typed with this operation; null: with any
  const char* says;   // after "TYPED: "
};

const char kWriteRaw[] =
    "write --raw PLACE FILE programs pages as stored, main area then spare area, no ECC (whole "
    "blocks, as read --raw makes them)";
const char kReadRaw[] =
    "read --raw PLACE LENGTH FILE reads pages as stored, main area then spare area, no ECC "
    "(dump PLACE shows one page)";
const char kTest[] =
    "test --yes PLACE LENGTH erases each good block and programs, reads back and erases "
    "patterns over it (its data are lost; --mark marks the blocks that fail)";

// The first entry that fits wins: those bound to an operation stand before the general ones.
const Habit kHabits[] = {
    {"--pad", nullptr, "a write always pads its last page; nothing to add"},
    {"-p", "write", "a write always pads its last page; nothing to add"},
    {"--skip-all-ffs", nullptr, "write --skip-ff PLACE FILE leaves pages all 0xFF unprogrammed"},
    {"-k", "write", "write --skip-ff PLACE FILE leaves pages all 0xFF unprogrammed"},
    {"--oob", "write", kWriteRaw},
    {"-o", "write", kWriteRaw},
    {"--noecc", "write", kWriteRaw},
    {"-n", "write", kWriteRaw},
    {"-s", "write", "the place is write's first argument: write PLACE FILE"},
    {"--oob", nullptr, kReadRaw},
    {"-o", "read", kReadRaw},
    {"--noecc", nullptr, kReadRaw},
    {"-n", "read", kReadRaw},
    {"-s", "read", "the place is read's first argument: read PLACE LENGTH FILE"},
    {"-l", "read", "the length is read's second argument: read PLACE LENGTH FILE"},
    {"--bb", nullptr,
     "read passes over blocks that test bad (nanddump's skipbad); read --raw PLACE LENGTH FILE "
     "keeps them as they read (dumpbad)"},
    {"-y", nullptr, "--yes is the form here (erase --scrub, test)"},
    {"scrub", nullptr,
     "erase --scrub --yes PLACE LENGTH erases blocks that test bad too (bad --save FILE first "
     "keeps their list for markbad --from FILE)"},
    {"erase.part", nullptr, "erase PART erases a partition, passing over blocks that test bad"},
    {"erase.chip", nullptr, "erase all erases the chip, passing over blocks that test bad"},
    {"write.trimffs", nullptr, "write --skip-ff PLACE FILE leaves pages all 0xFF unprogrammed"},
    {"read.raw", nullptr, kReadRaw},
    {"write.raw", nullptr, kWriteRaw},
    {"torture", nullptr, kTest},
    {"nandtest", nullptr, kTest},
};

bool is_habit_operation(const char* name) {
  for (const Habit& h : kHabits) {
    // Entries that begin with a dash are options, so an argument such as "-p" is never taken for
    // an operation here, while "scrub" or "nandtest" is.
    if (h.typed[0] != '-' && std::strcmp(h.typed, name) == 0) return true;
  }
  return false;
}

}  // namespace

const char* named_operation(int argc, char** argv, const char* const* ours, int count) {
  for (int i = 1; i < argc; ++i) {
    // A lone "--" ends the search: the argument after it is returned without a look at either
    // list, and a "--" in last place gives null.
    if (std::strcmp(argv[i], "--") == 0) return i + 1 < argc ? argv[i + 1] : nullptr;
    for (int k = 0; k < count; ++k) {
      if (std::strcmp(argv[i], ours[k]) == 0) return argv[i];
    }
    if (is_habit_operation(argv[i])) return argv[i];
  }
  return nullptr;
}

bool answer_habit(const char* typed, const char* op) {
  // Only a word with a leading dash is cut at '=', so "--bb=x" is compared as the four characters
  // "--bb".
  const char* equals = typed[0] == '-' ? std::strchr(typed, '=') : nullptr;
  const std::size_t n =
      equals != nullptr ? static_cast<std::size_t>(equals - typed) : std::strlen(typed);
  for (const Habit& h : kHabits) {
    // The lengths must agree too: by the first n characters alone, "--o" would match the entry
    // "--oob".
    if (std::strlen(h.typed) != n || std::strncmp(h.typed, typed, n) != 0) continue;
    // With write, "--oob" stops at the entry bound to write; with read, or with no operation
    // named, it passes that one by and reaches the general entry about read --raw.
    if (h.op != nullptr && (op == nullptr || std::strcmp(h.op, op) != 0)) continue;
    say("%s: %s", h.typed, h.says);
    return true;
  }
  return false;
}

}  // namespace nandtool
