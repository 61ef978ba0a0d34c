#include "nand/run/run.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "nand/badblock/badblock.h"
#include "nand/ecc/bch.h"
#include "nand/ecc/boot.h"
#include "nand/geometry.h"
#include "nand/hw/bus.h"
#include "nand/hw/cycles.h"
#include "nand/hw/regmap.h"

namespace {

constexpr std::int32_t kPageBufferSize = 8192;
constexpr std::int32_t kSpareImageSize = 512;
constexpr std::int32_t kParityImageSize = 2048;

std::int32_t normal_steps() {
  return nand_geometry.pagesize / kNormalStepBytes;
}
std::uint32_t ppb() {
  return static_cast<std::uint32_t>(nand_geometry.ppb);
}

// The first page number that the row cycles cannot carry (the chip would receive it cut, as
// a page near the start of the chip), or the chip's end when that is known and comes first.
std::uint64_t page_limit() {
  const std::int32_t row = nand_geometry.row;
  std::uint64_t limit = std::uint64_t{1} << 32;
  if (row <= 0) limit = 1;
  if (row > 0 && row < 4) limit = std::uint64_t{1} << (8 * row);
  return nand_run_chip_pages != 0 && nand_run_chip_pages < limit ? nand_run_chip_pages : limit;
}

// True, with a message naming the first page that does not fit, when pages first to last do
// not all fit.
bool beyond_chip(std::uint64_t first, std::uint64_t last) {
  const std::uint64_t limit = page_limit();
  if (last < limit) return false;
  std::printf("Page %llu is beyond the chip\n",
              static_cast<unsigned long long>(first < limit ? limit : first));
  return true;
}

bool beyond_chip(std::uint64_t page) {
  return beyond_chip(page, page);
}

bool in_range(const char* who, const char* name, std::int64_t value, std::int64_t lo,
              std::int64_t hi) {
  if (value >= lo && value <= hi) return true;
  std::printf("%s: %s %lld is outside %lld to %lld\n", who, name, static_cast<long long>(value),
              static_cast<long long>(lo), static_cast<long long>(hi));
  return false;
}

// The limits the run's stack buffers and layout need; nothing is touched when they fail.
bool geometry_fits(const char* who, std::int32_t max_pagesize) {
  const NandGeometry& g = nand_geometry;
  if (!in_range(who, "pagesize", g.pagesize, 1, max_pagesize)) return false;
  if (!in_range(who, "ppb", g.ppb, 1, INT32_MAX)) return false;
  if (!in_range(who, "oobsize", g.oobsize, 0, kSpareBufferSize)) return false;
  const std::int64_t parity = std::int64_t{kNormalParityBytes} * normal_steps();
  if (!in_range(who, "parity length", parity, 0, kParityImageSize)) return false;
  if (!in_range(who, "eccpos", g.eccpos, 0, kSpareImageSize - parity)) return false;
  // The run goes on at page 2 x ppb after the boot area: it must lie beyond it.
  return in_range(who, "ppb", g.ppb, kBootAreaBytes / g.pagesize, INT32_MAX);
}

constexpr StepMessages kReadMessages{
    .status = nullptr,
    .uncorrectable = "-Uncorrectable ECC error occurred :in %d page\n",
    .corrected = nullptr};

// Page read of the run: one command sequence, main and spare area in one data phase.
void read_page(std::uint8_t* page_buf, std::uint8_t* spare, std::uint32_t p) {
  // Bytes the chip does not deliver (parity past oobsize, the odd last byte on a 16-bit bus)
  // read as erased, never as what an earlier page or call left on the stack.
  std::memset(page_buf, 0xFF, static_cast<std::size_t>(nand_geometry.pagesize));
  std::memset(spare, 0xFF, kSpareBufferSize);
  nand_select();
  // The chip may still be finishing earlier work; a ready chip is not waited on.
  nand_wait_idle();
  nand_read_cycles(kCmdRead0, 0, p);
  nand_wait_ready();
  read_buf(page_buf, nand_geometry.pagesize);
  read_buf(spare, nand_geometry.oobsize);
  const std::uint32_t uncorrectable = nand_ecc_stats.uncorrectable_steps;
  if (nand_erased_as_erased &&
      bch_erased_page(BchStep::normal, normal_steps(), page_buf, spare + nand_geometry.eccpos)) {
    return;
  }
  for (std::int32_t s = 0; s < normal_steps(); ++s) {
    std::uint8_t* step = page_buf + kNormalStepBytes * s;
    bch_decode_and_correct(BchStep::normal, step,
                           spare + nand_geometry.eccpos + kNormalParityBytes * s, false,
                           kReadMessages, p);
  }
  ecc_count_page(p, uncorrectable);
}

// A page whose bytes are in and whose steps still go through the engine, one at a time, while
// the bus reads the next page.
struct Decoding {
  std::uint8_t* data = nullptr;  // null: no page
  const std::uint8_t* parity = nullptr;
  std::uint32_t page = 0;
  std::uint32_t uncorrectable = 0;  // the count when its decodes began
  std::int32_t next = 0;            // its next step to feed
  bool in_flight = false;           // step next - 1 fed and not yet ended
};

// Ends the step in the engine, if any, and feeds the next, if any; the page is counted once
// its last step has ended.
void advance(Decoding& d) {
  if (d.data == nullptr) return;
  if (d.in_flight) {
    std::uint8_t* step = d.data + kNormalStepBytes * (d.next - 1);
    bch_report_and_correct(BchStep::normal, step, bch_decode_end(false), kReadMessages, d.page);
    d.in_flight = false;
  }
  if (d.next == normal_steps()) {
    ecc_count_page(d.page, d.uncorrectable);
    d.data = nullptr;
    return;
  }
  bch_decode_begin(BchStep::normal, d.data + kNormalStepBytes * d.next,
                   d.parity + kNormalParityBytes * d.next);
  ++d.next;
  d.in_flight = true;
}

// Finishes the page decoding, its messages printed, before anything else is said or read.
void settle(Decoding& d) {
  while (d.data != nullptr) advance(d);
}

// The page just read decodes next, once the one before it is done; an erased page (with the
// option on) is done at once.
void take(Decoding& d, std::uint8_t* data, const std::uint8_t* spare, std::uint32_t p) {
  settle(d);
  const std::uint32_t uncorrectable = nand_ecc_stats.uncorrectable_steps;
  const std::uint8_t* parity = spare + nand_geometry.eccpos;
  if (nand_erased_as_erased && bch_erased_page(BchStep::normal, normal_steps(), data, parity)) {
    return;
  }
  d = {data, parity, p, uncorrectable, 0, false};
}

// A page's place in a cache read: none (a plain read), the first (0x30, then 0x31), one
// after it (0x31) or the last (0x3F).
enum class CacheRead { kNone, kFirst, kNext, kLast };

// The wait for the chip to deliver a page, with the engine's work on the page before (d) in
// it: `steps` of its steps fed (the first fed and ended, the second fed, for two).
void wait_with_engine(Decoding& d, int steps) {
  if (d.data == nullptr) {
    nand_wait_ready();
    return;
  }
  for (int i = 0; i < steps; ++i) advance(d);
  // A step's feed alone outlasts the chip's turn to busy many times: the line tells the
  // truth now, and a wait for it to go busy would miss a read already done.
  nand_wait_idle();
}

// read_page's cycles to the chip, its main area read a step at a time, and in the gaps the
// engine's work on the page before (d): two steps inside tR (the first fed and ended, the
// second fed), then one at each step's end, decoding while the next step's bytes come in.
// In a cache read the chip reads the page while the one before comes out: only the first
// step is fed while the cache register is loaded, the rest at each step's end. The page
// itself is left in d.
void read_page_overlapped(std::uint8_t* data, std::uint8_t* spare, std::uint32_t p, Decoding& d,
                          CacheRead cache = CacheRead::kNone) {
  std::memset(data, 0xFF, static_cast<std::size_t>(nand_geometry.pagesize));
  std::memset(spare, 0xFF, kSpareBufferSize);
  nand_select();
  if (cache == CacheRead::kNone || cache == CacheRead::kFirst) {
    nand_wait_idle();
    nand_read_cycles(kCmdRead0, 0, p);
    wait_with_engine(d, 2);
  }
  if (cache != CacheRead::kNone) {
    nand_cmd(cache == CacheRead::kLast ? kCmdReadCacheEnd : kCmdReadCache);
    wait_with_engine(d, 1);
  }
  const std::int32_t steps = normal_steps();
  for (std::int32_t s = 0; s < steps; ++s) {
    read_buf(data + kNormalStepBytes * s, kNormalStepBytes);
    advance(d);
  }
  const std::int32_t rest = nand_geometry.pagesize - kNormalStepBytes * steps;
  if (rest > 0) read_buf(data + kNormalStepBytes * steps, rest);
  read_buf(spare, nand_geometry.oobsize);
  take(d, data, spare, p);
}

// The status byte once the chip is idle again: 0x70, then (the status command starts no work,
// so the chip never turns busy here and a full wait would report a timeout for every page)
// a wait only while it is busy. `ready` is false from then on when that wait gave up.
std::uint8_t status_when_idle(bool& ready) {
  nand_cmd(kCmdStatus);
  delay_ns(nand_timings.twhr);
  ready = nand_wait_idle() && ready;
  nand_read_last = true;
  return read8(dataport, kPort);
}

// A page program's cycles up to its confirm: with `parity` (the steps encoded before) the main
// area goes out whole, else each step is encoded on its way to the chip (its bytes read twice
// in place: into the engine, then to the chip); then the spare area with the parity at eccpos.
void program_cycles(const std::uint8_t* src, std::uint32_t p, const std::uint8_t* parity,
                    std::uint8_t confirm) {
  std::array<std::uint8_t, kSpareImageSize> spare;
  const std::int32_t steps = normal_steps();
  std::memset(spare.data(), 0xFF, static_cast<std::size_t>(nand_geometry.oobsize));
  std::uint8_t* at = spare.data() + nand_geometry.eccpos;
  if (parity != nullptr)
    std::memcpy(at, parity, static_cast<std::size_t>(kNormalParityBytes * steps));
  nand_select();
  nand_wait_idle();
  nand_program_begin(kCmdRead0, 0, p);
  if (parity != nullptr) {
    write_buf(src, kNormalStepBytes * steps);
  } else {
    for (std::int32_t s = 0; s < steps; ++s) {
      const std::uint8_t* step = src + kNormalStepBytes * s;
      bch_encode_step(BchStep::normal, step, false, at + kNormalParityBytes * s);
      write_buf(step, kNormalStepBytes);
    }
  }
  write_buf(spare.data(), nand_geometry.oobsize);
  nand_cmd(confirm);
}

// Page program of the run: true when the chip reports success.
bool program_page(const std::uint8_t* src, std::uint32_t p) {
  program_cycles(src, p, nullptr, kCmdPageProg);
  bool ready = nand_wait_ready();
  const std::uint8_t status = status_when_idle(ready);
  return nand_status_agrees(ready, status) && ready && (status & kStatusFail) == 0;
}

// A page's steps encoded into `parity`, the engine alone: no chip cycle.
void encode_page(const std::uint8_t* src, std::uint8_t* parity) {
  for (std::int32_t s = 0; s < normal_steps(); ++s) {
    bch_encode_step(BchStep::normal, src + kNormalStepBytes * s, false,
                    parity + kNormalParityBytes * s);
  }
}

// A page's program up to its status byte: its parity from the program before when that
// encoded this source page (else each step encoded on its way to the chip, as program_page
// does), the confirm (0x10, or 0x15 in a cache program), and while the chip works the engine
// encodes `next` (source page `next_index`; none when null). After an encode the chip has been
// busy for all of it: the wait only waits while it still is. The status byte in `status`;
// false when a wait gave up or the status said busy behind a ready line.
bool send_page(RunProgram& run, const std::uint8_t* src, std::uint64_t index, std::uint32_t p,
               std::uint8_t confirm, const std::uint8_t* next, std::uint64_t next_index,
               std::uint8_t& status) {
  const bool encoded = run.encoded_valid && run.encoded == index;
  run.encoded_valid = false;
  program_cycles(src, p, encoded ? run.parity : nullptr, confirm);
  bool ready = true;
  if (next != nullptr) {
    encode_page(next, run.parity);
    run.encoded_valid = true;
    run.encoded = next_index;
    ready = nand_wait_idle();
  } else {
    ready = nand_wait_ready();
  }
  status = status_when_idle(ready);
  return nand_status_agrees(ready, status) && ready;
}

// The cache commands are large-page chips' (their ONFI parameter page states them): a small
// page's program begins with an area pointer, a read with no 0x30.
bool cache_program() {
  return nand_run_cache_program && !nand_small_page();
}
bool cache_read() {
  return nand_run_cache_read && !nand_small_page();
}

// What a page of the run program came to.
enum class PageResult {
  kProgrammed,
  kFailed,        // this page failed to program
  kBeforeFailed,  // the page before it in the block's cache program failed
  kNoWait,        // a wait gave up, or the status said busy behind a ready line: failed too
};

// Ends a cache program that a late failure breaks off: once the array has done the page
// under way, a reset closes the sequence, and the block may be erased.
void end_cache_program() {
  nand_cmd(kCmdStatus);
  delay_ns(nand_timings.twhr);
  nand_read_last = true;
  for (std::int32_t i = 0; i < kBusyPollLimit; ++i) {
    if ((read8(dataport, kPort) & kStatusArrayReady) != 0) break;
  }
  nand_cmd(kCmdReset);
  (void)nand_wait_ready();
}

// The page of the run at `p`: the plain program, or with the run's options the overlapped
// encode and the cache program (`more`: the run programs the block's next page next).
PageResult program_run_page(RunProgram& run, const std::uint8_t* src, std::uint64_t index,
                            std::uint32_t p, const std::uint8_t* next, bool more) {
  if (!run.overlap && !cache_program()) {
    return program_page(src, p) ? PageResult::kProgrammed : PageResult::kFailed;
  }
  const bool cache = cache_program();
  std::uint8_t status = 0;
  const bool ready = send_page(run, src, index, p, cache && more ? kCmdCacheProg : kCmdPageProg,
                               run.overlap ? next : nullptr, index + 1, status);
  const bool open = run.cache_open;
  run.cache_open = false;
  if (!ready) return PageResult::kNoWait;
  if (cache && open && (status & kStatusFailBefore) != 0) {
    if (more) end_cache_program();
    return PageResult::kBeforeFailed;
  }
  // After 0x15 bit 0 is not this page's yet: its result comes with the next page.
  if (!(cache && more) && (status & kStatusFail) != 0) return PageResult::kFailed;
  run.cache_open = cache && more;
  run.cache_page = p;
  return PageResult::kProgrammed;
}

// The page hook's word on the page the run has come to; a stop is recorded.
RunPageAction ask_page(const RunHooks& hooks, std::uint32_t page, const std::uint8_t* data) {
  if (hooks.page == nullptr) return RunPageAction::kProgram;
  const RunPageAction action = hooks.page(hooks.context, page, data);
  if (action == RunPageAction::kStop) nand_run_stats.stopped = true;
  return action;
}

// With the option on, true when a ready wait gave up since the count stood at `waits`: the
// run stops at `page`, which is recorded.
bool stop_for_timeout(std::uint32_t waits, std::uint32_t page) {
  if (!nand_run_stop_on_timeout || nand_wait_faults() == waits) return false;
  nand_run_stats.timed_out = true;
  nand_run_stats.timeout_page = page;
  nand_run_stats.line_fault = nand_wait_stats.line_faults != 0;
  nand_run_stats.write_protected = nand_wait_stats.write_protected != 0;
  std::printf(nand_run_stats.line_fault
                  ? "Ready line fault at page %u: run stopped, nothing marked\n"
              : nand_run_stats.write_protected
                  ? "Write-protected chip at page %u: run stopped, nothing marked\n"
                  : "Ready timeout at page %u: run stopped, nothing marked\n",
              static_cast<unsigned>(page));
  return true;
}

void record_retire(std::uint32_t block, std::uint32_t page, bool for_prepare) {
  const std::uint32_t n = nand_run_stats.retired++;
  if (n >= static_cast<std::uint32_t>(kMaxRetiredBlocks)) return;
  nand_run_stats.retired_blocks[n] = block;
  nand_run_stats.retired_pages[n] = page;
  nand_run_stats.retired_for_prepare[n] = for_prepare;
}

// The boot area of a run from page 0: its blocks prepared, then each data page and its
// parity page. True when the run goes on after it; false when the run ends here, at `end`.
bool program_boot_area(const std::uint8_t* src, const RunHooks& hooks, std::uint32_t& end) {
  const std::int32_t boot_pages = boot_data_pages();
  const std::size_t pagesize = static_cast<std::size_t>(nand_geometry.pagesize);
  end = 0;
  if (boot_pages > 0 && beyond_chip(0, 2 * std::uint64_t(boot_pages) - 1)) return false;
  if (boot_pages > 0 && ask_page(hooks, 0, src) == RunPageAction::kStop) return false;
  if (hooks.prepare != nullptr && boot_pages > 0) {
    const std::uint32_t last = (2 * static_cast<std::uint32_t>(boot_pages) - 1) / ppb();
    for (std::uint32_t block = 0; block <= last; ++block) {
      const std::uint32_t waits = nand_wait_faults();
      if (hooks.prepare(hooks.context, block)) continue;
      if (stop_for_timeout(waits, block * ppb())) {
        end = block * ppb();
        return false;
      }
      std::printf("Boot area block %d not prepared, giving up\n", static_cast<int>(block));
      return false;
    }
  }
  for (std::int32_t i = 0; i < boot_pages; ++i) {
    const std::uint32_t page = 2 * static_cast<std::uint32_t>(i);
    const std::uint32_t waits = nand_wait_faults();
    if (program_nand_spl_page(src + static_cast<std::size_t>(i) * pagesize, page) == 0) {
      ++nand_run_stats.pages;
    } else if (stop_for_timeout(waits, page)) {
      end = page;
      return false;
    } else if (nand_run_stats.boot_failed++ == 0) {
      nand_run_stats.boot_failed_page = page;
    }
  }
  std::puts("*************************");
  return true;
}

}  // namespace

std::uint64_t nand_run_chip_pages = 0;
bool nand_run_cache_program = false;
bool nand_run_cache_read = false;
bool nand_run_stop_on_timeout = false;

RunStats nand_run_stats{};

namespace {

// The block's verdict: the caller's, when it gives one, else the bad-block test's.
bool block_bad(RunBadBlockHook bad, void* context, std::uint32_t block) {
  if (bad != nullptr) return bad(context, block);
  return nand_is_bad_block(static_cast<std::int32_t>(block)) != 0;
}

// The run read; `overlap` chooses the page read. Every page's decodes end, and its messages
// are printed, before the run tests a block, prints or returns.
int read_pages(const char* who, std::uint8_t* destination, std::uint32_t start, std::uint32_t count,
               bool overlap, const RunReadHooks& hooks) {
  if (count == 0) return 0;
  if (!geometry_fits(who, kPageBufferSize)) return 0;
  std::array<std::uint8_t, kPageBufferSize> page_buf;
  std::array<std::array<std::uint8_t, kSpareBufferSize>, 2> spares;
  Decoding decoding;
  const std::int32_t boot_pages = boot_data_pages();
  const std::uint32_t boot_limit = 2 * static_cast<std::uint32_t>(boot_pages);
  const std::size_t pagesize = static_cast<std::size_t>(nand_geometry.pagesize);
  auto beyond = [&](std::uint64_t first, std::uint64_t last) {
    if (last >= page_limit()) settle(decoding);
    return beyond_chip(first, last);
  };
  std::uint64_t current = start;
  std::uint32_t done = 0;
  std::uint32_t cache_left = 0;  // pages of the open cache read after this one
  while (done < count) {
    if (current < boot_limit) {
      if (beyond(0, boot_limit - 1)) return 0;
      // Wherever the run began in the boot area, it reads the boot area from its first page.
      for (std::int32_t i = 0; i < boot_pages; ++i) {
        (void)read_nand_spl_page(destination + i * pagesize, 2 * static_cast<std::uint32_t>(i));
        ++nand_run_stats.pages;
        if (static_cast<std::uint32_t>(i) + 1 == count) break;
      }
      done = static_cast<std::uint32_t>(boot_pages);
      current = 2 * std::uint64_t{ppb()};
      continue;
    }
    if (current % ppb() == 0) {
      settle(decoding);
      if (beyond(current, current + ppb() - 1)) return 0;
      if (block_bad(hooks.bad, hooks.context, static_cast<std::uint32_t>(current / ppb()))) {
        ++nand_run_stats.passed_over;
        current += ppb();
        continue;
      }
    }
    if (beyond(current, current)) return 0;
    std::uint8_t* slot = destination + done * pagesize;
    if (overlap) {
      CacheRead cache = CacheRead::kNone;
      if (cache_left > 0) {
        cache = --cache_left == 0 ? CacheRead::kLast : CacheRead::kNext;
      } else if (cache_read()) {
        // The block's pages from here that the run reads, within the chip: one cache read.
        std::uint64_t pages = ppb() - current % ppb();
        if (pages > count - done) pages = count - done;
        if (current + pages > page_limit()) pages = 1;
        if (pages > 1) {
          cache = CacheRead::kFirst;
          cache_left = static_cast<std::uint32_t>(pages - 1);
        }
      }
      read_page_overlapped(slot, spares[done % 2].data(), static_cast<std::uint32_t>(current),
                           decoding, cache);
    } else {
      read_page(page_buf.data(), spares[0].data(), static_cast<std::uint32_t>(current));
      std::memcpy(slot, page_buf.data(), pagesize);
    }
    ++current;
    ++done;
    ++nand_run_stats.pages;
  }
  settle(decoding);
  return 0;
}

}  // namespace

int nand_read_pages(std::uint8_t* destination, std::uint32_t start, std::uint32_t count) {
  return read_pages("nand_read_pages", destination, start, count, false, {});
}

int nand_read_pages_overlapped(std::uint8_t* destination, std::uint32_t start, std::uint32_t count,
                               const RunReadHooks& hooks) {
  return read_pages("nand_read_pages_overlapped", destination, start, count, true, hooks);
}

namespace {

std::size_t source_bytes(std::uint64_t index, std::uint64_t first) {
  return static_cast<std::size_t>((index - first) *
                                  static_cast<std::uint64_t>(nand_geometry.pagesize));
}

// Erases and marks the block and rewinds the run to the source page it entered the block
// with, one block further on; false when the run gives up (or stops) instead.
bool retire(RunProgram& run, std::uint32_t block, std::uint32_t page, bool for_prepare) {
  std::printf("Skip a write fail block: %d\n", static_cast<int>(block));
  const std::uint32_t waits = nand_wait_faults();
  // Retired whether the erase takes or not: the marks below go in either way. Not when the
  // ready line hung instead, with the option on: the block may be good.
  (void)nand_erase_block(static_cast<std::int32_t>(block));
  if (stop_for_timeout(waits, page)) return false;
  (void)nand_mark_block_bad(static_cast<std::int32_t>(block));
  record_retire(block, page, for_prepare);
  if (++run.retired == kMaxRetiredBlocks) {
    std::printf("Too many write fail blocks, giving up\n");
    return false;
  }
  run.current = (std::uint64_t{block} + 1) * ppb();
  run.done = run.entry;
  nand_run_stats.pages = run.entry_pages;
  nand_run_stats.skipped = run.entry_skipped;
  std::printf("Program block %d \n", static_cast<int>(block + 1));
  return true;
}

// The run from where it stands while source pages up to `limit` are at hand (source page
// `first` at `data`): true when it needs the next ones, false when it ended at run.end.
bool program_from(RunProgram& run, const std::uint8_t* data, std::uint64_t first,
                  std::uint64_t limit) {
  const RunHooks& hooks = run.hooks;
  const auto stop = [&](std::uint64_t page) {
    run.ended = true;
    run.end = static_cast<std::uint32_t>(page);
    return false;
  };
  while (run.done < limit) {
    const std::uint8_t* src = data + source_bytes(run.done, first);
    if (run.current == 0) {
      std::uint32_t end = 0;
      if (!program_boot_area(src, hooks, end)) return stop(end);
      run.done += static_cast<std::uint32_t>(boot_data_pages());
      run.current = 2 * std::uint64_t{ppb()};
      continue;
    }
    const bool block_start = run.current % ppb() == 0;
    if (block_start ? beyond_chip(run.current, run.current + ppb() - 1)
                    : beyond_chip(run.current)) {
      return stop(run.current);
    }
    const std::uint32_t page = static_cast<std::uint32_t>(run.current);
    const std::uint32_t block = page / ppb();
    const bool asked = run.lookahead_valid && run.lookahead_page == page;
    run.lookahead_valid = false;
    const RunPageAction action = asked ? run.lookahead : ask_page(hooks, page, src);
    if (action == RunPageAction::kStop) return stop(page);
    if (block_start) {
      const std::uint32_t test_waits = nand_wait_faults();
      const bool bad = block_bad(hooks.bad, hooks.context, block);
      // Markers read behind a line that stayed busy are whatever the busy chip drove (its
      // status byte): no verdict, and with the option on the run stops before the block.
      if (stop_for_timeout(test_waits, page)) return stop(page);
      if (bad) {
        std::printf("block %d is bad!\n", static_cast<int>(block));
        ++nand_run_stats.passed_over;
        run.current += ppb();
        continue;
      }
      run.entry = run.done;
      run.entry_pages = nand_run_stats.pages;
      run.entry_skipped = nand_run_stats.skipped;
      const std::uint32_t waits = nand_wait_faults();
      if (hooks.prepare != nullptr && !hooks.prepare(hooks.context, block)) {
        if (stop_for_timeout(waits, page) || !retire(run, block, page, true)) return stop(page);
        continue;
      }
    }
    ++run.current;
    ++run.done;
    if (action == RunPageAction::kSkip) {
      ++nand_run_stats.skipped;
      continue;
    }
    const std::uint32_t waits = nand_wait_faults();
    // The next source page, when this piece holds it: encoded during this program, and in a
    // cache program asked about first, when it lies in this block.
    const std::uint8_t* next = run.done < limit ? data + source_bytes(run.done, first) : nullptr;
    bool more = false;
    if (cache_program() && next != nullptr && run.current % ppb() != 0) {
      run.lookahead = ask_page(hooks, page + 1, next);
      run.lookahead_valid = true;
      run.lookahead_page = page + 1;
      more = run.lookahead == RunPageAction::kProgram;
    }
    const PageResult result = program_run_page(run, src, run.done - 1, page, next, more);
    if (result == PageResult::kProgrammed) {
      ++nand_run_stats.pages;
      continue;
    }
    run.lookahead_valid = false;
    if (stop_for_timeout(waits, page)) return stop(page);
    // A cache program's failure comes one page late: the block is the same.
    const std::uint32_t failed = result == PageResult::kBeforeFailed ? run.cache_page : page;
    // A run begun mid-block does not own the pages before its start, and a run read of the
    // same start would look for its first pages in this block: retiring it would lose both.
    if (run.start % ppb() != 0 && block == run.start / ppb()) {
      std::printf("Write fail block %d holds pages before the run: not retired, giving up\n",
                  static_cast<int>(block));
      return stop(page);
    }
    if (!retire(run, block, failed, false)) return stop(page);
  }
  return true;
}

}  // namespace

bool nand_program_open(RunProgram& run, std::uint32_t start, const RunHooks& hooks) {
  run = RunProgram{};
  run.hooks = hooks;
  run.start = start;
  run.current = start;
  run.end = start;
  run.ended = true;
  if (!geometry_fits("nand_program_pages", INT32_MAX)) return false;
  // The boot area reads back in the boot format only: pages after its first written in the
  // normal layout would come back as garbage and "Uncorrectable" lines.
  if (boot_area_inner_page(start)) {
    std::printf(
        "nand_program_pages: page %u is inside the boot area (pages 0 to %u), which a "
        "run writes only from page 0\n",
        static_cast<unsigned>(start), 2 * static_cast<unsigned>(boot_data_pages()) - 1);
    return false;
  }
  // A block retired after a failed program must test bad, or the run read would take its
  // erased pages for data.
  if (mark_page_untested()) {
    std::printf(
        "nand_program_pages: badblockpos %d with ppb %d marks a page the bad-block test "
        "never reads: a retired block would still test good\n",
        nand_geometry.badblockpos, nand_geometry.ppb);
    return false;
  }
  run.entry_pages = nand_run_stats.pages;
  run.entry_skipped = nand_run_stats.skipped;
  run.ended = false;
  std::printf("Program block %d \n", static_cast<int>(start / ppb()));
  return true;
}

bool nand_program_piece(RunProgram& run, const std::uint8_t* data, std::uint64_t first,
                        std::uint32_t pages) {
  if (run.ended) return false;
  const std::uint64_t limit = first + pages;
  const bool short_boot = run.current == 0 && pages < static_cast<std::uint32_t>(boot_data_pages());
  // A piece that leaves out pages the run may go back to, or that does not hold the whole
  // boot area it begins, would have the run program bytes it was never given.
  if (first > nand_program_keep(run) || (short_boot && run.done < limit)) {
    std::printf("nand_program_piece: source pages %llu to %llu given, the run needs %llu%s\n",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(limit - 1),
                static_cast<unsigned long long>(nand_program_keep(run)),
                short_boot ? " and the boot area's pages whole" : " on");
    run.ended = true;
    run.end = static_cast<std::uint32_t>(run.current);
    return false;
  }
  return program_from(run, data, first, limit);
}

std::uint64_t nand_program_keep(const RunProgram& run) {
  if (nand_geometry.ppb <= 0) return run.done;
  // A block the run has come to the end of is no longer retired: its data are settled.
  return run.current % ppb() == 0 ? run.done : run.entry;
}

std::uint32_t nand_program_close(const RunProgram& run) {
  return run.ended ? run.end : static_cast<std::uint32_t>(run.current);
}

namespace {

std::uint32_t program_pages(const std::uint8_t* source, std::uint32_t start, std::uint32_t count,
                            const RunHooks& hooks, bool overlap) {
  RunProgram run;
  if (!nand_program_open(run, start, hooks)) return start;
  run.overlap = overlap;
  // The boot area takes its pages from the source whatever the count says.
  (void)program_from(run, source, 0, count);
  return nand_program_close(run);
}

}  // namespace

std::uint32_t nand_program_pages(const std::uint8_t* source, std::uint32_t start,
                                 std::uint32_t count, const RunHooks& hooks) {
  return program_pages(source, start, count, hooks, false);
}

std::uint32_t nand_program_pages_overlapped(const std::uint8_t* source, std::uint32_t start,
                                            std::uint32_t count, const RunHooks& hooks) {
  return program_pages(source, start, count, hooks, true);
}
