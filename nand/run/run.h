// Runs of pages across blocks: the boot area first for runs that start in it, bad blocks
// passed over at their first page, every other page in the normal layout with its parity at
// `eccpos`.
#pragma once

#include <cstdint>

// The chip's pages, when a tool knows them (its parameter page, or given by hand): the runs
// stop there as they stop where the row bytes end. 0, the default: not known, the row bytes
// alone bound a run.
extern std::uint64_t nand_run_chip_pages;

// Called, when given, at a block's first page instead of the bad-block test: true passes the
// block over as bad. A tool takes each block's verdict once a run this way (a write's read
// back answers from the verdicts its program took).
using RunBadBlockHook = bool (*)(void* context, std::uint32_t block);
struct RunReadHooks {
  RunBadBlockHook bad = nullptr;
  void* context = nullptr;
};

// Reads `count` main areas into destination, packed. Always 0: damage is reported by messages.
int nand_read_pages(std::uint8_t* destination, std::uint32_t start, std::uint32_t count);
// The same pages, corrections, messages and records as nand_read_pages, and the same command
// and address cycles, in less time: each page's steps go through the engine while the chip
// reads the next page (tR) and its bytes come over the bus, not after. Its main area is read
// a 512-byte step at a time, the engine's feeds and waits in between; a page's decodes end
// before a block is tested, a line printed and the call returns. For the tools; the erase
// command and nand_read_pages keep their cycles. With hooks.bad, the hook judges the blocks.
int nand_read_pages_overlapped(std::uint8_t* destination, std::uint32_t start, std::uint32_t count,
                               const RunReadHooks& hooks = {});

// Called once for each block a run program will program into, after the block passed its
// bad-block test and before its first program; for a run from page 0 also for the blocks the
// boot area's pages lie in, before the first boot page. True when the block is ready to take
// pages (a caller erases it here). False: a block of the run is retired as after a failed
// program; a block of the boot area ends the run with nothing programmed. Not called for the
// block a run begun mid-block starts in: it holds pages before the run.
using RunBlockHook = bool (*)(void* context, std::uint32_t block);

// Called each time the run comes to a page outside the boot area for its next data, before
// anything touches the page or, at a block's first page, its block (the bad-block test, the
// block hook): with the page number and the pagesize bytes it would program. Called again
// for the same data at the next page when the block then tests bad or is retired. For the
// boot area it is called once, before anything is touched, with page 0 and the boot area's
// source: only kStop counts there.
//   kProgram: as without a hook.
//   kSkip: the page is left unprogrammed (counted in RunStats::skipped, not in pages); the
//     run goes on with the next page and the next data. Its block is still tested and
//     prepared.
//   kStop: the run returns before the page; its result is that page; RunStats::stopped is
//     set.
enum class RunPageAction { kProgram, kSkip, kStop };
using RunPageHook = RunPageAction (*)(void* context, std::uint32_t page, const std::uint8_t* data);

struct RunHooks {
  RunBlockHook prepare = nullptr;
  RunPageHook page = nullptr;
  void* context = nullptr;        // handed to each
  RunBadBlockHook bad = nullptr;  // as for the run read
};

// Programs `count` pages from source, packed; a block that fails to program is erased, marked
// bad and passed over. Returns the page after the last one the run came to (programmed or
// skipped), or the page it stopped before or gave up at. Without hooks the run makes exactly
// the cycles it always made.
[[nodiscard]] std::uint32_t nand_program_pages(const std::uint8_t* source, std::uint32_t start,
                                               std::uint32_t count, const RunHooks& hooks = {});

// The run program fed in pieces, for a source too large to hold whole: the same pages
// programmed, blocks passed over and retired, records, lines and bus cycles as one
// nand_program_pages call over the pieces put together. Source pages are counted from the
// run's first; a piece holds pages `first` to `first + pages - 1`, packed.
struct RunProgram {
  RunHooks hooks;
  std::uint32_t start = 0;
  std::uint64_t current = 0;  // the page the run comes to next
  std::uint64_t done = 0;     // source pages programmed or skipped
  // The source page the run entered the block it is in with: a block that fails is retired
  // and its pages go again from there into the next block. And the records then.
  std::uint64_t entry = 0;
  std::uint32_t entry_pages = 0;
  std::uint32_t entry_skipped = 0;
  int retired = 0;
  bool ended = false;     // stopped, given up or refused: it takes no more pieces
  std::uint32_t end = 0;  // its result once ended
  // Set after nand_program_open (the tools do): while the chip programs a page, the engine
  // encodes the next source page the piece holds, so a page's encode no longer waits for the
  // program before it. The same pages, retires, records and chip contents; the engine's
  // cycles move in between the chip's, and the wait after 0x10 only waits while busy.
  bool overlap = false;
  // The next page's parity, encoded during the program before: valid for source page
  // `encoded`, which the run may never come to (a skip, a retire that rewinds).
  bool encoded_valid = false;
  std::uint64_t encoded = 0;
  std::uint8_t parity[2048];
  // With nand_run_cache_program: the block's cache program is open (its last page went in
  // with 0x15), and that page, whose result comes with the next page's status; the page
  // hook's word on the next page, asked before this page's confirm.
  bool cache_open = false;
  std::uint32_t cache_page = 0;
  bool lookahead_valid = false;
  std::uint32_t lookahead_page = 0;
  RunPageAction lookahead = RunPageAction::kProgram;
};

// Off by default; the tools turn them on where the chip's parameter page states the command.
// Cache program: within a block, a page goes in with 0x15 while the run programs the block's
// next page next, so the chip programs one page while it takes the next; the block's last
// page (and any page the run does not follow with the next one) goes in with 0x10, so that a
// failure, which 0x15 reports one page late, never finds the next block begun. The page hook
// is asked about the next page before a page's confirm. Cache read: the run read reads a
// block's pages with 0x31 after the first page's 0x30, and 0x3F for the last, so the chip
// reads each page while the one before comes out.
extern bool nand_run_cache_program;
extern bool nand_run_cache_read;

// The checks and the first line of nand_program_pages. False when the run cannot begin (a
// line said why); nand_program_close then gives `start`.
[[nodiscard]] bool nand_program_open(RunProgram& run, std::uint32_t start,
                                     const RunHooks& hooks = {});
// Goes on with the run from where it stands, as long as the piece holds its next source
// page. The piece begins at or before nand_program_keep (else it is refused with a line and
// the run ends); a run from page 0 takes the boot area's pages whole from its first piece.
// True when the run wants the next pieces; false when it ended (nand_program_close says
// where). A piece that ends mid-block is fine: the run stops before the page it lacks,
// touching nothing of it.
[[nodiscard]] bool nand_program_piece(RunProgram& run, const std::uint8_t* data,
                                      std::uint64_t first, std::uint32_t pages);
// The first source page the run may still go back to (the start of the block it is in, which
// a failed program retires): the caller keeps the source from there on.
[[nodiscard]] std::uint64_t nand_program_keep(const RunProgram& run);
// The run's result, as nand_program_pages returns it.
[[nodiscard]] std::uint32_t nand_program_close(const RunProgram& run);

// nand_program_pages with the encode overlapped (RunProgram::overlap): the same pages,
// retires, records and chip contents in less board time.
[[nodiscard]] std::uint32_t nand_program_pages_overlapped(const std::uint8_t* source,
                                                          std::uint32_t start, std::uint32_t count,
                                                          const RunHooks& hooks = {});

// Off by default. On: a program or erase (in the run, its block hook or the retire path)
// whose ready wait timed out (or whose status byte found the line at fault) stops the run there
// instead of retiring: a ready line that stays busy is a fault of the line, not of the block.
// Nothing is marked, the run returns the page it was at (for a block's erase, the block's first
// page), RunStats::timed_out and timeout_page are set.
extern bool nand_run_stop_on_timeout;

// Blocks one call retires before it gives up on the chip; also the retires RunStats records.
inline constexpr int kMaxRetiredBlocks = 16;

// What the runs did, summed over every run since a tool last reset it (the runs never do).
struct RunStats {
  // Pages read, or programmed and kept (a retired block's pages are taken back off, a boot
  // page that failed to program is not counted), the boot area's data pages included.
  std::uint32_t pages;
  std::uint32_t passed_over;  // blocks passed over as bad
  std::uint32_t retired;      // blocks retired after a failed program or preparation
  std::uint32_t skipped;      // pages the page hook skipped (and kept skipped)
  bool stopped;               // the page hook stopped a run
  bool timed_out;             // a ready wait timed out and a run stopped (option on)
  std::uint32_t timeout_page;
  bool line_fault;       // the stop's wait: the status byte said busy after the line said ready
  bool write_protected;  // the stop's status said the chip is write-protected
  // For each retire, in order, the first kMaxRetiredBlocks of them: the block and the page
  // whose program failed (the block's first page when its block hook failed).
  std::uint32_t retired_blocks[kMaxRetiredBlocks];
  std::uint32_t retired_pages[kMaxRetiredBlocks];
  bool retired_for_prepare[kMaxRetiredBlocks];
  // Boot-area data pages that failed to program, and the first of them.
  std::uint32_t boot_failed;
  std::uint32_t boot_failed_page;
};
extern RunStats nand_run_stats;
