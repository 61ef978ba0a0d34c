/*
 * Turns a command line into a Job and the global nand_geometry, or into a refusal on stderr.
 * read_options loops over getopt_long but recovers the text of a long option itself, so that a
 * shortened name is refused and an unknown one goes to answer_habit and then, if that has no
 * answer, to say_unknown. Geometry values pass through option_number and set_geometry straight
 * into nand_geometry, which is checked once after the loop and then copied into the job. The
 * caller's names and note are shared state, to be registered before read_options runs if its
 * messages are to use them.
 */
#include "nandtool/options.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/suggest.h"
#include "front/units.h"
#include "nand/geometry.h"
#include "nand/hw/ident.h"
#include "nandtool/habits.h"
#include "nandtool/help.h"
#include "nandtool/nand_main.h"
#include "nandtool/report.h"

namespace nandtool {

namespace {

// The caller's own option names (vandrel_nand_caller_options), and what to say of one.
const char* const* caller_names = nullptr;
std::size_t caller_count = 0;
const char* caller_note = "";

bool option_number(const char* name, const char* text, std::int64_t lo, std::int64_t hi,
                   std::int64_t& out) {
  if (read_number(text, lo, hi, out)) return true;
  begin_line();
  std::fprintf(stderr, "--%s ", name);
  print_quoted(stderr, text);
  std::fprintf(stderr, " is not a number from %lld to %lld", static_cast<long long>(lo),
               static_cast<long long>(hi));
  end_line();
  return false;
}

// `which` must be the val of an entry in kOptions: the search has no end test and relies on
// finding it.
bool set_geometry(int which, const char* text, std::uint32_t& given) {
  NandGeometry& g = nand_geometry;
  const ::option* o = kOptions;
  while (o->val != which) ++o;
  std::int64_t v = 0;
  // The bounds are those of int32_t, so the cast below loses nothing. Whether the value makes
  // sense is left to geometry_is_safe after the loop, when the fields have all been set, whatever
  // their order.
  if (!option_number(o->name, text, INT32_MIN, INT32_MAX, v)) return false;
  const std::int32_t value = static_cast<std::int32_t>(v);
  switch (which) {
    case kPagesize:
      g.pagesize = value;
      given |= kFieldPagesize;
      break;
    case kPpb:
      g.ppb = value;
      given |= kFieldPpb;
      break;
    case kOobsize:
      g.oobsize = value;
      given |= kFieldOobsize;
      break;
    case kRow:
      g.row = value;
      given |= kFieldRow;
      break;
    case kBus:
      g.bus = value;
      given |= kFieldBus;
      break;
    case kEccpos:
      // This field and badblockpos below set no bit in `given`.
      g.eccpos = value;
      break;
    // An option added to kOptions without a case in read_options would also arrive here and
    // overwrite badblockpos.
    default:
      g.badblockpos = value;
      break;
  }
  return true;
}

// The length of an option text's name: up to "=" or its end.
std::size_t name_length(const char* text) {
  const char* equals = std::strchr(text, '=');
  return equals != nullptr ? static_cast<std::size_t>(equals - text) : std::strlen(text);
}

// "--name" or "--name=value" with a name of ours spelt out whole (getopt_long also takes any
// unambiguous part of one, which would take --pages for --pagesize).
bool exact_option(const char* text) {
  // The text must start with "--", which the caller tests first; otherwise the subtraction could
  // wrap. For "--ppb=64" the name length is 5, so n is 3 and "ppb" is compared.
  const std::size_t n = name_length(text) - 2;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (std::strlen(kOptions[i].name) == n && std::strncmp(text + 2, kOptions[i].name, n) == 0) {
      return true;
    }
  }
  return false;
}

// The unknown option's line: the closest real option named, and the caller's own options
// said to be the caller's.
void say_unknown(const char* text) {
  const std::size_t n = name_length(text);
  const char* own[kOptionCount];
  for (std::size_t i = 0; i < kOptionCount; ++i) own[i] = kOptions[i].name;
  bool callers = false;
  for (std::size_t i = 0; i < caller_count && !callers; ++i) {
    // n counts the leading dashes, so the caller's names match only when registered with theirs.
    callers = std::strlen(caller_names[i]) == n && std::strncmp(text, caller_names[i], n) == 0;
  }
  // An exact name of the caller's needs no suggestion. Otherwise this tool's options are searched
  // first, and the caller's only when nothing close was found.
  const char* close = callers ? nullptr : front::closest_name(text, n, own, kOptionCount);
  const char* caller_close = callers || close != nullptr
                                 ? nullptr
                                 : front::closest_name(text, n, caller_names, caller_count);
  begin_line();
  std::fputs("unknown option ", stderr);
  print_quoted(stderr, text);
  if (callers) {
    std::fprintf(stderr, " (%s)", caller_note);
  } else if (close != nullptr) {
    std::fprintf(stderr, " (did you mean --%s?)", close);
  } else if (caller_close != nullptr) {
    std::fprintf(stderr, " (did you mean %s? %s)", caller_close, caller_note);
  }
  std::fputs(" (see --help)", stderr);
  end_line();
}

// Separates a refused long option from a refused letter: for --quiet=x getopt_long leaves 'q' in
// optopt. The letters h, q and v are valid on their own and take no value, so they cannot be
// confused with an unknown letter.
bool is_long_option(int value) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (kOptions[i].val == value) return true;
  }
  return false;
}

}  // namespace

bool read_options(int argc, char** argv, Job& j, bool& exit, const char* const* operations,
                  int count) {
  exit = false;
  optind = 0;  // a full restart: the tool runs in-process more than once
  opterr = 0;
  // Another tool's habit is answered as typed with its operation.
  const char* named = named_operation(argc, argv, operations, count);
  for (;;) {
    int index = -1;
    // The leading ":" makes a missing value come back as ':' instead of '?', so the two get
    // different messages.
    const int c = getopt_long(argc, argv, ":hqv", kOptions, &index);
    if (c == -1) break;
    // The text of a long option: its value is either in it or the next argument.
    const char* text = nullptr;
    if (index >= 0) {
      // With "--ppb 64" optarg is the whole last argument read, so the name is one before it. With
      // "--ppb=64" optarg points inside that argument, which is then the text itself.
      text = optarg != nullptr && optarg == argv[optind - 1] ? argv[optind - 2] : argv[optind - 1];
    } else if ((c == '?' || c == ':') && (optopt == 0 || is_long_option(optopt))) {
      // On an error getopt_long leaves index at -1; the option refused is the last argument
      // consumed. An optopt of 0 means that no single table entry matched the name.
      text = argv[optind - 1];
    }
    // This comes before the switch so that a shortened name, which getopt_long accepts, changes
    // nothing in the job. A whole name used wrongly passes on to the ':' and '?' cases.
    if (text != nullptr && (std::strncmp(text, "--", 2) != 0 || !exact_option(text))) {
      if (!answer_habit(text, named)) say_unknown(text);
      return false;
    }
    switch (c) {
      case 'h':
        std::fputs(kNandHelp, stdout);
        // Returns at once: later options are not read and the geometry is not checked.
        exit = true;
        return true;
      case kVersion:
        std::puts("vandrel-nand " VANDREL_VERSION);
        exit = true;
        return true;
      case 'q':
        j.quiet = true;
        break;
      case 'v':
        j.verbose = true;
        break;
      case kScrub:
        j.scrub = true;
        break;
      case kYes:
        j.yes = true;
        break;
      case kRaw:
        j.raw = true;
        break;
      case kMarkBad:
      case kNoMarkBad:
        // The last of the two options wins; mark_option records that either was given.
        j.mark_bad = c == kMarkBad;
        j.mark_option = true;
        break;
      case kRecord:
        j.record = optarg;
        break;
      case kMark:
        j.mark = true;
        break;
      case kSave:
        j.save = optarg;
        break;
      case kFrom:
        j.from = optarg;
        break;
      case kForce:
        j.force_geometry = true;
        break;
      case kJson:
        j.json = true;
        break;
      case kParts:
        j.parts = optarg;
        break;
      case kPartsId:
        j.parts_id = optarg;
        break;
      case kSkipFf:
        j.skip_ff = true;
        break;
      case kNoCache:
        j.no_cache = true;
        break;
      case kBlocks: {
        std::int64_t v = 0;
        if (!option_number("blocks", optarg, 1, INT32_MAX, v)) return false;
        j.given.blocks = static_cast<std::uint32_t>(v);
        j.given.fields |= kFieldBlocks;
        break;
      }
      case ':':
        begin_line();
        std::fputs("option ", stderr);
        print_quoted(stderr, text);
        std::fputs(" needs a value (see --help)", stderr);
        end_line();
        return false;
      case '?': {
        // An unknown short option has no text of its own, since letters can be bundled as in -qx,
        // so "-x" is rebuilt from optopt.
        const char letter[] = {'-', static_cast<char>(optopt), '\0'};
        if (text == nullptr && answer_habit(letter, named)) return false;
        begin_line();
        if (text != nullptr) {
          std::fputs("option ", stderr);
          print_quoted(stderr, text);
          std::fputs(" takes no value (see --help)", stderr);
        } else {
          std::fputs("unknown option ", stderr);
          print_quoted(stderr, letter);
          std::fputs(" (see --help)", stderr);
        }
        end_line();
        return false;
      }
      default:
        if (!set_geometry(c, optarg, j.given.fields)) return false;
        break;
    }
  }
  // The defaults are safe: what was given is checked here, before the chip is opened.
  if (!geometry_is_safe(Labels{})) return false;
  // Copies every field, defaults included; the bits in given.fields tell which of the flagged ones
  // were typed.
  j.given.values = nand_geometry;
  if (optind >= argc) {
    say("no operation (see --help)");
    return false;
  }
  // getopt_long by default moves the operands behind the options, so options may follow the
  // operation. With argc 6 and optind 3, op is argv[3] and nargs is 2. args points into argv,
  // which has to outlive the job's use of it.
  j.op = argv[optind];
  j.args = argv + optind + 1;
  j.nargs = argc - optind - 1;
  return true;
}

}  // namespace nandtool

void vandrel_nand_caller_options(const char* const* names, std::size_t count, const char* note) {
  // Only the pointers are kept, so the names and the note must stay valid while options are read.
  // A null `names` forces the count to 0, and a null note becomes empty text that can be printed.
  nandtool::caller_names = names;
  nandtool::caller_count = names != nullptr ? count : 0;
  nandtool::caller_note = note != nullptr ? note : "";
}
