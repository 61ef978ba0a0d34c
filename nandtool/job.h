// One run of vandrel-nand: its options and operation, and what it did so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "front/files.h"
#include "front/parts.h"
#include "nand/hw/ident.h"

#include "nandtool/report.h"
#include "nandtool/verdicts.h"

namespace nandtool {

// The geometry fields of the chip that the operations rely on.
inline constexpr std::uint32_t kChipFields =
    kFieldPagesize | kFieldOobsize | kFieldPpb | kFieldBus | kFieldRow;

struct Job {
  const char* op = nullptr;  // the operation's name
  char** args = nullptr;     // its arguments
  int nargs = 0;
  bool quiet = false;
  bool verbose = false;                      // -v: the driver's own lines shown
  bool scrub = false;                        // erase blocks that test bad too
  bool yes = false;                          // --scrub may lose markers; test destroys data
  bool force_geometry = false;               // the options given win over the parameter page
  bool json = false;                         // info as one JSON object
  const char* save = nullptr;                // bad --save FILE
  const char* from = nullptr;                // markbad --from FILE
  const char* parts = nullptr;               // --parts, else VANDREL_PARTS: the partitions' text
  const char* parts_id = nullptr;            // --parts-id: the device definition among several
  bool skip_ff = false;                      // write: pages all 0xFF left unprogrammed
  bool no_cache = false;                     // the chip's cache commands left unused
  bool raw = false;                          // read and write pages as stored
  bool mark_bad = true;                      // write --raw: mark blocks whose copy is marked bad
  bool mark_option = false;                  // --mark-bad or --no-mark-bad given
  const char* record = nullptr;              // write --raw --record: the backup's record
  bool mark = false;                         // test: mark the blocks that fail
  const front::Partition* within = nullptr;  // the partition a run stays inside, if any
  bool to_partition_end = false;             // a read of all it reaches: `within` or the chip
  bool changes_chip = false;                 // the operation erases, programs or marks
  std::uint32_t relies = kChipFields;        // the geometry fields it relies on
  std::int64_t blocks = -1;                  // the chip's block count, -1 when not known
  GeometryGiven given{};                     // what the command line set
  IdInfo id{};                               // what the chip said
  OnfiInfo onfi{};
  ChipGeometryChoice choice{};  // and the geometry taken from both
  char doubt[512] = "";         // what is in doubt about the geometry, warned of on going ahead
  std::uint32_t identify_timeouts = 0;  // ready waits that gave up while the chip was identified
  bool went_ahead = false;              // every refusal made, the caller's set-up done
  bool standard_product = false;        // the product goes to standard output
  Verdicts verdicts;                    // the run's blocks, each judged once
  const char* product_path = nullptr;   // a read's FILE that names standard output
  bool save_is_product = false;         // bad --save names standard output
  Streams streams;                      // begun before the chip is opened
  Tally tally;
  Progress progress;
};

// The chip opened and asked (its ID, its parameter page: the only cycles before the
// operation's refusals), the geometry chosen from what was given, what the page says and the
// defaults, and checked, the options and the ID against the page (or, without one, the
// geometry against the ID) among the checks. kDone, or the exit status.
int identify(Job& j);

// Geometry that the driver's buffers cannot hold or that would address other pages than
// meant, by the labels of where each value came from; false after the refusal's line.
struct Labels {
  const char* pagesize = "--pagesize";
  const char* ppb = "--ppb";
  const char* oobsize = "--oobsize";
  const char* row = "--row";
  const char* bus = "--bus";
};
bool geometry_is_safe(const Labels& l);

// The operation goes ahead, every refusal made: the counts start from zero, the caller's
// set-up runs (vandrel_nand_on_go_ahead), the geometry's source is said (but for info, which
// shows it) with any doubt about it, and the bus is set up again when the chip turned out to
// have the other width. False when the caller's set-up failed (it said why).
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
int op_read_raw(Job& j);
int op_write_raw(Job& j);
int op_test(Job& j);

// Ends an operation: the progress line removed, the summary said; the exit status.
int finish(Job& j, bool ok, SummaryKind kind = SummaryKind::kRun, const char* where = "");

// "OP: interrupted at PLACE: DONE", where a run stopped for stop_signal(); `done` says what
// it did before ("pages 128 to 130 written").
void say_interrupted(const Job& j, const Place& at, const char* done);
// "blocks A to B VERB" for the blocks before `at` from `first`, "no block VERB" for none.
void blocks_done(std::uint64_t first, std::uint64_t at, const char* verb, char* out,
                 std::size_t size);
// True, after the interruption line, when a run over blocks from `first` is to stop before
// block `at` for stop_signal().
bool stopped_before(const Job& j, std::uint64_t first, std::uint64_t at, const char* verb);

// False after the line saying so when a ready wait of the operation gave up: what was read
// then is not to be trusted.
bool no_timeouts(const Job& j);

// The text products: standard output only, with what `produce` writes; `kept`, when given,
// judges the run after the product is out (false: failed, the product kept).
int text_product(Job& j, bool (*produce)(Job&, std::FILE*), SummaryKind kind,
                 bool (*kept)(Job&) = nullptr);

// The checks of an operation's numbers, each a line naming the argument when it refuses.
// Argument i as a number from lo to hi.
bool number(const Job& j, int i, const char* name, std::uint64_t lo, std::uint64_t hi,
            std::uint64_t& out, const char* range_note = "");
// A block the chip has, when its size is known.
bool on_chip_block(const Job& j, std::uint64_t block);
// The blocks the row bytes address, at most INT32_MAX.
std::uint64_t block_limit();
// A mark must land where the bad-block test reads it.
bool marks_are_safe(const Job& j);

// The block's bad-block markers say bad.
bool tests_bad(std::uint64_t block);
// 1 when a block that tests bad does so only because a block test was cut short in it (its
// marker pages hold nothing but the test's last pattern), 0 when not, -1 without memory.
int left_by_interrupted_test(std::uint64_t block);
// False after the line when a ready wait gave up at the place: what the chip did there, and
// would do next, is not known.
bool in_time(const Job& j, const Place& place);
// Marks the block bad; false after the line when it does not test bad after its mark.
bool mark_block(Job& j, std::uint64_t block);

// An input FILE: its name leads to a file, which is none of the caller's; false after the
// line saying why.
bool check_input(Job& j, const char* path);

// An output FILE of an operation: checked (not one of the caller's files, writable) before
// anything is touched, then opened, then committed or abandoned. "-" is the job's product.
struct Destination {
  front::Output file;
  front::Output* out = &file;
};
// "-", or the read's FILE that names standard output: the job's product.
bool is_product(const Job& j, const char* path);
int check_destination(Job& j, const char* path);
bool open_destination(Job& j, const char* path, Destination& d);
bool close_destination(Job& j, Destination& d, bool ok);

// info's text, or its JSON object with --json; dump's page.
bool produce_info(Job& j, std::FILE* out);
bool identified_in_time(Job& j);
bool produce_dump(Job& j, std::FILE* out);
extern std::uint64_t dump_page;

// The caller's files that no FILE may be (vandrel_nand_avoid).
extern const front::FileId* avoided_files;
extern std::size_t avoided_count;

// vandrel_nand_on_go_ahead's hook and its context.
extern bool (*go_ahead_hook)(void*);
extern void* go_ahead_context;
// vandrel_nand_on_finish's.
extern bool (*finish_hook)(void*);
extern void* finish_context;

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
